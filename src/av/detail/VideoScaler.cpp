#include "av/detail/VideoScaler.h"

#include "av/detail/PlaneResize.h"

#include <utility>

extern "C" {
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

namespace av::detail {

namespace {

constexpr int kMaxSide = 8192;
// Below two pixels a side swscale's and our resizers have no chroma sample to blend.
constexpr QSize kMinSize(2, 2);
constexpr qsizetype kLineAlign = 64;

bool hasAlpha(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return desc && (desc->flags & AV_PIX_FMT_FLAG_ALPHA);
}

// More than the pictures that can be in flight to the main thread and on the surface.
constexpr std::size_t kPoolSize = 10;

// A 32-bit image laid out as swscale's SIMD code requires: its x86 YUV-to-RGB conversion writes whole
// groups of up to 16 pixels, past the width of a line and, on the last line, past the picture. Lines
// start on 64-byte boundaries (16 pixels) and the tail padding follows the last one.
QImage alignedImage(QSize size, QImage::Format format)
{
    const qsizetype stride = (qsizetype {size.width()} * 4 + kLineAlign - 1) / kLineAlign * kLineAlign;
    const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(size.height());
    void* data = av_malloc(bytes + VideoScaler::kTailPadding);
    if (!data)
        return {};
    return QImage(
        static_cast<uchar*>(data), size.width(), size.height(), stride, format,
        [](void* buffer) { av_free(buffer); }, data);
}

// From 1080p on, two slices converted at once take some 40 % off the time for under 10 % more work;
// below, the gain is too small for the work the threads add.
constexpr int kSlicedArea = 1920 * 1080;

SwsContext* makeContext(QSize from, int format, QSize to, int flags)
{
    SwsContext* context = sws_alloc_context();
    if (!context)
        return nullptr;
    const bool ok = av_opt_set_int(context, "srcw", from.width(), 0) >= 0
        && av_opt_set_int(context, "srch", from.height(), 0) >= 0
        && av_opt_set_int(context, "src_format", format, 0) >= 0
        && av_opt_set_int(context, "dstw", to.width(), 0) >= 0
        && av_opt_set_int(context, "dsth", to.height(), 0) >= 0
        && av_opt_set_int(context, "dst_format", AV_PIX_FMT_BGRA, 0) >= 0
        && av_opt_set_int(context, "sws_flags", flags, 0) >= 0
        && av_opt_set_int(context, "threads", to.width() * to.height() >= kSlicedArea ? 2 : 1, 0) >= 0
        && sws_init_context(context, nullptr, nullptr) >= 0;
    if (!ok)
        sws_freeContext(context);
    return ok ? context : nullptr;
}

QSize chromaSize(QSize luma)
{
    return QSize((luma.width() + 1) / 2, (luma.height() + 1) / 2);
}

} // namespace

bool VideoScaler::resizePlanes(const AVFrame* frame, Smoothing smoothing)
{
    const QSize from(frame->width, frame->height);
    const QSize to(m_resized->width, m_resized->height);
    for (int plane = 0; plane < 3; ++plane) {
        const QSize planeFrom = plane == 0 ? from : chromaSize(from);
        const QSize planeTo = plane == 0 ? to : chromaSize(to);
        if (smoothing == Smoothing::Off)
            resizeNearest(frame->data[plane], frame->linesize[plane], planeFrom, m_resized->data[plane],
                m_resized->linesize[plane], planeTo);
        else if (!resizeBilinear(frame->data[plane], frame->linesize[plane], planeFrom,
                     m_resized->data[plane], m_resized->linesize[plane], planeTo))
            return false;
    }
    return true;
}

bool VideoScaler::resizeYuv(const AVFrame* frame, QSize size, Smoothing smoothing)
{
    if (!m_resized || m_resized->width != size.width() || m_resized->height != size.height()) {
        m_resized = makeFrame();
        m_resized->format = AV_PIX_FMT_YUV420P;
        m_resized->width = size.width();
        m_resized->height = size.height();
        if (av_frame_get_buffer(m_resized.get(), 0) < 0) {
            m_resized.reset();
            return false;
        }
    }
    if (resizePlanes(frame, smoothing))
        return true;
    // Shrinking by more than half (which two taps would alias) or no SIMD path here: swscale's.
    m_resizer.reset(sws_getCachedContext(m_resizer.release(), frame->width, frame->height, AV_PIX_FMT_YUV420P,
        size.width(), size.height(), AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR, nullptr, nullptr, nullptr));
    return m_resizer
        && sws_scale(m_resizer.get(), frame->data, frame->linesize, 0, frame->height, m_resized->data,
               m_resized->linesize)
        > 0;
}

bool VideoScaler::toBgra(const AVFrame* from, QImage& image, int flags)
{
    const ContextKey key {QSize(from->width, from->height), from->format, image.size(), flags};
    if (!m_context || key != m_contextKey) {
        m_context.reset(makeContext(key.from, key.format, key.to, flags));
        m_contextKey = key;
    }
    if (!m_context)
        return false;
    // The frame API (the one that slices) writes into a frame that holds a buffer: the image's memory,
    // which the pool keeps alive.
    FramePtr to = makeFrame();
    if (!to)
        return false;
    // Written through the shared data on purpose: bits() would detach from the pool's copy.
    auto* bits = const_cast<std::uint8_t*>(std::as_const(image).constBits());
    to->buf[0] = av_buffer_create(
        bits, static_cast<std::size_t>(image.sizeInBytes()), [](void*, std::uint8_t*) {}, nullptr, 0);
    if (!to->buf[0])
        return false;
    to->data[0] = bits;
    to->linesize[0] = static_cast<int>(image.bytesPerLine());
    to->width = image.width();
    to->height = image.height();
    to->format = AV_PIX_FMT_BGRA;
    return sws_scale_frame(m_context.get(), to.get(), from) >= 0;
}

QImage VideoScaler::takeImage(QSize size, QImage::Format format)
{
    for (QImage& image : m_images) {
        // Detached: this pool holds the only reference, so no other thread can be reading it.
        if (image.isDetached() && image.size() == size && image.format() == format)
            return image;
    }
    QImage image = alignedImage(size, format);
    if (image.isNull())
        return image;
    if (m_images.size() == kPoolSize)
        m_images.erase(m_images.begin());
    m_images.push_back(image);
    return image;
}

QImage VideoScaler::scale(const AVFrame* frame, QSize size, Smoothing smoothing)
{
    if (frame->width <= 0 || frame->height <= 0)
        return {};
    if (size.isEmpty())
        size = QSize(frame->width, frame->height);
    size = size.boundedTo(QSize(kMaxSide, kMaxSide)).expandedTo(kMinSize);

    const bool alpha = hasAlpha(frame->format);
    // BGRA in memory is QImage's 0xAARRGGBB on little-endian machines.
    QImage image = takeImage(size, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (image.isNull())
        return {};
    const int flags = smoothing == Smoothing::On ? SWS_FAST_BILINEAR : SWS_POINT;
    const bool resize = size != QSize(frame->width, frame->height);
    if (resize && frame->format == AV_PIX_FMT_YUV420P) {
        // swscale's SIMD paths cover resizing within YUV and converting YUV to RGB at one size, not both
        // at once; two passes cost about half of one.
        if (!resizeYuv(frame, size, smoothing))
            return {};
        return toBgra(m_resized.get(), image, flags) ? image : QImage();
    }
    return toBgra(frame, image, flags) ? image : QImage();
}

} // namespace av::detail
