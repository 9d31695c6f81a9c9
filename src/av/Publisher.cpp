/*
 * Captures a camera and a microphone, encodes both and passes the results to two handlers on the
 * main thread: the metadata first, then the media tags. Each medium has its own worker thread,
 * which opens its device and encoder, reports once whether it takes part, then loops over capture
 * and encoding. Workers leave their results as calls in a locked mailbox that a main-thread timer
 * empties, so the handlers and the session state stay on the main thread. Tags that arrive before
 * both media are decided are held back until the metadata has gone out. A handler may stop,
 * restart or destroy the publisher, so the code that calls one checks afterwards whether it may go
 * on.
 */
#include "av/Publisher.h"

#include "av/Log.h"
#include "av/detail/AudioEncoder.h"
#include "av/detail/Capture.h"
#include "av/detail/EchoCanceller.h"
#include "av/detail/VideoEncoder.h"
#include "av/detail/VideoScaler.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

extern "C" {
#include <libavutil/imgutils.h>
}

namespace av {

namespace {

// How often the main thread takes what the workers produced: well under a picture interval.
constexpr int kMailboxMs = 10;
// Preview pictures on their way to the main thread; more would only be late.
constexpr int kMaxPreviewsInFlight = 2;

// A tag that came before the metadata. It owns a copy of the bytes, as the span given to deliver()
// does not outlive that call.
struct HeldTag {
    TagType type;
    std::vector<std::uint8_t> body;
    std::uint32_t timestampMs;
};

// The picture size and rate really published, which may differ from the settings. Width and height
// are even.
struct VideoInfo {
    int width = 0;
    int height = 0;
    int fps = 0;
};

enum class Sound {
    Sent,
    LeftOut, // no microphone, or no encoder for it
};

} // namespace

struct Publisher::Core {
    Core(Publisher& owner, PublishSettings settings)
        : m_owner(owner)
        , m_settings(std::move(settings))
    {
        m_mailboxTimer.setInterval(kMailboxMs);
        QObject::connect(&m_mailboxTimer, &QTimer::timeout, &m_context, [this] { emptyMailbox(); });
    }
    // Joins the workers while the members they use still exist; destroying a std::thread that is
    // still joinable would end the program.
    ~Core() { stop(); }

    void start();
    void stop();
    void runVideo(std::uint64_t session);
    void runAudio(std::uint64_t session);

    // Worker side: runs `function` on the main thread, unless the session has ended by then. The calls
    // wait in a mailbox under our own lock, in order, and the main thread's timer empties it: a hand-off
    // that is plain to see (also to ThreadSanitizer, which cannot see inside Qt's event queue).
    template<class F> void post(std::uint64_t session, F&& function)
    {
        std::lock_guard lock(m_mailboxMutex);
        m_mailbox.push_back([this, session, f = std::forward<F>(function)]() mutable {
            // Checked when the call runs, on the main thread, so neither field needs a lock.
            // stop() empties the mailbox, but calls that emptyMailbox() has already taken out
            // survive it: m_running catches those after a stop, and the session number those after
            // a stop and a new start.
            if (session == m_session && m_running)
                f();
        });
    }
    void emptyMailbox();
    void postTag(
        std::uint64_t session, TagType type, std::vector<std::uint8_t> body, std::int64_t timestampMs);

    // Main thread.
    // Each medium is decided once per session; the metadata follows the second.
    void decided(std::optional<VideoInfo> video);
    void decided(Sound sound);
    void oneDecided();
    void deliver(TagType type, std::span<const std::uint8_t> body, std::uint32_t timestampMs);
    void sendMetadata();
    bool stillRunning(const std::weak_ptr<int>& alive, std::uint64_t session) const
    {
        // The expiry test must come first: once the publisher is gone, its other fields may not be
        // read.
        return !alive.expired() && m_running && m_session == session;
    }

    Publisher& m_owner;
    const PublishSettings m_settings;
    QObject m_context;
    QTimer m_mailboxTimer;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0); // expires with the publisher

    MetadataHandler m_metadataHandler;
    TagHandler m_tagHandler;
    bool m_running = false;
    std::uint64_t m_session = 0;
    // Steady-clock time that timestamps count from. Written before the workers start and not
    // changed while they run, so they read it without a lock.
    std::int64_t m_startMs = 0;
    // Media settled so far in this session, 0 to 2. A medium that is not captured counts from the
    // start.
    int m_decided = 0;
    std::optional<VideoInfo> m_video;
    bool m_audio = false;
    bool m_metadataSent = false;
    std::vector<HeldTag> m_held;

