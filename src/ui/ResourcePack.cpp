#include "ui/ResourcePack.h"

#include <cstdint>
#include <vector>

namespace ui::detail {

namespace {

// Layout of the format (Qt's rcc): a header "qres", version, and the offsets of the tree,
// data and name areas (version 3 adds a flags word). Tree nodes are 14 bytes (22 from
// version 2 on, with a modification time): name offset, flags, then for a directory the
// child count and first child index, for a file locale and data offset. A name is a 16-bit
// length, a 32-bit hash and UTF-16 characters; a blob is a 32-bit length and its bytes.
constexpr std::uint16_t DirectoryFlag = 0x02;

class Reader {
public:
    explicit Reader(QByteArrayView bytes)
        : m_bytes(bytes)
    { }

    bool has(std::uint64_t offset, std::uint64_t length) const
    {
        return offset <= std::uint64_t(m_bytes.size()) && length <= std::uint64_t(m_bytes.size()) - offset;
    }
    std::uint32_t u32(std::uint64_t offset) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data()) + offset;
        return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
    }
    std::uint16_t u16(std::uint64_t offset) const
    {
        const auto* p = reinterpret_cast<const unsigned char*>(m_bytes.data()) + offset;
        return std::uint16_t(p[0] << 8 | p[1]);
    }
    std::uint64_t size() const { return std::uint64_t(m_bytes.size()); }

private:
    QByteArrayView m_bytes;
};

} // namespace

bool isWellFormedResourcePack(QByteArrayView bytes)
{
    const Reader in(bytes);
    if (!in.has(0, 20) || bytes.first(4) != QByteArrayView("qres"))
        return false;
    const std::uint32_t version = in.u32(4);
    if (version < 1 || version > 3 || (version == 3 && !in.has(0, 24)))
        return false;
    const std::uint64_t tree = in.u32(8), data = in.u32(12), names = in.u32(16);
    const std::uint64_t nodeSize = version >= 2 ? 22 : 14;
    if (!in.has(tree, nodeSize))
        return false;
    const std::uint64_t maxNodes = (in.size() - tree) / nodeSize;

    // Children always come after their directory, so walking in index order visits each node
    // once and no cycle can form.
    std::vector<bool> reached(maxNodes, false);
    reached[0] = true;
    for (std::uint64_t node = 0; node < maxNodes; ++node) {
        if (!reached[node])
            continue;
        const std::uint64_t at = tree + node * nodeSize;
        if (node != 0) {
            const std::uint64_t name = names + in.u32(at);
            if (!in.has(name, 6) || !in.has(name + 6, std::uint64_t(in.u16(name)) * 2))
                return false;
        }
        if (in.u16(at + 4) & DirectoryFlag) {
            const std::uint64_t count = in.u32(at + 6), first = in.u32(at + 10);
            if (count > 0 && (first <= node || first > maxNodes || count > maxNodes - first))
                return false;
            for (std::uint64_t child = first; child < first + count; ++child)
                reached[child] = true;
        } else {
            const std::uint64_t blob = data + in.u32(at + 10);
            if (!in.has(blob, 4) || !in.has(blob + 4, in.u32(blob)))
                return false;
        }
    }
    return true;
}

} // namespace ui::detail
