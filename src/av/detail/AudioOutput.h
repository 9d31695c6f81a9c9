#pragma once

// Plays one stream's decoded sound on the default output device through Qt Multimedia. The worker
// fills an AudioRing; pump(), on the main thread's tick, moves what the device has room for. Without
// an output device (or when it fails) the output is unavailable: sound is then dropped and playback
// goes on silently, which is logged once per process. Main thread only, except the ring.

#include "av/detail/AudioRing.h"

#include <QAudioSink>
#include <QIODevice>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace av::detail {

class AudioOutput {
public:
    enum class Device {
        Default,
        None,
    };

    explicit AudioOutput(Device device);
    ~AudioOutput();

    // Thread-safe: whether decoded sound is wanted in the ring.
    bool isAvailable() const { return m_available.load(std::memory_order_relaxed); }
    AudioRing& ring() { return *m_ring; }

    // Hands the device as much sound as it has room for; call it at least every 50 ms.
    void pump();
    void setVolume(double volume);
    void setPaused(bool paused);
    // Media time of the sound heard now, or -1 while nothing of the stream is playing.
    std::int64_t heardPositionMs() const;

private:
    void fail(const char* reason);

    std::unique_ptr<AudioRing> m_ring;
    std::unique_ptr<QAudioSink> m_sink;
    QIODevice* m_device = nullptr; // owned by the sink
    std::vector<std::int16_t> m_chunk;
    int m_bytesPerFrame = 4;
    bool m_paused = false;
    bool m_failed = false;
    std::atomic<bool> m_available {false};
};

} // namespace av::detail