    std::mutex m_mailboxMutex;
    std::deque<std::function<void()>> m_mailbox;
    std::atomic<bool> m_stop {false};
    // Raised by the video worker, lowered on the main thread when the preview's call runs.
    std::atomic<int> m_previewsInFlight {0};
    std::thread m_videoWorker;
    std::thread m_audioWorker;
};

void Publisher::Core::emptyMailbox()
{
    // The calls are taken out in one swap and run without the lock. A handler may call stop(),
    // which waits for workers that may themselves be waiting to post, and which then takes this
    // mutex too; holding it here would deadlock. The local queue also keeps the running call alive
    // if the publisher is destroyed.
    std::deque<std::function<void()>> calls;
    {
        std::lock_guard lock(m_mailboxMutex);
        calls.swap(m_mailbox);
    }
    const std::weak_ptr<int> alive = m_alive;
    for (auto& call : calls) {
        call();
        if (alive.expired())
            return; // a handler destroyed the publisher
    }
}

void Publisher::Core::start()
{
    if (m_running)
        return;
    m_running = true;
    m_mailboxTimer.start();
    // The session state is reset before the threads are created, so they see the new values, and
    // nothing of the last session counts in this one.
    ++m_session;
    m_stop = false;
    m_previewsInFlight = 0;
    m_decided = 0;
    m_video.reset();
    m_audio = false;
    m_metadataSent = false;
    m_held.clear();
    m_startMs = detail::steadyNowMs();
    const std::uint64_t session = m_session;
    if (m_settings.captureVideo)
        m_videoWorker = std::thread([this, session] { runVideo(session); });
    else
        ++m_decided;
    if (m_settings.captureAudio)
        m_audioWorker = std::thread([this, session] { runAudio(session); });
    else
        ++m_decided;
    // With neither medium captured, no worker will ever report, so the metadata is sent from here.
    // It is queued so that the handler does not run inside start(), and the session is checked
    // again because stop() may come first.
    if (m_decided == 2)
        QMetaObject::invokeMethod(
            &m_context,
            [this, session] {
                if (session == m_session && m_running)
                    sendMetadata();
            },
            Qt::QueuedConnection);
}

// Blocks until both workers have left their loops. A worker that gave up early is joined here as
// well, so that start() can assign a new thread to the member.
void Publisher::Core::stop()
{
    if (!m_running)
        return;
    m_running = false;
    m_mailboxTimer.stop();
    m_stop = true;
    if (m_videoWorker.joinable())
        m_videoWorker.join();
    if (m_audioWorker.joinable())
        m_audioWorker.join();
    m_held.clear();
    // Cleared after the joins: until then a worker may still post.
    std::lock_guard lock(m_mailboxMutex);
    m_mailbox.clear();
}

void Publisher::Core::postTag(
    std::uint64_t session, TagType type, std::vector<std::uint8_t> body, std::int64_t timestampMs)
{
    post(session, [this, type, body = std::move(body), timestampMs] {
        // A negative time becomes 0 before the narrowing, where -5 would otherwise turn into a
        // huge unsigned value. Times of 2^32 ms and more, after about 49.7 days, wrap around.
        deliver(type, body, static_cast<std::uint32_t>(std::max<std::int64_t>(timestampMs, 0)));
    });
}

