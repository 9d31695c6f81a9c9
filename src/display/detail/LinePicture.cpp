#include "display/detail/LinePicture.h"

#include "display/detail/PixelMath.h"

#include <algorithm>

namespace display::detail {

namespace {

// Clear gaps shorter than this stay inside a run: a run costs more to start than a few pixels to blend.
constexpr int ShortGap = 8;

// The runs of one row that are not clear, appended to runs, their pixels from `at` on in the
// picture's pixels, each followed by ClearAround clear ones; returns the pixels they take.
std::uint32_t findRuns(const QRgb* row, int width, std::uint32_t at, std::vector<LinePicture::Run>& runs)
{
    std::uint32_t taken = 0;
    int x = 0;
    while (x < width) {
        while (x < width && row[x] == 0)
            ++x;
        if (x == width)
            break;
        const int from = x;
        int end = x; // one past the last pixel that is not clear
        while (x < width && x - end < ShortGap) {
            if (row[x] != 0)
                end = x + 1;
            ++x;
        }
        runs.push_back({from, end, at + taken});
        taken += std::uint32_t(end - from + LinePicture::ClearAround);
        x = end;
    }
    return taken;
}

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
    m_rowRuns.reserve(std::size_t(m_size.height()) + 1);
    m_rowRuns.push_back(0);
    std::uint32_t pixels = ClearAround;
    for (int y = 0; y < m_size.height(); ++y) {
        pixels +=
            findRuns(reinterpret_cast<const QRgb*>(picture.constScanLine(y)), m_size.width(), pixels, m_runs);
        m_rowRuns.push_back(std::uint32_t(m_runs.size()));
    }
    m_runs.shrink_to_fit();
    if (!textColour || !keepAsText(picture, *textColour & 0x00ffffff, pixels))
        keepAsArgb(picture, pixels);
}

bool LinePicture::keepAsText(const QImage& picture, QRgb colour, std::uint32_t pixels)
{
    m_text.reserve(pixels);
    m_text.resize(ClearAround);
    for (int y = 0; y < m_size.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (const Run& run : runs(y)) {
            for (int x = run.from; x < run.to; ++x) {
                const std::optional<std::uint16_t> pixel = coverageOf(row[x], colour);
                if (!pixel) {
                    m_text = {};
                    return false;
                }
                m_text.push_back(*pixel);
            }
            m_text.resize(m_text.size() + ClearAround);
        }
    }
    m_kind = Kind::TextOverBlack;
    m_colour = colour | 0xff000000;
    return true;
}

void LinePicture::keepAsArgb(const QImage& picture, std::uint32_t pixels)
{
    m_argb.reserve(pixels);
    m_argb.resize(ClearAround);
    for (int y = 0; y < m_size.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (const Run& run : runs(y)) {
            m_argb.insert(m_argb.end(), row + run.from, row + run.to);
            m_argb.resize(m_argb.size() + ClearAround);
        }
    }
    m_kind = Kind::Argb;
}

PlacedRuns LinePicture::placedAt(int x, int y) const
{
    const bool text = m_kind == Kind::TextOverBlack;
    return {text ? PlacedRuns::Kind::TextOverBlack : PlacedRuns::Kind::Argb,
        text ? static_cast<const void*>(m_text.data()) : m_argb.data(), m_colour, m_rowRuns.data(),
        m_runs.data(), x, y, m_size.width(), m_size.height()};
}

QImage LinePicture::toImage() const
{
    if (isNull())
        return {};
    QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < m_size.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (const Run& run : runs(y)) {
            for (int x = run.from; x < run.to; ++x) {
                const std::uint32_t at = run.at + std::uint32_t(x - run.from);
                if (m_kind == Kind::Argb) {
                    row[x] = m_argb[at];
                } else {
                    const std::uint16_t pixel = m_text[at];
                    row[x] = byteMul(m_colour & 0x00ffffff, pixel & 0xff) | QRgb(pixel >> 8) << 24;
                }
            }
        }
    }
    return image;
}

} // namespace display::detail
