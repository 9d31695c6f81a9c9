#pragma once

// A log of the pictures the players present, for measuring glass-to-glass latency and where it goes
// (the client's --trace-latency=FILE). One line per picture:
//   shown_us pts_ms stamp_us painted_us arrived_us decoding_us decoded_us scaled_us taken_us
// shown: handed to its surface; pts: the stream's own timestamp in ms; stamp: the capture time its
// publisher stamped on it; painted: the surface painted it into the window (the flush follows at once);
// arrived: its packet reached the player on the main thread; decoding: the worker handed the packet to
// the decoder; decoded: the decoder gave the picture out; scaled: scaled and handed back to the main
// thread; taken: the main thread took it from the hand-off. "-" where a time is not known (no stamp, a
// picture never painted, one the decoder gave out at the end of the stream). Times in µs are the
// steady clock (CLOCK_MONOTONIC), which every process of one machine shares. A line is written whole
// once its picture was painted or replaced, so that a process ended by a signal leaves a complete log.
// Main thread only; the painted time is that of the next paint of any video surface, which is exact
// while one surface shows a player.

#include <cstdint>
#include <optional>
#include <string>

namespace av {

// When one picture passed each step on its way through the player, in µs of the steady clock; 0 where
// not known.
struct PictureTimes {
    std::int64_t arrivedUs = 0;
    std::int64_t decodingUs = 0;
    std::int64_t decodedUs = 0;
    std::int64_t scaledUs = 0;
    std::int64_t takenUs = 0;
};

class LatencyTrace {
public:
    // Starts the log in `path`, replacing what was there; false when it cannot be written.
    static bool start(const std::string& path);
    // A picture was presented now; nothing when no log was started.
    static void picture(std::optional<std::int64_t> stampUs, std::int64_t ptsMs, const PictureTimes& times);
    // A video surface painted now.
    static void painted();
};

} // namespace av
