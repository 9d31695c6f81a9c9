#pragma once

// Converts decoded pictures to 32-bit QImages at a requested size: bilinear when smoothing, nearest
// neighbour otherwise. 4:2:0 pictures are resized within YUV first (by PlaneResize, at well under half
// the cost of swscale's; by swscale where that does not cover the case), then converted at the target
// size; from 1080p on that conversion runs in two slices at once. The contexts are kept while the formats
// stay, and so are the images: one that nobody else holds any more is written again rather than allocated
// anew (at 1080p a fresh image costs more in page faults than the conversion).

#include "av/detail/FfmpegPtr.h"
#include "display/Bitmap.h"

#include <QImage>
#include <QSize>

#include <cstddef>
#include <vector>

namespace av::detail {

using display::Smoothing;

class VideoScaler {
public:
    // Bytes after the last line of every image, which swscale's whole-group writes may reach.
    static constexpr std::size_t kTailPadding = 64;

    // `size` empty: the picture's own size; sides are clamped to 2..8192. Returns a null image when the
    // conversion fails.
    QImage scale(const AVFrame* frame, QSize size, Smoothing smoothing);

private:
    QImage takeImage(QSize size, QImage::Format format);
    bool resizeYuv(const AVFrame* frame, QSize size, Smoothing smoothing);
    // Our own resizing within YUV; false when it does not cover the case (bilinear only).
    bool resizePlanes(const AVFrame* frame, Smoothing smoothing);
    // Converts `from` into the image, resizing to its size; false on failure.
    bool toBgra(const AVFrame* from, QImage& image, int flags);

    struct ContextKey {
        QSize from;
        int format = -1;
        QSize to;
        int flags = 0;
        bool operator==(const ContextKey&) const = default;
    };

    std::vector<QImage> m_images;
    SwsPtr m_context; // to BGRA
    ContextKey m_contextKey;
    SwsPtr m_resizer; // within YUV 4:2:0
    FramePtr m_resized;
};

} // namespace av::detail
