#include "av/detail/AudioOutput.h"

#include "av/Log.h"

#include <QAudioDevice>
#include <QMediaDevices>

#include <atomic>

namespace av::detail {

namespace {

// The ring holds what the worker decoded ahead of the clock plus what a live burst delivers at once;
// more than this is late sound and is dropped.
constexpr int kRingMs = 400;
// The device's own buffer: below the player's decoding lead, so that the device never waits for sound
// the clock has not released yet, and short, so that what is heard is close to what was handed over.
constexpr int kDeviceBufferMs = 100;

void logOnce(const char* reason)
{
    static std::atomic<bool> logged {false};
    if (!logged.exchange(true))
        qCWarning(lcAv, "no sound output (%s): playing silently", reason);
}

} // namespace

AudioOutput::AudioOutput(Device which)
{
    const QAudioDevice device =
        which == Device::Default ? QMediaDevices::defaultAudioOutput() : QAudioDevice();
    QAudioFormat format;
    format.setSampleFormat(QAudioFormat::Int16);
    format.setSampleRate(device.isNull() ? 44100 : device.preferredFormat().sampleRate());
    format.setChannelCount(2);
    m_ring = std::make_unique<AudioRing>(format.sampleRate(), format.channelCount(), kRingMs);
    if (which == Device::None)
        return;
    if (device.isNull()) {
        fail("no output device");
        return;
    }
    if (!device.isFormatSupported(format)) {
        fail("the device takes no 16-bit stereo");
        return;
    }
    m_bytesPerFrame = format.bytesPerFrame();
    m_sink = std::make_unique<QAudioSink>(device, format);
    m_sink->setBufferSize(format.bytesForDuration(kDeviceBufferMs * 1000));
    m_device = m_sink->start();
    if (!m_device || m_sink->error() != QAudio::NoError) {
        fail("the device cannot be opened");
        return;
    }
    m_available = true;
    // A device that goes away later: noted here, acted on in pump(), outside the sink's own signal.
    QObject::connect(m_sink.get(), &QAudioSink::stateChanged, m_sink.get(), [this] {
        const QAudio::Error error = m_sink->error();
        m_failed =
            m_failed || error == QAudio::OpenError || error == QAudio::IOError || error == QAudio::FatalError;
    });
}

AudioOutput::~AudioOutput()
{
    if (m_sink)
        m_sink->stop();
}

void AudioOutput::fail(const char* reason)
{
    logOnce(reason);
    m_available = false;
    m_sink.reset();
    m_device = nullptr;
}

void AudioOutput::pump()
{
    if (m_failed) {
        m_failed = false;
        fail("the device failed");
    }
    if (!m_sink || m_paused)
        return;
    // Only the sound there is: padding with silence would play the stream slower than its clock.
    const qint64 frames = m_sink->bytesFree() / m_bytesPerFrame;
    if (frames <= 0)
        return;
    m_chunk.resize(static_cast<std::size_t>(frames) * static_cast<std::size_t>(m_ring->channels()));
    const std::size_t got = m_ring->read(m_chunk.data(), static_cast<std::size_t>(frames));
    if (got > 0)
        m_device->write(
            reinterpret_cast<const char*>(m_chunk.data()), static_cast<qint64>(got) * m_bytesPerFrame);
}

void AudioOutput::setVolume(double volume)
{
    if (m_sink)
        m_sink->setVolume(volume);
}

void AudioOutput::setPaused(bool paused)
{
    m_paused = paused;
    if (!m_sink)
        return;
    if (paused)
        m_sink->suspend();
    else
        m_sink->resume();
}

std::int64_t AudioOutput::heardPositionMs() const
{
    if (!m_sink || m_sink->state() != QAudio::ActiveState)
        return -1; // idle (the ring ran dry), suspended or stopped: the wall clock runs alone
    const std::int64_t next = m_ring->readPositionMs();
    if (next < 0)
        return -1;
    const qint64 queuedBytes = m_sink->bufferSize() - m_sink->bytesFree();
    return next - queuedBytes / m_bytesPerFrame * 1000 / m_ring->sampleRate();
}

} // namespace av::detail
