#include "av/Player.h"

#include "av/FlvTag.h"
#include "av/LatencyTrace.h"
#include "av/Log.h"
#include "av/detail/AudioDecoder.h"
#include "av/detail/AudioOutput.h"
#include "av/detail/AudioResampler.h"
#include "av/detail/CaptureStamp.h"
#include "av/detail/Timeline.h"
#include "av/detail/VideoDecoder.h"
#include "av/detail/VideoScaler.h"

#include <QObject>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <thread>

namespace av {

namespace {

// The main thread's look at the clock: buffer status, catch-up, and pictures while no stage frames
// come. The worker sleeps until there is work, and packets that wait to be due are released by this
// tick too.
constexpr int kTickMs = 10;
// Live pictures are presented by a timer at their due time and as soon as the worker hands one over,
// not on the next stage frame: within this of their time (a precise Qt timer's granularity).
constexpr std::int64_t kPromptSlackMs = 1;
// A due time beyond this is looked at again then (a stuck picture; the tick takes over meanwhile).
constexpr std::int64_t kMaxDueWaitMs = 250;
constexpr double kMaxBufferTimeSeconds = 3600;

std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Picture {
    QImage image;
    QSize sourceSize;
    std::int64_t ptsMs = 0;
    std::uint64_t epoch = 0;
    std::optional<std::int64_t> stampUs; // the publisher's capture time, when it sent one
    PictureTimes times;
    std::int64_t readyMs = 0; // handed over to the main thread, on the player's clock
};

} // namespace

struct Player::Core {
    Core(Player& owner, TimeSource time, Sound sound);
    ~Core();

    void push(detail::Packet packet);
    void newEpochLocked();
    bool canDecodeLocked(std::int64_t wallMs) const;
    void run();
    void decodeVideo(const detail::Packet& packet, std::uint64_t epoch);
    void decodeAudio(const detail::Packet& packet, std::uint64_t epoch);
    Picture makePicture(AVFrame* frame, std::uint64_t epoch, PictureTimes times);
    void post(Picture picture);
    // Shows the picture due at `wallMs` for a presenter that shows each within `slackMs` of its time,
    // and sets the due timer for the next.
    void present(std::int64_t wallMs, std::int64_t slackMs, PictureSource::Paint paint);
    void presentPromptly();
    void scheduleNextLocked(std::size_t released, std::int64_t wallMs);
    void tick();
    void badTag(const char* reason);

    Player& m_owner;
    const TimeSource m_time;
    detail::AudioOutput m_audio;

    // Shared with the worker, under m_mutex.
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    detail::Timeline m_timeline;
    std::uint64_t m_epoch = 0; // bumped whenever what was decoded before must not show
    bool m_flushDecoders = false;
    bool m_stop = false;
    std::vector<Picture> m_ready; // decoded, for the main thread to take
    int m_inFlight = 0; // pictures in m_ready and m_pending
    bool m_firstPosted = false; // of this epoch
    std::int64_t m_slackMs = kTickMs / 2; // the presenter's, for the worker's look at stale pictures
    std::atomic<std::uint64_t> m_picturesDecoded {0};
    std::atomic<std::uint64_t> m_videoPacketsDecoded {0};
    std::atomic<std::uint64_t> m_audioFramesDecoded {0};
    std::atomic<std::uint64_t> m_decodeErrors {0};
    std::atomic<std::uint64_t> m_picturesSkipped {0};

    // Worker only.
    detail::VideoDecoder m_videoDecoder;
    detail::AudioDecoder m_audioDecoder;
    detail::VideoScaler m_scaler;
    detail::AudioResampler m_resampler;

    // Main thread only.
    QTimer m_timer;
    QTimer m_dueTimer; // and the context of the worker's hand-over calls
    std::deque<Picture> m_pending; // taken from m_ready, waiting to be due
    std::deque<std::int64_t> m_shownAtMs;
    std::function<void(BufferStatus)> m_statusHandler;
    double m_volume = 1;
    std::uint64_t m_picturesShown = 0;
    bool m_shownInEpoch = false;
    // Stage frames present the pictures while they come; the tick does when none came lately.
    std::int64_t m_frameDrivenUntilMs = std::numeric_limits<std::int64_t>::min();
    std::int64_t m_lastPictureMs = -1;
    std::uint64_t m_catchUpsSeen = 0;
    std::uint64_t m_badTags = 0;

