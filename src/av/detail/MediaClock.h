#pragma once

// The playback position of a paced stream: media time in ms that advances with the wall clock while
// running and stands still while stopped. Audio corrects it (sync) so that the audio is the clock.
// Not thread-safe: the player uses it under its lock.

#include <cstdint>

namespace av::detail {

// Sound heard this far from the clock moves the clock.
inline constexpr std::int64_t kAudioSyncMs = 30;

class MediaClock {
public:
    bool isRunning() const { return m_running; }

    std::int64_t position(std::int64_t wallMs) const
    {
        return m_running ? m_position + (wallMs - m_wallAnchor) : m_position;
    }
    void start(std::int64_t wallMs)
    {
        if (!m_running) {
            m_wallAnchor = wallMs;
            m_running = true;
        }
    }
    void stop(std::int64_t wallMs)
    {
        m_position = position(wallMs);
        m_running = false;
    }
    // Moves the position, running or not.
    void set(std::int64_t positionMs, std::int64_t wallMs)
    {
        m_position = positionMs;
        m_wallAnchor = wallMs;
    }

private:
    bool m_running = false;
    std::int64_t m_position = 0;
    std::int64_t m_wallAnchor = 0;
};

} // namespace av::detail
