/*
 * Supplies pictures and blocks of sound, either generated here or read from libavdevice.
 * openCamera() and openMicrophone() pick the source from the settings and return a ready capture
 * or the reason it could not be opened. The synthetic sources pace themselves against a start time
 * and a running count, while the device sources block in DeviceInput::read() until something is
 * decoded. Captures refer to the caller's stop flag instead of copying it, so the flag must
 * outlive them. Times come from steadyNowMs().
 */
#include "av/detail/Capture.h"

#include "av/detail/AudioResampler.h"
#include "av/detail/CodecPump.h"

extern "C" {
#include <libavdevice/avdevice.h>
}

#include <QDateTime>
#include <QFont>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <thread>

namespace av::detail {

std::int64_t steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {

constexpr const char* kDefaultCamera = "/dev/video0";
constexpr const char* kDefaultMicrophone = "default";

// Sleeps until `dueMs` in short steps so that a stop request is seen quickly.
bool sleepUntil(std::int64_t dueMs, const std::atomic<bool>& stop)
{
    for (;;) {
        // The flag is tested before the deadline, so a stop wins even when the due time has
        // already passed.
        if (stop.load())
            return false;
        const std::int64_t left = dueMs - steadyNowMs();
        if (left <= 0)
            return true;
        // With 25 ms left the sleeps are about 10, 10 and 5 ms, so a stop request waits for
        // roughly one step at most.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::int64_t>(left, 10)));
    }
}

// Has the signature of libavformat's interrupt callback: a nonzero result asks a blocking
// operation to give up. The opaque pointer is the stop flag itself.
int interruptWhenStopped(void* stop)
{
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

void registerDevices()
{
    // Captures may be opened from several threads; call_once makes them share a single
    // registration and wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { avdevice_register_all(); });
}

// Opens a libavdevice input and a decoder for its first stream.
struct DeviceInput {
    InputPtr input;
    CodecContextPtr decoder;
    // Returns an empty string on success, otherwise the reason. After a failure `input` or
    // `decoder` may already be set; DeviceMicrophone::open() replaces the whole object before it
    // tries again.
    std::string open(const char* formatName, const std::string& device, AVDictionary** options,
        const std::atomic<bool>& stop)
    {
        registerDevices();
        const AVInputFormat* format = av_find_input_format(formatName);
        if (!format)
            return std::string("libavdevice has no ") + formatName;
        // Allocated here, not by avformat_open_input, so that the interrupt callback is already in
        // place while the device is being opened.
        AVFormatContext* context = avformat_alloc_context();
        if (!context)
            return "out of memory";
        context->interrupt_callback = {interruptWhenStopped, const_cast<std::atomic<bool>*>(&stop)};
        if (const int status = avformat_open_input(&context, device.c_str(), format, options); status < 0)
            return errorText(status); // avformat_open_input freed the context
        // From here on the smart pointer owns the context, so the early returns below release it.
        input.reset(context);
        if (input->nb_streams < 1)
            return "no stream";
        const AVCodecParameters* parameters = input->streams[0]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        if (!codec)
            return "no decoder for its format";
        decoder.reset(avcodec_alloc_context3(codec));
        if (!decoder || avcodec_parameters_to_context(decoder.get(), parameters) < 0)
            return "out of memory";
        if (const int status = avcodec_open2(decoder.get(), codec, nullptr); status < 0)
            return errorText(status);
        return {};
    }
    // Reads packets until one decodes into at least one frame; `consume` sees each frame.
    template<class Consume> bool read(AVPacket* packet, AVFrame* frame, Consume&& consume)
    {
        // A decoder may need several packets before it yields a frame, and one packet may yield
        // several frames.
        for (;;) {
            if (av_read_frame(input.get(), packet) < 0)
                return false;
            bool got = false;
            const int status = detail::decode(decoder.get(), packet, frame, [&](AVFrame* f) {
                consume(f);
                got = true;
            });
            // Released before the status is looked at, so that no return path keeps the packet's
            // data.
            av_packet_unref(packet);
            // A damaged packet does not end the capture: the loop goes on to the next one. Other
            // decoder errors do end it.
            if (status < 0 && status != AVERROR_INVALIDDATA)
                return false;
            if (got)
                return true;
        }
    }
};

class TestPatternCamera final : public VideoCapture {
public:
    // Clearing the lowest bit makes both sizes even, 641 becoming 640. The frame rate is raised to
    // at least 1 because next() divides by it.
    TestPatternCamera(int width, int height, int fps, const std::atomic<bool>& stop)
        : m_image(width & ~1, height & ~1, QImage::Format_RGB32)
        , m_fps(std::max(fps, 1))
        , m_stop(stop)
        , m_start(steadyNowMs())
    {
        m_frame->format = AV_PIX_FMT_BGRA;
        m_frame->width = m_image.width();
        m_frame->height = m_image.height();
        // The frame borrows the image's pixels and owns no buffer. m_image must therefore keep its
        // memory for as long as the frame is used, and each draw() overwrites the picture handed
        // out before.
        m_frame->data[0] = m_image.bits();
        m_frame->linesize[0] = static_cast<int>(m_image.bytesPerLine());
    }

    const AVFrame* next(std::int64_t& takenAtMs) override
    {
        // Counted from the start, not from the previous picture, so rounding and slow drawing do
        // not add up: at 30 fps pictures 1, 2 and 3 are due after 33, 66 and 100 ms.
        const std::int64_t due = m_start + m_count * 1000 / m_fps;
        if (!sleepUntil(due, m_stop))
            return nullptr;
        draw();
        ++m_count;
        // The due time is reported, not the time after drawing, which keeps the stamps evenly
        // spaced.
        takenAtMs = due;
        return m_frame.get();
    }
    int width() const override { return m_image.width(); }
    int height() const override { return m_image.height(); }
    int fps() const override { return m_fps; }

private:
    void draw()
    {
        static const QColor kBars[] = {
            Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
        const int w = m_image.width();
        const int h = m_image.height();
        QPainter painter(&m_image);
        // Rounded up so that eight bars cover the width: at 642 pixels a bar is 81 wide, and the
        // last one is clipped at the edge.
        const int bar = (w + 7) / 8;
        for (int i = 0; i < 8; ++i)
            painter.fillRect(i * bar, 0, bar, h * 2 / 3, kBars[i]);
        // The height is taken as the remainder, so integer division leaves no row unpainted: 482
        // rows split into 321 and 161.
        painter.fillRect(0, h * 2 / 3, w, h - h * 2 / 3, QColor(24, 24, 48));
        // A square sweeping across shows motion; the clock shows the delay end to end.
        const int side = h / 6;
        // Moves 8 pixels a picture and wraps. At 640x480 the side is 80, so x returns to 0 at
        // picture 70. The lower limit of 1 keeps the modulo valid when the picture is no wider
        // than the square.
        const auto x = static_cast<int>((m_count * 8) % std::max(1, w - side));
        painter.fillRect(x, h * 2 / 3 - side / 2, side, side, QColor(255, 128, 0));
        QFont font;
        font.setPixelSize(std::max(12, h / 9));
        painter.setFont(font);
        painter.setPen(Qt::white);
        painter.drawText(QRect(0, h * 2 / 3, w, h - h * 2 / 3), Qt::AlignCenter,
            QDateTime::currentDateTime().toString("hh:mm:ss.zzz") + QString("  #%1").arg(m_count));
    }

    QImage m_image;
    FramePtr m_frame = makeFrame();
    int m_fps;
    const std::atomic<bool>& m_stop;
    std::int64_t m_start;
    std::int64_t m_count = 0;
};

class ToneMicrophone final : public AudioCapture {
public:
    ToneMicrophone(int sampleRate, double amplitude, const std::atomic<bool>& stop)
        : m_rate(sampleRate)
        , m_amplitude(amplitude)
        , m_stop(stop)
        , m_start(steadyNowMs())
    { }

    bool next(std::vector<std::int16_t>& samples, std::int64_t& startedAtMs) override
    {
        const std::int64_t block = m_rate / 50; // 20 ms
        // Waits for the end of the block, since sound can be delivered only once it has been
        // "recorded". At 48000 Hz a block is 960 samples: the first call returns at m_start + 20
        // and reports m_start as its beginning.
        if (!sleepUntil(m_start + (m_generated + block) * 1000 / m_rate, m_stop))
            return false;
        startedAtMs = m_start + m_generated * 1000 / m_rate;
        samples.resize(static_cast<std::size_t>(block));
        for (std::int64_t i = 0; i < block; ++i) {
            // Time comes from the running sample count, so the sine continues without a jump from
            // block to block. The amplitude must stay within -1 to 1 for the result to fit 16
            // bits.
            const double t = static_cast<double>(m_generated + i) / m_rate;
            samples[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
                std::lround(m_amplitude * 32767 * std::sin(2 * std::numbers::pi * 440 * t)));
        }
        m_generated += block;
        return true;
    }

private:
    int m_rate;
    double m_amplitude;
    const std::atomic<bool>& m_stop;
    std::int64_t m_start;
    std::int64_t m_generated = 0;
};

class DeviceCamera final : public VideoCapture {
public:
    std::string open(
        const std::string& device, const PublishSettings& settings, const std::atomic<bool>& stop)
    {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "video_size",
            (std::to_string(settings.width) + "x" + std::to_string(settings.height)).c_str(), 0);
        av_dict_set(&options, "framerate", std::to_string(settings.fps).c_str(), 0);
        const std::string error = m_device.open("v4l2", device, &options, stop);
        // avformat_open_input leaves the options it did not use in the dictionary, so it is freed
        // on success and failure alike.
        av_dict_free(&options);
        if (!error.empty())
            return error;
        // The driver gives its nearest mode; that is what is published.
        const AVStream* stream = m_device.input->streams[0];
        const AVRational rate =
            stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate : stream->r_frame_rate;
        // 30000/1001 rounds to 30, and a rate below one picture a second becomes 1. The requested
        // rate is used only when the stream states none.
        m_fps = rate.num > 0 && rate.den > 0 ? std::max(1, static_cast<int>(std::lround(av_q2d(rate))))
                                             : settings.fps;
        return {};
    }

    const AVFrame* next(std::int64_t& takenAtMs) override
    {
        // Releases the picture returned by the previous call.
        av_frame_unref(m_out.get());
        if (!m_device.read(m_packet.get(), m_frame.get(), [&](AVFrame* frame) {
                // When a packet yields several frames, each replaces the one before and the last
                // is returned. The reference has to be moved out because the pump unreferences its
                // frame after this callback; the target is emptied first, as av_frame_move_ref
                // would otherwise leak it.
                av_frame_unref(m_out.get());
                av_frame_move_ref(m_out.get(), frame);
            }))
            return nullptr;
        takenAtMs = steadyNowMs();
        return m_out.get();
    }
    // The decoder exists only after a successful open(), so the size must not be asked for
    // earlier.
    int width() const override { return m_device.decoder->width; }
    int height() const override { return m_device.decoder->height; }
    int fps() const override { return m_fps; }

private:
    DeviceInput m_device;
    PacketPtr m_packet = makePacket();
    FramePtr m_frame = makeFrame();
    FramePtr m_out = makeFrame();
    int m_fps = 15;
};

class DeviceMicrophone final : public AudioCapture {
public:
    explicit DeviceMicrophone(int sampleRate)
        : m_resampler(sampleRate, 1)
    { }

    std::string open(const std::string& device, const std::atomic<bool>& stop)
    {
        std::string reasons;
        // PulseAudio comes first and ALSA is tried only when it fails. If both fail, the caller
        // gets both reasons, joined by a semicolon.
        for (const char* format : {"pulse", "alsa"}) {
            AVDictionary* options = nullptr;
            av_dict_set(&options, "sample_rate", std::to_string(m_resampler.sampleRate()).c_str(), 0);
            av_dict_set(&options, "channels", "1", 0);
            const std::string error = m_device.open(format, device, &options, stop);
            av_dict_free(&options);
            if (error.empty())
                return {};
            // Closes whatever the failed attempt left open before the next format is tried.
            m_device = DeviceInput();
            reasons += (reasons.empty() ? "" : "; ") + std::string(format) + ": " + error;
        }
        return reasons;
    }

    bool next(std::vector<std::int16_t>& samples, std::int64_t& startedAtMs) override
    {
        // convert() appends, so the block starts empty and gathers all frames of one read.
        samples.clear();
        if (!m_device.read(
                m_packet.get(), m_frame.get(), [&](AVFrame* frame) { m_resampler.convert(frame, samples); }))
            return false;
        // The block has just ended, so its start lies its own length back: 480 mono samples at
        // 48000 Hz put it 10 ms before now.
        startedAtMs =
            steadyNowMs() - static_cast<std::int64_t>(samples.size()) * 1000 / m_resampler.sampleRate();
        return true;
    }

private:
    DeviceInput m_device;
    AudioResampler m_resampler;
    PacketPtr m_packet = makePacket();
    FramePtr m_frame = makeFrame();
};

} // namespace

std::variant<std::unique_ptr<VideoCapture>, CaptureError> openCamera(
    const PublishSettings& settings, const std::atomic<bool>& stop)
{
    // The synthetic name is checked first; an empty name means the default device, and any other
    // goes to the driver as it is.
    const std::string& name = settings.devices.camera;
    if (name == kSyntheticDevice)
        return std::make_unique<TestPatternCamera>(settings.width, settings.height, settings.fps, stop);
    const std::string device = name.empty() ? kDefaultCamera : name;
    auto camera = std::make_unique<DeviceCamera>();
    if (std::string error = camera->open(device, settings, stop); !error.empty())
        return CaptureError {"camera " + device + ": " + error};
    return camera;
}

std::variant<std::unique_ptr<AudioCapture>, CaptureError> openMicrophone(
    const PublishSettings& settings, const std::atomic<bool>& stop)
{
    const std::string& name = settings.devices.microphone;
    if (name == kSyntheticDevice)
        return std::make_unique<ToneMicrophone>(settings.sampleRate, settings.toneAmplitude, stop);
    const std::string device = name.empty() ? kDefaultMicrophone : name;
    // The resampler is set to the settings' rate, so the samples come out at that rate whatever
    // the device delivers.
    auto microphone = std::make_unique<DeviceMicrophone>(settings.sampleRate);
    if (std::string error = microphone->open(device, stop); !error.empty())
        return CaptureError {"microphone " + device + ": " + error};
    return microphone;
}

} // namespace av::detail