    std::thread m_worker; // last: it starts once everything above exists
};

Player::Core::Core(Player& owner, TimeSource time, Sound sound)
    : m_owner(owner)
    , m_time(time ? std::move(time) : TimeSource(steadyMs))
    , m_audio(
          sound == Sound::Device ? detail::AudioOutput::Device::Default : detail::AudioOutput::Device::None)
    , m_resampler(m_audio.ring().sampleRate(), m_audio.ring().channels())
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kTickMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { tick(); });
    m_timer.start();
    m_dueTimer.setTimerType(Qt::PreciseTimer);
    m_dueTimer.setSingleShot(true);
    QObject::connect(&m_dueTimer, &QTimer::timeout, &m_dueTimer, [this] { presentPromptly(); });
    m_worker = std::thread([this] { run(); });
}

Player::Core::~Core()
{
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    m_worker.join();
}

void Player::Core::badTag(const char* reason)
{
    if (m_badTags++ == 0)
        qCWarning(lcAv, "dropped a media message: %s (further ones of this stream are only counted)", reason);
}

void Player::Core::push(detail::Packet packet)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_timeline.push(std::move(packet), m_time()) == detail::Timeline::PushResult::NewTimeline) {
            // What the decoders still hold back for reordering belongs to the old stream.
            m_flushDecoders = true;
            newEpochLocked();
        }
    }
    m_wake.notify_one();
}

// Main thread, with m_mutex held.
void Player::Core::newEpochLocked()
{
    ++m_epoch;
    m_inFlight -= static_cast<int>(m_pending.size() + m_ready.size());
    m_pending.clear();
    m_ready.clear();
    m_firstPosted = false;
    m_shownInEpoch = false;
    m_audio.ring().clear(m_epoch);
}

// With m_mutex held: whether the worker may take a packet now.
bool Player::Core::canDecodeLocked(std::int64_t wallMs) const
{
    return m_inFlight < kMaxPicturesWaiting && m_timeline.canRelease(wallMs);
}

// --- worker ---

void Player::Core::run()
{
    bool drained = true;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_flushDecoders) {
            m_flushDecoders = false;
            lock.unlock();
            m_videoDecoder.flush();
            m_audioDecoder.flush();
            lock.lock();
            continue;
        }
        if (canDecodeLocked(m_time())) {
            const detail::Packet packet = m_timeline.release();
            const std::uint64_t epoch = m_epoch;
            lock.unlock();
            drained = false;
            if (packet.type == TagType::Video) {
                decodeVideo(packet, epoch);
                ++m_videoPacketsDecoded;
            } else {
                decodeAudio(packet, epoch);
            }
            lock.lock();
            continue;
        }
        if (!drained && m_timeline.isEof() && !m_timeline.hasQueued()) {
            // The stream ended: the decoder's last pictures come out now.
            const std::uint64_t epoch = m_epoch;
            lock.unlock();
            m_videoDecoder.drain([&](AVFrame* frame) {
                ++m_picturesDecoded;
                post(makePicture(frame, epoch, {}));
            });
            drained = true;
            lock.lock();
            continue;
        }
        // Woken by a new packet, a flush or stop, a picture slot set free, or the tick once a waiting
        // packet falls due.
        m_wake.wait(lock);
    }
}

