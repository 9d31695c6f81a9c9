/*
 * Pairs the surface with at most one picture source and draws the newest image handed over. Stage
 * frames go to the source through onEnterFrame, pictures come back through showPicture, and
 * painting reports the size to scale to. Attaching and detaching inform the source as well as the
 * surface.
 */
#include "av/VideoSurface.h"

#include "av/LatencyTrace.h"
#include "av/PictureSource.h"
#include "display/Stage.h"

#include <QPainter>

#include <cmath>

namespace av {

VideoSurface::VideoSurface(QSize size)
    : m_size(size)
{
    addEventListener(display::Event::EnterFrame, this, &VideoSurface::onEnterFrame);
}

void VideoSurface::onEnterFrame(display::Event&)
{
    // The length of a stage frame in whole milliseconds, at least 1: 24 frames per second give
    // 41.67, rounded to 42.
    if (m_source && stage())
        m_source->stageFrame(std::max(1, int(std::lround(1000.0 / stage()->frameRate()))));
}

VideoSurface::~VideoSurface()
{
    detach();
}

void VideoSurface::attach(PictureSource& source)
{
    if (m_source == &source)
        return;
    detach();
    // A source feeds a single surface, so its earlier one lets go first; that one keeps its last
    // picture.
    if (source.m_surface)
        source.m_surface->detach();
    m_source = &source;
    source.setSurface(this);
    source.setTarget(m_displaySize, m_smoothing);
}

void VideoSurface::detach()
{
    if (!m_source)
        return;
    m_source->setSurface(nullptr);
    m_source = nullptr;
}

void VideoSurface::sourceGone()
{
    // Only forgets the pointer: unlike detach(), it does not call back into the source.
    m_source = nullptr;
}

void VideoSurface::clear()
{
    m_picture = QImage();
    m_videoSize = QSize(0, 0);
    changed();
}

void VideoSurface::setSmoothing(bool smoothing)
{
    m_smoothing = smoothing ? display::Smoothing::On : display::Smoothing::Off;
    changed();
    if (m_source)
        m_source->setTarget(m_displaySize, m_smoothing);
}

void VideoSurface::showPicture(const QImage& picture, QSize sourceSize, PictureSource::Paint paint)
{
    m_picture = picture;
    m_videoSize = sourceSize;
    changed();
    if (paint == PictureSource::Paint::Now && stage())
        stage()->refresh();
}

QRectF VideoSurface::contentBounds() const
{
    return QRectF(QPointF(0, 0), QSizeF(m_size));
}

QRectF VideoSurface::opaqueArea() const
{
    // The picture is stretched over all of the bounds: without an alpha channel it hides what lies beneath.
    return m_picture.isNull() || m_picture.hasAlphaChannel() ? QRectF() : contentBounds();
}

void VideoSurface::paintContent(QPainter& painter)
{
    const QRectF bounds = contentBounds();
    const QSize shown = painter.worldTransform().mapRect(bounds).size().toSize();
    // Done before the null check below, so the source learns the size even without a picture: a
    // 320x240 surface drawn at scale 2 reports 640x480.
    if (shown != m_displaySize) {
        m_displaySize = shown;
        if (m_source)
            m_source->setTarget(m_displaySize, m_smoothing);
    }
    if (m_picture.isNull())
        return;
    // Pictures normally arrive at the shown size already; smoothing matters only while they do not.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, m_smoothing == display::Smoothing::On);
    painter.drawImage(bounds, m_picture);
    LatencyTrace::painted();
}

} // namespace av
