#pragma once

// The media pipeline of one played stream: the MediaSink a NetStream feeds, and the PictureSource a
// VideoSurface shows. Tags are queued on the main thread; one worker thread per player decodes them
// (libavcodec), scales pictures to the surface (swscale) and resamples sound. Decoded pictures wait in a
// locked hand-off until they are due (Timeline, and for live streams LivePlayout, hold the rule). The
// worker calls the main thread as it hands a picture over, and a precise timer fires at the due time
// of the next waiting one: a live picture is presented then, within a millisecond of its time, and the
// surface paints it at once, between stage frames. A stage frame presents what is due by then, and
// paced pictures are taken by the stage frames; while no stage frame comes (a surface on no stage,
// none at all), the player's own tick (every 10 ms) does. The first picture of a live stream shows as
// soon as it is decoded. Sound plays on the default output device at the player's volume; without
// one, playback goes on silently.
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

    // Decoded pictures on their way to the surface or waiting to be due. Bounds memory at 1080p to a few
    // tens of MB, and makes the worker wait for the main thread rather than race ahead of it.
    static constexpr int kMaxPicturesWaiting = 6;

    // Counters for tests, benchmarks and diagnostics.
    struct Stats {
        std::uint64_t picturesDecoded = 0;
        std::uint64_t videoPacketsDecoded = 0; // handed to the decoder and done with, configuration included
        int picturesWaiting = 0; // decoded, not yet shown or dropped
        std::uint64_t audioFramesDecoded = 0;
        std::uint64_t picturesShown = 0;
        // Decoded and never shown: stale in a catch-up, or more pictures than the stage has frames.
        std::uint64_t picturesSkipped = 0;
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
    void stageFrame(int frameIntervalMs) override;

    struct Core;
    std::unique_ptr<Core> m_core;
};

} // namespace av
