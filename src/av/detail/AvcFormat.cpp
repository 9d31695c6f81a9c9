/*
 * Cuts an Annex B byte stream into NAL units and repacks them in the length-prefixed framing.
 * splitAnnexB() does the parsing for both converters and returns views into the caller's buffer,
 * so that buffer must outlive them; the converters copy the bytes into vectors of their own.
 */
#include "av/detail/AvcFormat.h"

namespace av::detail {

namespace {

constexpr int kNalSps = 7;
constexpr int kNalPps = 8;

// Appends the low `bytes` bytes of value, highest first: 0x1234 with 2 bytes adds 12 34.
void putBe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i)
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

} // namespace

std::vector<std::span<const std::uint8_t>> splitAnnexB(std::span<const std::uint8_t> stream)
{
    // Positions just after each start code (00 00 01; a leading zero of 00 00 00 01 ends the unit before).
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 2 < stream.size(); ++i) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            starts.push_back(i + 3);
            i += 2;
        }
    }
    std::vector<std::span<const std::uint8_t>> units;
    for (std::size_t n = 0; n < starts.size(); ++n) {
        // In 00 00 01 67 42 00 00 00 01 68 the starts are 3 and 9, so the first end is 6; trimming
        // the zero at index 5 leaves 67 42.
        std::size_t end = n + 1 < starts.size() ? starts[n + 1] - 3 : stream.size();
        while (end > starts[n] && stream[end - 1] == 0)
            --end; // trailing zeros belong to the next start code
        if (end > starts[n])
            units.push_back(stream.subspan(starts[n], end - starts[n]));
    }
    return units;
}

std::vector<std::uint8_t> annexBToLengthPrefixed(std::span<const std::uint8_t> stream)
{
    std::vector<std::uint8_t> out;
    out.reserve(stream.size() + 16);
    for (const auto unit : splitAnnexB(stream)) {
        putBe(out, static_cast<std::uint32_t>(unit.size()), 4);
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> avcConfigFromAnnexB(std::span<const std::uint8_t> headers)
{
    std::span<const std::uint8_t> sps;
    std::span<const std::uint8_t> pps;
    for (const auto unit : splitAnnexB(headers)) {
        // splitAnnexB() drops empty units, so unit[0] exists. The low five bits of the header byte
        // are the type: 0x67 gives 7.
        const int type = unit[0] & 0x1f;
        if (type == kNalSps && sps.empty())
            sps = unit;
        else if (type == kNalPps && pps.empty())
            pps = unit;
    }
    // sps[1] to sps[3] are read below, and each length must fit its 16-bit field.
    if (sps.size() < 4 || pps.empty() || sps.size() > 0xffff || pps.size() > 0xffff)
        return std::nullopt;
    std::vector<std::uint8_t> config {
        1, // configurationVersion
        sps[1], // AVCProfileIndication
        sps[2], // profile_compatibility
        sps[3], // AVCLevelIndication
        0xff, // 6 reserved bits, lengthSizeMinusOne = 3
        0xe1, // 3 reserved bits, one SPS
    };
    putBe(config, static_cast<std::uint32_t>(sps.size()), 2);
    config.insert(config.end(), sps.begin(), sps.end());
    config.push_back(1); // one PPS
    putBe(config, static_cast<std::uint32_t>(pps.size()), 2);
    config.insert(config.end(), pps.begin(), pps.end());
    return config;
}

} // namespace av::detail