void Player::Core::decodeVideo(const detail::Packet& packet, std::uint64_t epoch)
{
    const auto parsed = parseVideoTag(packet.body);
    const auto* tag = std::get_if<VideoTag>(&parsed);
    if (!tag)
        return;
    const std::uint64_t errorsBefore = m_videoDecoder.errors();
    PictureTimes times {packet.arrivedUs, detail::monotonicNowUs()};
    m_videoDecoder.decode(*tag, packet.timestampMs, [&](AVFrame* frame) {
        ++m_picturesDecoded;
        times.decodedUs = detail::monotonicNowUs();
        {
            // A stale picture of a catch-up is decoded for the pictures after it, never scaled, while
            // newer data waits. The first of a stream is kept whatever its time: it shows at once while
            // the rest catches up.
            std::lock_guard lock(m_mutex);
            if (m_firstPosted && m_timeline.hasQueued()
                && m_timeline.isPictureStale(frame->pts, m_time(), m_slackMs)) {
                ++m_picturesSkipped;
                return;
            }
            m_firstPosted = m_firstPosted || epoch == m_epoch;
        }
        post(makePicture(frame, epoch, times));
    });
    m_decodeErrors += m_videoDecoder.errors() - errorsBefore;
}

Picture Player::Core::makePicture(AVFrame* frame, std::uint64_t epoch, PictureTimes times)
{
    Picture picture {m_scaler.scale(frame, m_owner.targetSize(), m_owner.smoothing()),
        QSize(frame->width, frame->height), frame->pts, epoch, detail::captureStampOf(frame), times};
    picture.times.scaledUs = detail::monotonicNowUs();
    return picture;
}

void Player::Core::decodeAudio(const detail::Packet& packet, std::uint64_t epoch)
{
    const auto parsed = parseAudioTag(packet.body);
    const auto* tag = std::get_if<AudioTag>(&parsed);
    if (!tag)
        return;
    const std::uint64_t errorsBefore = m_audioDecoder.errors();
    m_audioDecoder.decode(*tag, packet.timestampMs, [&](AVFrame* frame) {
        ++m_audioFramesDecoded;
        if (m_audio.isAvailable()) {
            std::vector<std::int16_t> samples;
            if (m_resampler.convert(frame, samples))
                m_audio.ring().write(std::move(samples), frame->pts, epoch);
        }
        std::lock_guard lock(m_mutex);
        if (epoch == m_epoch)
            m_timeline.presented(frame->pts);
    });
    m_decodeErrors += m_audioDecoder.errors() - errorsBefore;
}

void Player::Core::post(Picture picture)
{
    if (picture.image.isNull()) {
        ++m_decodeErrors;
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (picture.epoch != m_epoch)
            return; // decoded before a flush
        ++m_inFlight;
        picture.readyMs = m_time();
        m_ready.push_back(std::move(picture));
        if (m_ready.size() > 1)
            return; // the main thread has been called already and takes them all
    }
    QMetaObject::invokeMethod(
        &m_dueTimer, [this] { presentPromptly(); }, Qt::QueuedConnection);
}

// --- main thread ---

void Player::Core::present(std::int64_t wallMs, std::int64_t slackMs, PictureSource::Paint paint)
{
    std::size_t released = 0;
    std::optional<std::size_t> shown;
    {
        std::lock_guard lock(m_mutex);
        m_slackMs = slackMs;
        const std::int64_t takenUs = detail::monotonicNowUs();
        for (Picture& picture : m_ready) {
            picture.times.takenUs = takenUs;
            m_pending.push_back(std::move(picture));
        }
        m_ready.clear();
        if (m_pending.empty()) {
            m_dueTimer.stop();
            return;
        }
        const bool live = m_timeline.isLive();
        const bool first = live && !m_shownInEpoch && !m_timeline.isPaused();
        if (first) {
            shown = 0;
        } else {
            // Live, each picture shows at its time, oldest first, so that none is lost; while catching
            // up, or when the stream has more pictures than the stage has frames and the stage frame
            // presents, the newest due one shows and those before it are dropped.
            const detail::LivePlayout& playout = m_timeline.playout();
            const bool newest = !live || playout.isCatchingUp() || playout.frameIntervalMs() < 2 * slackMs;
            // Not early on a stage frame: the due timer shows it at its time.
            const std::int64_t dueBy = live ? wallMs + kPromptSlackMs : wallMs;
            for (std::size_t i = 0;
                 i < m_pending.size() && m_timeline.isPictureDue(m_pending[i].ptsMs, dueBy); ++i) {
                shown = i;
                if (!newest)
                    break;
            }
        }
        if (shown) {
            released = *shown + 1;
            m_picturesSkipped += *shown;
            if (first)
                m_timeline.presented(m_pending[*shown].ptsMs);
            else
                m_timeline.pictureShown(m_pending[*shown].ptsMs, m_pending[*shown].readyMs, wallMs, slackMs);
        } else if (m_pending.size() >= kMaxPicturesWaiting
            && m_timeline.isPictureStuck(m_pending.front().ptsMs, wallMs)) {
            // Pictures that never fall due (a timestamp far ahead) must not stall the worker. One that
            // falls due within the decoding lead is waited for: at 50 pictures a second and more, the
            // lead holds more pictures than may be in flight.
            released = 1;
        }
        m_inFlight -= static_cast<int>(released);
        scheduleNextLocked(released, wallMs);
    }
    if (released > 0)
        m_wake.notify_one();
    if (shown) {
        const Picture& picture = m_pending[*shown];
        // First: painting now traces the paint of this picture.
        LatencyTrace::picture(picture.stampUs, picture.ptsMs, picture.times);
        m_owner.present(picture.image, picture.sourceSize, paint);
        m_shownInEpoch = true;
        ++m_picturesShown;
        m_lastPictureMs = picture.ptsMs;
        m_shownAtMs.push_back(wallMs);
        while (!m_shownAtMs.empty() && m_shownAtMs.front() <= wallMs - 1000)
            m_shownAtMs.pop_front();
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(released));
}

