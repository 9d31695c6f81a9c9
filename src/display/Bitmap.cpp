/*
 * Draws a shared PixelImage and enters itself in that image's viewer list for as long as it shows
 * it. The list holds raw pointers, so a change of image runs unfollow(), assignment, follow() in
 * that order, and the destructor takes the bitmap off the list.
 */
#include "display/Bitmap.h"

#include <QPainter>

#include <vector>

namespace display {

Bitmap::Bitmap(std::shared_ptr<PixelImage> image, Smoothing smoothing)
    : m_image(std::move(image))
    , m_smoothing(smoothing)
{
    follow(m_image.get());
}

Bitmap::~Bitmap()
{
    unfollow();
}

void Bitmap::follow(PixelImage* image)
{
    if (image)
        image->m_viewers.push_back(this);
}

void Bitmap::unfollow()
{
    if (m_image)
        std::erase(m_image->m_viewers, this);
}

void Bitmap::setPixelImage(std::shared_ptr<PixelImage> image)
{
    if (image == m_image)
        return;
    // Has to come before the assignment, as unfollow() finds the list through m_image.
    unfollow();
    m_image = std::move(image);
    follow(m_image.get());
    changed();
}

void Bitmap::setSmoothing(Smoothing smoothing)
{
    if (smoothing == m_smoothing)
        return;
    m_smoothing = smoothing;
    changed();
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
