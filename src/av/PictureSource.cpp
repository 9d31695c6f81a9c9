/*
 * Keeps a source's side of its link to a surface and passes the surface's size and smoothing to
 * the worker through atomics.
 */
#include "av/PictureSource.h"

#include "av/VideoSurface.h"

namespace av {

PictureSource::~PictureSource()
{
    // Tells the surface to forget this source before the pointer dangles.
    if (m_surface)
        m_surface->sourceGone();
}

QSize PictureSource::targetSize() const
{
    // Both dimensions share one atomic, so the worker never sees a new width with an old height.
    const std::uint64_t packed = m_target.load(std::memory_order_relaxed);
    return QSize(static_cast<int>(packed >> 32), static_cast<int>(packed & 0xffffffffu));
}

void PictureSource::setSurface(VideoSurface* surface)
{
    m_surface = surface;
    m_attached.store(surface != nullptr, std::memory_order_relaxed);
}

void PictureSource::setTarget(QSize size, display::Smoothing smoothing)
{
    // Clamped because a negative height, widened to 64 bits, would overwrite the width's half.
    const auto width = static_cast<std::uint64_t>(std::max(size.width(), 0));
    const auto height = static_cast<std::uint64_t>(std::max(size.height(), 0));
    m_target.store(width << 32 | height, std::memory_order_relaxed);
    m_smoothing.store(smoothing, std::memory_order_relaxed);
}

void PictureSource::present(const QImage& picture, QSize sourceSize, Paint paint)
{
    if (m_surface)
        m_surface->showPicture(picture, sourceSize, paint);
}

} // namespace av
