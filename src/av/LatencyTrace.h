#pragma once

// A log of the pictures the players present, for measuring glass-to-glass latency (the client's
// --trace-latency=FILE). One line per picture: when it was handed to its surface (the stage paints it
// within the frame), its presentation timestamp, and the capture time its publisher stamped on it, or
// "-" without one. Times in µs are the steady clock (CLOCK_MONOTONIC), which every process of one
// machine shares; the timestamp is the stream's own, in ms. Lines are written whole as they come, so
// that a process ended by a signal leaves a complete log. Main thread only.

#include <cstdint>
#include <optional>
#include <string>

namespace av {

class LatencyTrace {
public:
    // Starts the log in `path`, replacing what was there; false when it cannot be written.
    static bool start(const std::string& path);
    // A picture was presented now; nothing when no log was started.
    static void picture(std::optional<std::int64_t> stampUs, std::int64_t ptsMs);
};

} // namespace av
