#include "display/detail/LinePicture.h"

#include "display/detail/PixelMath.h"

#include <algorithm>
#include <cstring>

namespace display::detail {

namespace {

constexpr int Group = 8; // pixels a bit of a row's groups

// The coverage that gives this pixel's colour, if one does.
std::optional<std::uint16_t> coverageOf(QRgb pixel, QRgb colour)
{
    const int brightest = std::max({qRed(colour), qGreen(colour), qBlue(colour)});
    const int shown = brightest == qRed(colour) ? qRed(pixel)
        : brightest == qGreen(colour)           ? qGreen(pixel)
                                                : qBlue(pixel);
    const int guess = brightest == 0 ? 0 : (shown * 255 + brightest / 2) / brightest;
    for (int c : {guess, guess - 1, guess + 1}) {
        if (c < 0 || c > 255)
            continue;
        if ((byteMul(colour, quint32(c)) | (pixel & 0xff000000)) == pixel)
            return std::uint16_t(c | (qAlpha(pixel) << 8));
    }
    return std::nullopt;
}

// Finds the groups of each row that hold a pixel not clear, and the span each row keeps; returns the
// words of groups a row.
int findRows(const QImage& picture, std::vector<PixelRow>& rows, std::vector<std::uint64_t>& groups)
{
    const int width = picture.width(), height = picture.height();
    const int groupCount = (width + Group - 1) / Group, words = (groupCount + 63) / 64;
    groups.assign(std::size_t(words) * std::size_t(height), 0);
    rows.reserve(std::size_t(height) + 1);
    std::uint32_t kept = 0;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        std::uint64_t* rowGroups = groups.data() + std::ptrdiff_t(y) * words;
        int firstGroup = groupCount, lastGroup = -1;
        for (int x = 0; x < width; ++x) {
            if (row[x] == 0)
                continue;
            const int group = x / Group;
            rowGroups[group / 64] |= std::uint64_t(1) << (group % 64);
            firstGroup = std::min(firstGroup, group);
            lastGroup = group;
        }
        // With a clear group on either side, so that eight pixels read from anywhere over a group
        // that holds a pixel are all kept.
        const int from = (firstGroup - 1) * Group;
        rows.push_back({kept, from});
        if (lastGroup >= 0)
            kept += std::uint32_t((lastGroup + 2) * Group - from);
    }
    rows.push_back({kept, 0});
    return words;
}

// One past the last column row y keeps.
int keptTo(const PixelRow* rows, int y)
{
    return rows[y].from + int(rows[y + 1].at - rows[y].at);
}

// Calls keep(pixel) for each pixel the rows keep, in order; a pixel off the picture is clear.
template<class Keep> void forEachKept(const QImage& picture, const std::vector<PixelRow>& rows, Keep&& keep)
{
    for (int y = 0; y < picture.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = rows[std::size_t(y)].from, to = keptTo(rows.data(), y); x < to; ++x)
            keep(x >= 0 && x < picture.width() ? row[x] : QRgb(0));
    }
}

// The kept pixels as coverage and opacity of the colour's text over black, if they all are that.
std::optional<std::vector<std::uint16_t>> asText(
    const QImage& picture, const std::vector<PixelRow>& rows, QRgb colour)
{
    std::vector<std::uint16_t> text;
    text.reserve(rows.back().at);
    bool exact = true;
    forEachKept(picture, rows, [&](QRgb pixel) {
        const std::optional<std::uint16_t> kept = exact ? coverageOf(pixel, colour) : std::nullopt;
        exact = exact && kept;
        text.push_back(kept.value_or(0));
    });
    if (!exact)
        return std::nullopt;
    return text;
}

} // namespace

LinePicture::LinePicture(const QImage& picture, std::optional<QRgb> textColour)
    : m_size(picture.size())
{
    Q_ASSERT(picture.format() == QImage::Format_ARGB32_Premultiplied);
    std::vector<PixelRow> rows;
    std::vector<std::uint64_t> groups;
    m_groupWords = findRows(picture, rows, groups);
    if (textColour) {
        const QRgb colour = *textColour & 0x00ffffff;
        if (const std::optional<std::vector<std::uint16_t>> text = asText(picture, rows, colour)) {
            m_kind = Kind::TextOverBlack;
            m_colour = colour | 0xff000000;
            keep(rows, groups, *text);
            return;
        }
    }
    std::vector<std::uint32_t> argb;
    argb.reserve(rows.back().at);
    forEachKept(picture, rows, [&argb](QRgb pixel) { argb.push_back(pixel); });
    m_kind = Kind::Argb;
    keep(rows, groups, argb);
}

template<class Pixel>
void LinePicture::keep(const std::vector<PixelRow>& rows, const std::vector<std::uint64_t>& groups,
    const std::vector<Pixel>& pixels)
{
    const std::size_t rowBytes = rows.size() * sizeof(PixelRow),
                      groupBytes = groups.size() * sizeof(std::uint64_t);
    m_groupsAt = rowBytes;
    m_pixelsAt = rowBytes + groupBytes;
    m_block = LineBlock(m_pixelsAt + pixels.size() * sizeof(Pixel));
    std::memcpy(m_block.data(), rows.data(), rowBytes);
    std::memcpy(m_block.data() + m_groupsAt, groups.data(), groupBytes);
    std::memcpy(m_block.data() + m_pixelsAt, pixels.data(), pixels.size() * sizeof(Pixel));
}

PlacedRows LinePicture::placedAt(int x, int y) const
{
    return {m_kind, pixels(), m_colour, rows(),
        reinterpret_cast<const std::uint64_t*>(m_block.data() + m_groupsAt), m_groupWords, x, y,
        m_size.width(), m_size.height()};
}

QImage LinePicture::toImage() const
{
    if (isNull())
        return {};
    QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    const auto* argb = static_cast<const std::uint32_t*>(pixels());
    const auto* text = static_cast<const std::uint16_t*>(pixels());
    for (int y = 0; y < m_size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const PixelRow& kept = rows()[y];
        for (int x = std::max(0, kept.from); x < std::min(keptTo(rows(), y), m_size.width()); ++x) {
            const std::uint32_t at = kept.at + std::uint32_t(x - kept.from);
            row[x] = m_kind == Kind::Argb
                ? argb[at]
                : byteMul(m_colour & 0x00ffffff, text[at] & 0xff) | QRgb(text[at] >> 8) << 24;
        }
    }
    return image;
}

} // namespace display::detail