void Player::Core::presentPromptly()
{
    present(m_time(), kPromptSlackMs, PictureSource::Paint::Now);
}

// With m_mutex held: the due timer for the oldest picture that waits after the `released` ones.
void Player::Core::scheduleNextLocked(std::size_t released, std::int64_t wallMs)
{
    const detail::LivePlayout& playout = m_timeline.playout();
    if (!m_timeline.isLive() || !playout.isStarted() || m_timeline.isPaused()
        || released >= m_pending.size()) {
        m_dueTimer.stop();
        return;
    }
    const std::int64_t due = playout.dueWallMs(m_pending[released].ptsMs);
    m_dueTimer.start(static_cast<int>(std::clamp<std::int64_t>(due - wallMs, 0, kMaxDueWaitMs)));
}

void Player::Core::tick()
{
    const std::int64_t wallMs = m_time();
    std::optional<BufferStatus> status;
    bool wake = false;
    {
        m_audio.pump();
        std::lock_guard lock(m_mutex);
        if (const std::int64_t heard = m_audio.heardPositionMs(); heard >= 0)
            m_timeline.syncToAudio(heard, wallMs);
        status = m_timeline.update(wallMs);
        if (m_timeline.catchUps() != m_catchUpsSeen) {
            // The sound decoded ahead belongs to what was skipped.
            m_catchUpsSeen = m_timeline.catchUps();
            m_audio.ring().clear(m_epoch);
        }
        wake = canDecodeLocked(wallMs);
    }
    if (wake)
        m_wake.notify_one();
    if (wallMs > m_frameDrivenUntilMs)
        present(wallMs, kTickMs / 2, PictureSource::Paint::WithFrame);
    if (status) {
        // Last: the handler may destroy the player.
        const auto handler = m_statusHandler;
        if (handler)
            handler(*status);
    }
}

// --- Player ---

Player::Player(TimeSource time, Sound sound)
    : m_core(std::make_unique<Core>(*this, std::move(time), sound))
{
    detail::quietFfmpegLog();
}

Player::~Player() = default;

void Player::streamBegin()
{
    flush();
}

void Player::streamEof()
{
    {
        std::lock_guard lock(m_core->m_mutex);
        m_core->m_timeline.endOfStream();
    }
    m_core->m_wake.notify_one();
}

void Player::flush()
{
    {
        std::lock_guard lock(m_core->m_mutex);
        m_core->m_timeline.flush();
        m_core->m_flushDecoders = true;
        m_core->newEpochLocked();
    }
    m_core->m_wake.notify_one();
}

