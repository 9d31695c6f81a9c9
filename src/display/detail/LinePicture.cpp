#include "display/detail/LinePicture.h"

#include "display/detail/PixelMath.h"

#include <algorithm>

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

} // namespace

LinePicture::LinePicture(const QImage& picture, std::optional<QRgb> textColour)
    : m_size(picture.size())
{
    Q_ASSERT(picture.format() == QImage::Format_ARGB32_Premultiplied);
    findRows(picture);
    if (!textColour || !keepAsText(picture, *textColour & 0x00ffffff))
        keepAsArgb(picture);
}

void LinePicture::findRows(const QImage& picture)
{
    const int groups = (m_size.width() + Group - 1) / Group;
    m_groupWords = (groups + 63) / 64;
    m_groups.assign(std::size_t(m_groupWords) * std::size_t(m_size.height()), 0);
    m_rows.reserve(std::size_t(m_size.height()) + 1);
    std::uint32_t kept = 0;
    for (int y = 0; y < m_size.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        std::uint64_t* words = m_groups.data() + std::ptrdiff_t(y) * m_groupWords;
        int firstGroup = groups, lastGroup = -1;
        for (int x = 0; x < m_size.width(); ++x) {
            if (row[x] == 0)
                continue;
            const int group = x / Group;
            words[group / 64] |= std::uint64_t(1) << (group % 64);
            firstGroup = std::min(firstGroup, group);
            lastGroup = group;
        }
        // With a clear group on either side, so that eight pixels read from anywhere over a group
        // that holds a pixel are all kept.
        const int from = (firstGroup - 1) * Group;
        m_rows.push_back({kept, from});
        if (lastGroup >= 0)
            kept += std::uint32_t((lastGroup + 2) * Group - from);
    }
    m_rows.push_back({kept, 0});
}

template<class Keep> void LinePicture::forEachKept(const QImage& picture, Keep&& keep) const
{
    for (int y = 0; y < m_size.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        const PixelRow& kept = m_rows[std::size_t(y)];
        const int to = kept.from + int(m_rows[std::size_t(y) + 1].at - kept.at);
        for (int x = kept.from; x < to; ++x)
            keep(x >= 0 && x < m_size.width() ? row[x] : QRgb(0));
    }
}

bool LinePicture::keepAsText(const QImage& picture, QRgb colour)
{
    m_text.reserve(m_rows.back().at);
    bool exact = true;
    forEachKept(picture, [&](QRgb pixel) {
        const std::optional<std::uint16_t> text = exact ? coverageOf(pixel, colour) : std::nullopt;
        exact = exact && text;
        m_text.push_back(text.value_or(0));
    });
    if (!exact) {
        m_text = {};
        return false;
    }
    m_kind = Kind::TextOverBlack;
    m_colour = colour | 0xff000000;
    return true;
}

void LinePicture::keepAsArgb(const QImage& picture)
{
    m_argb.reserve(m_rows.back().at);
    forEachKept(picture, [this](QRgb pixel) { m_argb.push_back(pixel); });
    m_kind = Kind::Argb;
}

PlacedRows LinePicture::placedAt(int x, int y) const
{
    const bool text = m_kind == Kind::TextOverBlack;
    return {text ? PlacedRows::Kind::TextOverBlack : PlacedRows::Kind::Argb,
        text ? static_cast<const void*>(m_text.data()) : m_argb.data(), m_colour, m_rows.data(),
        m_groups.data(), m_groupWords, x, y, m_size.width(), m_size.height()};
}

QImage LinePicture::toImage() const
{
    if (isNull())
        return {};
    QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < m_size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        const PixelRow& kept = m_rows[std::size_t(y)];
        const int to = kept.from + int(m_rows[std::size_t(y) + 1].at - kept.at);
        for (int x = std::max(0, kept.from); x < std::min(to, m_size.width()); ++x) {
            const std::uint32_t at = kept.at + std::uint32_t(x - kept.from);
            if (m_kind == Kind::Argb) {
                row[x] = m_argb[at];
            } else {
                const std::uint16_t pixel = m_text[at];
                row[x] = byteMul(m_colour & 0x00ffffff, pixel & 0xff) | QRgb(pixel >> 8) << 24;
            }
        }
    }
    return image;
}

} // namespace display::detail
