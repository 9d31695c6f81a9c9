/*
 * Queues timestamped chunks of interleaved samples under one mutex and hands them out as a
 * continuous run of frames. write() appends at the back and evicts from the front, while read()
 * consumes from the front through each chunk's offset. m_samples holds the unread samples of the
 * whole queue, so it has to change together with the chunks and offsets. clear() sets the epoch
 * that later writes must match.
 */
#include "av/detail/AudioRing.h"

#include <algorithm>
#include <cstring>

namespace av::detail {

AudioRing::AudioRing(int sampleRate, int channels, int capacityMs)
    : m_rate(sampleRate)
    , m_channels(channels)
    , m_capacityFrames(static_cast<std::size_t>(sampleRate) * static_cast<std::size_t>(capacityMs) / 1000)
{ }

void AudioRing::write(std::vector<std::int16_t> samples, std::int64_t ptsMs, std::uint64_t epoch)
{
    std::lock_guard lock(m_mutex);
    if (epoch != m_epoch || samples.empty())
        return;
    m_samples += samples.size();
    m_chunks.push_back(Chunk {ptsMs, std::move(samples)});
    // The newest chunk stays even when it alone exceeds the capacity. A partly read front chunk
    // counts only for its unread rest: 960 samples at offset 200 take 760 off m_samples.
    while (framesLocked() > m_capacityFrames && m_chunks.size() > 1) {
        m_samples -= m_chunks.front().samples.size() - m_chunks.front().offset;
        m_chunks.pop_front();
    }
}

std::size_t AudioRing::read(std::int16_t* out, std::size_t frames)
{
    std::lock_guard lock(m_mutex);
    std::size_t wanted = frames * static_cast<std::size_t>(m_channels);
    std::size_t copied = 0;
    while (wanted > 0 && !m_chunks.empty()) {
        Chunk& chunk = m_chunks.front();
        const std::size_t n = std::min(wanted, chunk.samples.size() - chunk.offset);
        std::memcpy(out + copied, chunk.samples.data() + chunk.offset, n * sizeof(std::int16_t));
        chunk.offset += n;
        copied += n;
        wanted -= n;
        m_samples -= n;
        if (chunk.offset == chunk.samples.size())
            m_chunks.pop_front();
    }
    return copied / static_cast<std::size_t>(m_channels);
}

void AudioRing::clear(std::uint64_t epoch)
{
    std::lock_guard lock(m_mutex);
    m_chunks.clear();
    m_samples = 0;
    m_epoch = epoch;
}

std::int64_t AudioRing::bufferedMs() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<std::int64_t>(framesLocked()) * 1000 / m_rate;
}

std::int64_t AudioRing::readPositionMs() const
{
    std::lock_guard lock(m_mutex);
    if (m_chunks.empty())
        return -1;
    const Chunk& chunk = m_chunks.front();
    // At 48000 Hz stereo an offset of 960 samples is 480 frames, which puts the position at ptsMs
    // + 10.
    const auto framesRead = static_cast<std::int64_t>(chunk.offset / static_cast<std::size_t>(m_channels));
    return chunk.ptsMs + framesRead * 1000 / m_rate;
}

} // namespace av::detail
