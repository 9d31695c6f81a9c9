#pragma once

// Decoded sound on its way from a decode worker to the sound device: interleaved 16-bit samples with
// the media time of each chunk. Thread-safe: the worker writes, the audio output reads. Holds at most
// `capacityMs`; writing beyond drops the oldest sound, which keeps a live stream from drifting behind.
// A chunk written for an older epoch (before a flush) is ignored.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

namespace av::detail {

class AudioRing {
public:
    AudioRing(int sampleRate, int channels, int capacityMs);

    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }

    void write(std::vector<std::int16_t> samples, std::int64_t ptsMs, std::uint64_t epoch);
    // Copies up to `frames` frames into `out`; returns how many it had.
    std::size_t read(std::int16_t* out, std::size_t frames);
    // Drops everything and accepts only chunks of `epoch` from now on.
    void clear(std::uint64_t epoch);

    std::int64_t bufferedMs() const;
    // Media time of the next sample read, or -1 when empty.
    std::int64_t readPositionMs() const;

private:
    struct Chunk {
        std::int64_t ptsMs;
        std::vector<std::int16_t> samples;
        std::size_t offset = 0; // samples already read
    };
    std::size_t framesLocked() const { return m_samples / static_cast<std::size_t>(m_channels); }

    const int m_rate;
    const int m_channels;
    mutable std::mutex m_mutex;
    std::deque<Chunk> m_chunks;
    std::size_t m_samples = 0;
    std::size_t m_capacityFrames;
    std::uint64_t m_epoch = 0;
};

} // namespace av::detail
