#include "display/Bitmap.h"

#include <QPainter>

namespace display {

Bitmap::Bitmap(std::shared_ptr<PixelImage> image, Smoothing smoothing)
    : m_image(std::move(image))
    , m_smoothing(smoothing)
{ }

void Bitmap::setPixelImage(std::shared_ptr<PixelImage> image)
{
    m_image = std::move(image);
}

void Bitmap::paintContent(QPainter& painter)
{
    if (!m_image || m_image->isNull())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_smoothing == Smoothing::On);
    painter.drawImage(QPointF(0, 0), m_image->image());
}

QRectF Bitmap::contentBounds() const
{
    if (!m_image)
        return {};
    return QRectF(0, 0, m_image->width(), m_image->height());
}

} // namespace display
