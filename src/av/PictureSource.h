#pragma once

// What a VideoSurface shows: the pictures of a Player (a played stream) or of a Publisher (the camera
// preview). The source scales each picture on its worker to the size the surface is shown at, with the
// surface's smoothing, and hands it over on the main thread; the surface shows the newest one on the next
// stage frame, or paints it at once when the source says so. A source and a surface are linked by
// VideoSurface::attach(); either may be destroyed first.

#include "display/Bitmap.h"

#include <QImage>
#include <QSize>

#include <atomic>
#include <cstdint>

namespace av {

class VideoSurface;

class PictureSource {
public:
    // When a picture handed to the surface reaches the window.
    enum class Paint {
        WithFrame, // on the stage frame under way, or the next one
        Now, // at once: a picture that fell due between stage frames
    };

    PictureSource(const PictureSource&) = delete;
    PictureSource& operator=(const PictureSource&) = delete;

    VideoSurface* surface() const { return m_surface; }

    // Thread-safe, for the worker: the size to scale to (empty: the picture's own size) and how to
    // scale. Both follow the attached surface.
    QSize targetSize() const;
    display::Smoothing smoothing() const { return m_smoothing.load(std::memory_order_relaxed); }
    // Thread-safe: whether a surface shows this source (a preview need not be made otherwise).
    bool isAttached() const { return m_attached.load(std::memory_order_relaxed); }

protected:
    PictureSource() = default;
    virtual ~PictureSource();

    // Main thread: shows `picture` (already scaled) on the attached surface; `sourceSize` is the
    // picture's own size before scaling. Without a surface the picture is dropped.
    void present(const QImage& picture, QSize sourceSize, Paint paint);

private:
    friend class VideoSurface;
    // Main thread: the attached surface's stage is about to paint a frame; a source that times its
    // pictures presents the one due now (the stage shows a frame every `frameIntervalMs`).
    virtual void stageFrame(int /*frameIntervalMs*/) { }
    void setSurface(VideoSurface* surface);
    void setTarget(QSize size, display::Smoothing smoothing);

    VideoSurface* m_surface = nullptr;
    std::atomic<std::uint64_t> m_target {0}; // width << 32 | height
    std::atomic<display::Smoothing> m_smoothing {display::Smoothing::Off};
    std::atomic<bool> m_attached {false};
};

} // namespace av
