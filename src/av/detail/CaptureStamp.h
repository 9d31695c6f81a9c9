#pragma once

// The capture time a publisher may stamp on each picture, so that glass-to-glass latency can be measured
// inside the programs: an H.264 SEI message of user data unregistered (payload type 5) under our own
// UUID, which decoders pass over and libavcodec hands out as frame side data. The time is the steady
// clock (CLOCK_MONOTONIC, shared by the processes of one machine) in µs, 8 bytes big-endian.

#include "av/detail/FfmpegPtr.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace av::detail {

// The clock of the stamps, in µs.
std::int64_t monotonicNowUs();
// The SEI NAL unit carrying `monotonicUs`, without a length prefix or start code.
std::vector<std::uint8_t> captureStampNal(std::int64_t monotonicUs);
// The stamp a decoded picture carries, if it has ours.
std::optional<std::int64_t> captureStampOf(const AVFrame* frame);

} // namespace av::detail
