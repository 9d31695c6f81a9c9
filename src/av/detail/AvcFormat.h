#pragma once

// H.264 in the two framings: x264 emits Annex B (start codes), FLV carries the decoder configuration
// record (avcC) and NAL units each prefixed by a 4-byte big-endian length.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace av::detail {

// The NAL units of an Annex B stream, without their start codes.
std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream);
// The same units, each after a 4-byte length.
std::vector<std::uint8_t> annexBToLengthPrefixed(std::span<const std::uint8_t> stream);
// The avcC record for the first SPS and PPS of an Annex B header; nothing without both.
std::optional<std::vector<std::uint8_t>> avcConfigFromAnnexB(std::span<const std::uint8_t> headers);

} // namespace av::detail