void Player::videoTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs)
{
    const auto parsed = parseVideoTag(body);
    if (const auto* error = std::get_if<TagError>(&parsed)) {
        m_core->badTag(error->reason);
        return;
    }
    const auto& tag = std::get<VideoTag>(parsed);
    if (tag.kind == VideoPacketKind::Command || tag.kind == VideoPacketKind::EndOfSequence)
        return;
    m_core->push(detail::Packet {TagType::Video, timestampMs, tag.keyframe,
        tag.kind == VideoPacketKind::Config, {body.begin(), body.end()}, detail::monotonicNowUs()});
}

void Player::audioTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs)
{
    const auto parsed = parseAudioTag(body);
    if (const auto* error = std::get_if<TagError>(&parsed)) {
        m_core->badTag(error->reason);
        return;
    }
    const auto& tag = std::get<AudioTag>(parsed);
    m_core->push(detail::Packet {TagType::Audio, timestampMs, true, tag.config, {body.begin(), body.end()}});
}

void Player::setBufferTime(double seconds)
{
    if (!(seconds > 0)) // also NaN
        seconds = 0;
    seconds = std::min(seconds, kMaxBufferTimeSeconds);
    {
        std::lock_guard lock(m_core->m_mutex);
        m_core->m_timeline.setBufferTimeMs(std::llround(seconds * 1000), m_core->m_time());
    }
    m_core->m_wake.notify_one();
}

double Player::bufferTime() const
{
    std::lock_guard lock(m_core->m_mutex);
    return static_cast<double>(m_core->m_timeline.bufferTimeMs()) / 1000;
}

double Player::bufferLength() const
{
    std::lock_guard lock(m_core->m_mutex);
    return static_cast<double>(m_core->m_timeline.bufferLengthMs(m_core->m_time())) / 1000;
}

double Player::time() const
{
    std::lock_guard lock(m_core->m_mutex);
    return static_cast<double>(m_core->m_timeline.positionMs(m_core->m_time())) / 1000;
}

double Player::currentFps() const
{
    const std::int64_t since = m_core->m_time() - 1000;
    return static_cast<double>(std::count_if(
        m_core->m_shownAtMs.begin(), m_core->m_shownAtMs.end(), [&](std::int64_t at) { return at > since; }));
}

void Player::pause()
{
    std::lock_guard lock(m_core->m_mutex);
    m_core->m_timeline.pause(m_core->m_time());
    m_core->m_audio.setPaused(true);
}

void Player::resume()
{
    {
        std::lock_guard lock(m_core->m_mutex);
        m_core->m_timeline.resume(m_core->m_time());
        m_core->m_audio.setPaused(false);
    }
    m_core->m_wake.notify_one();
}

void Player::setVolume(double volume)
{
    m_core->m_volume = volume;
    m_core->m_audio.setVolume(std::clamp(std::isnan(volume) ? 0.0 : volume, 0.0, 1.0));
}

double Player::volume() const
{
    return m_core->m_volume;
}

void Player::stageFrame(int frameIntervalMs)
{
    const std::int64_t wallMs = m_core->m_time();
    // A few frames' grace before the tick takes over again: frames come at a steady pace, not exactly.
    m_core->m_frameDrivenUntilMs = wallMs + 3 * std::int64_t(frameIntervalMs);
    m_core->present(wallMs, std::max(frameIntervalMs / 2, 1), PictureSource::Paint::WithFrame);
}

void Player::setBufferStatusHandler(std::function<void(BufferStatus)> handler)
{
    m_core->m_statusHandler = std::move(handler);
}

Player::Stats Player::stats() const
{
    Stats stats;
    stats.picturesDecoded = m_core->m_picturesDecoded;
    stats.videoPacketsDecoded = m_core->m_videoPacketsDecoded;
    stats.audioFramesDecoded = m_core->m_audioFramesDecoded;
    stats.decodeErrors = m_core->m_decodeErrors;
    stats.picturesShown = m_core->m_picturesShown;
    stats.picturesSkipped = m_core->m_picturesSkipped;
    stats.lastPictureMs = m_core->m_lastPictureMs;
    std::lock_guard lock(m_core->m_mutex);
    stats.picturesWaiting = m_core->m_inFlight;
    stats.packetsDropped = m_core->m_timeline.droppedPackets();
    stats.catchUps = m_core->m_timeline.catchUps();
    return stats;
}

} // namespace av