void Publisher::Core::runVideo(std::uint64_t session)
{
    // A failure is a decision too. Without it the count would stay at 1, the metadata would never
    // go out and the sound's tags would be held for good.
    auto fail = [&](const std::string& reason) {
        post(session, [this, reason] {
            qCWarning(lcAv, "publishing without video: %s", reason.c_str());
            decided(std::optional<VideoInfo>());
        });
    };
    auto opened = detail::openCamera(m_settings, m_stop);
    if (auto* error = std::get_if<detail::CaptureError>(&opened))
        return fail(error->reason);
    auto camera = std::move(std::get<0>(opened));
    // Rounded down to even numbers, as 4:2:0 pictures keep one colour sample for two pixels each
    // way: 801 becomes 800. A width of 1 becomes 0, which the next check turns away.
    const VideoInfo info {camera->width() & ~1, camera->height() & ~1, camera->fps()};
    if (info.width < 2 || info.height < 2)
        return fail("the camera gives no picture size");
    detail::VideoEncoder encoder;
    if (const std::string error = encoder.open(info.width, info.height, m_settings); !error.empty())
        return fail(error);
    if (info.width != m_settings.width || info.height != m_settings.height || info.fps != m_settings.fps)
        qCInfo(lcAv, "camera: asked %dx%d at %d fps, publishing its nearest mode %dx%d at %d fps",
            m_settings.width, m_settings.height, m_settings.fps, info.width, info.height, info.fps);
    // Posted before the first picture is encoded; the mailbox keeps the order, so the decision
    // reaches the main thread ahead of this worker's tags.
    post(session, [this, info] { decided(std::optional(info)); });

    detail::FramePtr yuv = detail::makeFrame();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = info.width;
    yuv->height = info.height;
    if (av_frame_get_buffer(yuv.get(), 0) < 0)
        return;
    detail::SwsPtr converter;
    detail::VideoScaler preview;
    std::int64_t lastMs = -1;
    while (!m_stop) {
        std::int64_t takenAt = 0;
        const AVFrame* frame = camera->next(takenAt);
        if (!frame) {
            if (!m_stop)
                post(session, [] { qCWarning(lcAv, "the camera stopped delivering pictures"); });
            return;
        }
        // Timestamps strictly increase, even if the camera's clock repeats or steps back: after
        // 100, a picture taken at 98 is sent as 101. Starting from -1 keeps the first one at 0 or
        // later.
        const std::int64_t timestampMs = std::max(takenAt - m_startMs, lastMs + 1);
        lastMs = timestampMs;
        // sws_getCachedContext takes over the old context: it returns the same one while sizes and
        // format match, otherwise frees it and makes another. Hence release(), which keeps the
        // smart pointer from freeing it a second time.
        converter.reset(sws_getCachedContext(converter.release(), frame->width, frame->height,
            static_cast<AVPixelFormat>(frame->format), info.width, info.height, AV_PIX_FMT_YUV420P,
            SWS_BILINEAR, nullptr, nullptr, nullptr));
        // The one picture buffer is reused for each frame. If the encoder still holds a reference
        // to it, making it writable gives this loop its own copy, so the picture being encoded is
        // not overwritten.
        if (!converter || av_frame_make_writable(yuv.get()) < 0)
            continue;
        sws_scale(converter.get(), frame->data, frame->linesize, 0, frame->height, yuv->data, yuv->linesize);
        const auto stamp =
            m_settings.captureStamp == CaptureStamp::On ? std::optional(takenAt * 1000) : std::nullopt;
        encoder.encode(
            yuv.get(), timestampMs,
            [&](std::vector<std::uint8_t> body, std::int64_t ms) {
                postTag(session, TagType::Video, std::move(body), ms);
            },
            stamp);

        // Previews are dropped when the main thread falls behind; the published pictures are not
        // affected, as encoding is done by now. A call that stop() throws away never lowers the
        // count, which is why start() sets it back to 0.
        if (m_owner.isAttached() && m_previewsInFlight < kMaxPreviewsInFlight) {
            QImage picture = preview.scale(frame, m_owner.targetSize(), m_owner.smoothing());
            const QSize size(frame->width, frame->height);
            ++m_previewsInFlight;
            post(session, [this, picture, size] {
                --m_previewsInFlight;
                if (!picture.isNull())
                    m_owner.present(picture, size, PictureSource::Paint::WithFrame);
            });
        }
    }
}

void Publisher::Core::runAudio(std::uint64_t session)
{
    auto fail = [&](const std::string& reason) {
        post(session, [this, reason] {
            qCWarning(lcAv, "publishing without sound: %s", reason.c_str());
            decided(Sound::LeftOut);
        });
    };
    auto opened = detail::openMicrophone(m_settings, m_stop);
    if (auto* error = std::get_if<detail::CaptureError>(&opened))
        return fail(error->reason);
    auto microphone = std::move(std::get<0>(opened));
    detail::AudioEncoder encoder(m_settings);
    if (const std::string error = encoder.open(); !error.empty())
        return fail(error);
    detail::EchoCanceller echo(m_settings.sampleRate);
    if (m_settings.echoSuppression) {
        if (const std::string error = echo.open(); !error.empty())
            post(session,
                [error] { qCWarning(lcAv, "sending sound without echo suppression: %s", error.c_str()); });
    }
    post(session, [this] { decided(Sound::Sent); });

    std::vector<std::int16_t> block;
    std::vector<std::int16_t> processed;
    std::optional<std::int64_t> firstMs;
    while (!m_stop) {
        std::int64_t startedAt = 0;
        if (!microphone->next(block, startedAt)) {
            if (!m_stop)
                post(session, [] { qCWarning(lcAv, "the microphone stopped delivering sound"); });
            return;
        }
        // Just the first block's start is used, and no earlier than 0. The same offset goes with
        // each encode call, so later values of startedAt do not move the timestamps.
        if (!firstMs)
            firstMs = std::max<std::int64_t>(startedAt - m_startMs, 0);
        processed.clear();
        if (m_settings.echoSuppression)
            echo.process(block, processed);
        else
            processed = block;
        encoder.encode(processed, *firstMs, [&](std::vector<std::uint8_t> body, std::int64_t ms) {
            postTag(session, TagType::Audio, std::move(body), ms);
        });
    }
}

