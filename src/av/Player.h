#pragma once

// The media pipeline of one played stream: the MediaSink a NetStream feeds, and the PictureSource a
// VideoSurface shows. Tags are queued on the main thread; one worker thread per player decodes them
// (libavcodec), scales pictures to the surface (swscale) and resamples sound; the main thread's tick
// (every 10 ms) takes the decoded pictures from a locked hand-off and shows each when it is due (see
// MediaSink for the timing). Sound
// plays on the default output device at the player's volume; without one, playback goes on silently.
//
// Main thread only, apart from what the worker does inside. Destroying the player stops its worker; the
// surface keeps the last picture it was given.

#include "av/MediaSink.h"
#include "av/PictureSource.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace av {

class Player final : public MediaSink, public PictureSource {
public:
    // Monotonic wall-clock time in ms; tests pass their own.
    using TimeSource = std::function<std::int64_t()>;

    // Counters for tests, benchmarks and diagnostics.
    struct Stats {
        std::uint64_t picturesDecoded = 0;
        std::uint64_t audioFramesDecoded = 0;
        std::uint64_t picturesShown = 0;
        std::uint64_t packetsDropped = 0; // by catch-up, or pictures before the first keyframe
        std::uint64_t catchUps = 0;
        std::uint64_t decodeErrors = 0;
        std::int64_t lastPictureMs = -1; // presentation time of the picture shown last
    };

    enum class Sound {
        Device, // the default output device, when there is one
        Off, // decoded but not played (tests, benchmarks, a muted picture)
    };

    explicit Player(TimeSource time = {}, Sound sound = Sound::Device);
    ~Player() override;

    void streamBegin() override;
    void streamEof() override;
    void flush() override;
    void videoTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs) override;
    void audioTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs) override;
    void setBufferTime(double seconds) override;
    double bufferTime() const override;
    double bufferLength() const override;
    double time() const override;
    double currentFps() const override;
    void pause() override;
    void resume() override;
    void setVolume(double volume) override;
    void setBufferStatusHandler(std::function<void(BufferStatus)> handler) override;

    double volume() const;
    Stats stats() const;

private:
    struct Core;
    std::unique_ptr<Core> m_core;
};

} // namespace av
