/*
 * Converts between FLV files and lists of tags, holding the whole file in memory. After the file
 * header and a four-byte size of zero, each tag is an 11-byte header, its body and a four-byte
 * size. The reader returns no tags at all if the last one is incomplete, and it skips the size
 * fields without comparing them.
 */
#include "support/FlvFile.h"

#include <QFile>

namespace testsupport {

namespace {

// Reads at most four bytes, high byte first: 01 02 03 gives 0x010203.
std::uint32_t be(const std::uint8_t* p, int n)
{
    std::uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

void putBe(QByteArray& out, std::uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        out.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

} // namespace

std::optional<std::vector<FileTag>> readFlv(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray data = file.readAll();
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const auto size = static_cast<std::size_t>(data.size());
    // The least is a 9-byte header and the first 4-byte size.
    if (size < 13 || data.left(3) != "FLV")
        return std::nullopt;
    // The header states its own length, so a usual 9 puts the first tag at offset 13.
    std::size_t at = be(p + 5, 4) + 4;
    std::vector<FileTag> tags;
    while (at + 11 <= size) {
        const std::uint32_t length = be(p + at + 1, 3);
        if (at + 11 + length + 4 > size)
            return std::nullopt;
        FileTag tag;
        tag.type = p[at] & 0x1f; // without the filter bit
        // The low 24 bits come first and the top byte after them: 00 00 02 01 means 0x01000002.
        tag.timestampMs = be(p + at + 4, 3) | std::uint32_t(p[at + 7]) << 24;
        tag.body.assign(p + at + 11, p + at + 11 + length);
        tags.push_back(std::move(tag));
        at += 11 + length + 4;
    }
    // Between 1 and 10 leftover bytes cannot hold a tag header, so the file counts as cut off.
    if (at != size)
        return std::nullopt;
    return tags;
}

bool writeFlv(const QString& path, const std::vector<FileTag>& tags, bool hasAudio, bool hasVideo)
{
    QByteArray out("FLV\x01", 4);
    out.append(static_cast<char>((hasAudio ? 4 : 0) | (hasVideo ? 1 : 0)));
    putBe(out, 9, 4);
    putBe(out, 0, 4);
    for (const FileTag& tag : tags) {
        out.append(static_cast<char>(tag.type));
        putBe(out, static_cast<std::uint32_t>(tag.body.size()), 3);
        putBe(out, tag.timestampMs & 0xffffff, 3);
        out.append(static_cast<char>(tag.timestampMs >> 24));
        putBe(out, 0, 3);
        out.append(reinterpret_cast<const char*>(tag.body.data()), static_cast<qsizetype>(tag.body.size()));
        // The size covers header and body: 16 for a body of 5 bytes.
        putBe(out, static_cast<std::uint32_t>(tag.body.size() + 11), 4);
    }
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(out) == out.size();
}

} // namespace testsupport
