#include "ui/ResourcePack.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace ui::detail {

namespace {

// Layout of the format (Qt's rcc): a header "qres", version, and the offsets of the tree,
// data and name areas (version 3 adds a flags word). Tree nodes are 14 bytes (22 from
// version 2 on, with a modification time): name offset, flags, then for a directory the
// child count and first child index, for a file locale and data offset. A name is a 16-bit
// length, a 32-bit hash and UTF-16 characters; a blob is a 32-bit length and its bytes.
constexpr std::uint16_t ZlibFlag = 0x01;
constexpr std::uint16_t DirectoryFlag = 0x02;
constexpr std::uint16_t ZstdFlag = 0x04;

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
    std::uint8_t u8(std::uint64_t offset) const
    {
        return reinterpret_cast<const unsigned char*>(m_bytes.data())[offset];
    }
    std::uint64_t size() const { return std::uint64_t(m_bytes.size()); }

private:
    QByteArrayView m_bytes;
};

// zlib data (as qCompress writes it) starts with the length it inflates to, big-endian.
std::optional<std::uint64_t> zlibSize(const Reader& in, std::uint64_t at, std::uint64_t length)
{
    if (length < 4)
        return std::nullopt;
    return in.u32(at);
}

// A zstd frame header: magic, descriptor, a window byte unless the frame is one segment, the
// dictionary id, then the content size, little-endian (a 2-byte size counts from 256). A
// frame that does not state its size has none.
std::optional<std::uint64_t> zstdSize(const Reader& in, std::uint64_t at, std::uint64_t length)
{
    constexpr std::uint8_t magic[] = {0x28, 0xb5, 0x2f, 0xfd};
    if (length < 5)
        return std::nullopt;
    for (int i = 0; i < 4; ++i) {
        if (in.u8(at + i) != magic[i])
            return std::nullopt;
    }
    const std::uint8_t descriptor = in.u8(at + 4);
    const bool singleSegment = descriptor & 0x20;
    constexpr int dictionaryBytes[] = {0, 1, 2, 4};
    constexpr int sizeBytes[] = {0, 2, 4, 8};
    const int sizeLength = descriptor >> 6 ? sizeBytes[descriptor >> 6] : (singleSegment ? 1 : 0);
    const std::uint64_t sizeAt = 5 + (singleSegment ? 0 : 1) + dictionaryBytes[descriptor & 0x03];
    if (sizeLength == 0 || sizeAt + sizeLength > length)
        return std::nullopt;
    std::uint64_t size = 0;
    for (int i = sizeLength - 1; i >= 0; --i)
        size = size << 8 | in.u8(at + sizeAt + i);
    if (sizeLength == 2)
        size += 256;
    return size;
}

// What reading a file gives: its stored bytes, or for a compressed file the size it says it
// inflates to (what Qt allocates and fills). Nothing when a compressed file does not say.
std::optional<std::uint64_t> contentSize(const Reader& in, std::uint16_t flags, std::uint64_t blob)
{
    const std::uint64_t length = in.u32(blob);
    if (!(flags & (ZlibFlag | ZstdFlag)))
        return length;
    // Both flags set: both forms must state a size, and the larger counts.
    constexpr std::optional<std::uint64_t> unused = 0;
    const auto zlib = (flags & ZlibFlag) ? zlibSize(in, blob + 4, length) : unused;
    const auto zstd = (flags & ZstdFlag) ? zstdSize(in, blob + 4, length) : unused;
    if (!zlib || !zstd)
        return std::nullopt;
    return std::max(*zlib, *zstd);
}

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
    // Qt reads the root's children without looking at its flags: a root that is a file would
    // have the file's fields taken for a child range nobody checked.
    if (!in.has(tree, nodeSize) || !(in.u16(tree + 4) & DirectoryFlag))
        return false;
    const std::uint64_t maxNodes = (in.size() - tree) / nodeSize;

    // Children always come after their directory, so walking in index order visits each node
    // once and no cycle can form. A directory's children are a range of indexes: marked by its
    // two ends (+1 at the first child, -1 past the last), a running sum tells whether any
    // directory reached so far claims a node, however many claim it.
    std::vector<std::int32_t> rangeEdges(maxNodes + 1, 0);
    std::int64_t claims = 0;
    std::uint64_t content = 0;
    for (std::uint64_t node = 0; node < maxNodes; ++node) {
        claims += rangeEdges[node];
        if (node != 0 && claims == 0)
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
            if (count > 0) {
                ++rangeEdges[first];
                --rangeEdges[first + count];
            }
        } else {
            const std::uint64_t blob = data + in.u32(at + 10);
            if (!in.has(blob, 4) || !in.has(blob + 4, in.u32(blob)))
                return false;
            // Counted per file node: nodes may share one blob, and each is read on its own.
            const std::optional<std::uint64_t> size = contentSize(in, in.u16(at + 4), blob);
            if (!size || *size > MaximumContentBytes - content)
                return false;
            content += *size;
        }
    }
    return true;
}

} // namespace ui::detail