void Publisher::Core::decided(std::optional<VideoInfo> video)
{
    m_video = video;
    oneDecided();
}

void Publisher::Core::decided(Sound sound)
{
    m_audio = sound == Sound::Sent;
    oneDecided();
}

void Publisher::Core::oneDecided()
{
    // Equality makes this happen once per session, provided that each captured medium reports
    // exactly once.
    if (++m_decided == 2)
        sendMetadata();
}

void Publisher::Core::sendMetadata()
{
    Metadata metadata;
    if (m_video) {
        metadata.push_back({"width", double(m_video->width)});
        metadata.push_back({"height", double(m_video->height)});
        metadata.push_back({"framerate", double(m_video->fps)});
        metadata.push_back({"videocodecid", 7.0});
        // Bytes per second to kilobits per second: 50000 gives 400. Without a limit there is no
        // rate to state, and the entry is left out.
        if (m_settings.bandwidth > 0)
            metadata.push_back({"videodatarate", m_settings.bandwidth * 8 / 1000.0});
    }
    if (m_audio) {
        metadata.push_back({"audiocodecid", 10.0});
        metadata.push_back({"audiosamplerate", double(m_settings.sampleRate)});
        metadata.push_back({"audiosamplesize", 16.0});
        metadata.push_back({"stereo", false});
    }
    metadata.push_back({"encoder", std::string("zendraview")});
    // Set before the handler runs: the handler may restart the publisher, which clears the flag
    // for the new session, or destroy it. Setting it afterwards would spoil the one and write to
    // freed memory in the other.
    m_metadataSent = true;

    const std::weak_ptr<int> alive = m_alive;
    const std::uint64_t session = m_session;
    if (const auto handler = m_metadataHandler)
        handler(metadata);
    // Tags that were ready before the other medium was decided follow the metadata.
    for (std::size_t i = 0; stillRunning(alive, session) && i < m_held.size(); ++i) {
        // Moved out first, because a handler that calls stop() clears m_held while the tag is
        // still in use. The loop condition is looked at again before the next index, and the
        // handler is a copy, so it may be replaced during its own call.
        HeldTag tag = std::move(m_held[i]);
        if (const auto handler = m_tagHandler)
            handler(tag.type, tag.body, tag.timestampMs);
    }
    // After a restart from a handler, m_held belongs to the new session and is left alone.
    if (stillRunning(alive, session))
        m_held.clear();
}

void Publisher::Core::deliver(TagType type, std::span<const std::uint8_t> body, std::uint32_t timestampMs)
{
    if (!m_metadataSent) {
        m_held.push_back(HeldTag {type, {body.begin(), body.end()}, timestampMs});
        return;
    }
    if (const auto handler = m_tagHandler)
        handler(type, body, timestampMs);
}

Publisher::Publisher(PublishSettings settings)
    : m_core(std::make_unique<Core>(*this, std::move(settings)))
{
    detail::quietFfmpegLog();
}

// Waits for the workers, through Core's destructor.
Publisher::~Publisher() = default;

void Publisher::setMetadataHandler(MetadataHandler handler)
{
    m_core->m_metadataHandler = std::move(handler);
}
void Publisher::setTagHandler(TagHandler handler)
{
    m_core->m_tagHandler = std::move(handler);
}
void Publisher::start()
{
    m_core->start();
}
void Publisher::stop()
{
    m_core->stop();
}
// Stays true when a device fails or stops delivering; stop() is what ends a session.
bool Publisher::isRunning() const
{
    return m_core->m_running;
}
// What was asked for. The camera's real mode goes into the metadata instead.
const PublishSettings& Publisher::settings() const
{
    return m_core->m_settings;
}

} // namespace av
