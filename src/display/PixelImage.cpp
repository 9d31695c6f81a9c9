#include "display/PixelImage.h"

#include "display/Bitmap.h"
#include "display/Graphics.h"

#include <QPainter>

#include <algorithm>
#include <atomic>

namespace display {

namespace {
constexpr int MaxSide = 16384;

// Images may be made on worker threads (picture decoding).
std::atomic<std::uint64_t> s_versions {0};
} // namespace

PixelImage::PixelImage(int width, int height, QRgb fill)
    : m_image(
        std::clamp(width, 0, MaxSide), std::clamp(height, 0, MaxSide), QImage::Format_ARGB32_Premultiplied)
    , m_version(++s_versions)
{
    m_image.fill(qPremultiply(fill));
}

PixelImage::PixelImage(QImage image)
    : m_image(std::move(image))
    , m_version(++s_versions)
{
    if (m_image.isNull())
        return;
    const auto format =
        m_image.hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (m_image.format() != format)
        m_image.convertTo(format);
}

QRgb PixelImage::pixel(int x, int y) const
{
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return 0;
    const QRgb raw = reinterpret_cast<const QRgb*>(m_image.constScanLine(y))[x];
    if (m_image.format() == QImage::Format_RGB32)
        return 0xff000000 | raw;
    return qUnpremultiply(raw);
}

void PixelImage::setPixel(int x, int y, QRgb argb)
{
    if (x < 0 || y < 0 || x >= width() || y >= height())
        return;
    makeWritable();
    reinterpret_cast<QRgb*>(m_image.scanLine(y))[x] = qPremultiply(argb);
    changed(QRect(x, y, 1, 1));
}

void PixelImage::fill(QRgb argb)
{
    makeWritable();
    m_image.fill(qPremultiply(argb));
    changed(m_image.rect());
}

void PixelImage::stamp(const Graphics& graphics, BlendMode mode, const QTransform& transform)
{
    if (m_image.isNull())
        return;
    makeWritable();
    QPainter painter(&m_image);
    painter.setTransform(transform);
    // Erase keeps (1 - coverage × shape alpha) of each pixel, so full cover clears it.
    painter.setCompositionMode(mode == BlendMode::Erase ? QPainter::CompositionMode_DestinationOut
                                                        : QPainter::CompositionMode_SourceOver);
    graphics.paint(painter);
    painter.end();
    // Cut to the image before turning into whole pixels: a shape far off it has no int bounds.
    changed((transform.mapRect(graphics.bounds()).adjusted(-2, -2, 2, 2) & QRectF(m_image.rect()))
                .toAlignedRect());
}

void PixelImage::changed(const QRect& area)
{
    if (area.isEmpty())
        return;
    for (Bitmap* viewer : m_viewers)
        viewer->imageChanged(area);
}

void PixelImage::makeWritable()
{
    m_version = ++s_versions;
    if (m_image.format() != QImage::Format_ARGB32_Premultiplied)
        m_image.convertTo(QImage::Format_ARGB32_Premultiplied);
}

} // namespace display
