/*
 * Packs a steady-clock time into an SEI NAL unit and reads it back from the side data of a decoded
 * frame. captureStampNal() and captureStampOf() rely on the same layout, 16 identifying bytes and
 * then 8 big-endian stamp bytes, so they must change together.
 */
#include "av/detail/CaptureStamp.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace av::detail {

namespace {

constexpr std::uint8_t kUuid[16] = {
    'z', 'e', 'n', 'd', 'r', 'a', '-', 'c', 'a', 'p', 't', 'u', 'r', 'e', 'u', 's'};
constexpr std::uint8_t kSeiNalType = 6;
constexpr std::uint8_t kUserDataUnregistered = 5;
constexpr std::size_t kStampBytes = 8;

} // namespace

std::int64_t monotonicNowUs()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

std::vector<std::uint8_t> captureStampNal(std::int64_t monotonicUs)
{
    // The size byte covers the identifier and the stamp, 16 + 8 = 24, but not the trailing bits.
    std::vector<std::uint8_t> payload {kUserDataUnregistered, sizeof kUuid + kStampBytes};
    payload.insert(payload.end(), std::begin(kUuid), std::end(kUuid));
    for (int shift = 56; shift >= 0; shift -= 8)
        payload.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(monotonicUs) >> shift));
    payload.push_back(0x80); // rbsp trailing bits

    // Two zero bytes may not be followed by 0-3 inside a NAL unit: an emulation prevention byte goes
    // between.
    std::vector<std::uint8_t> nal {kSeiNalType};
    int zeros = 0;
    for (const std::uint8_t byte : payload) {
        // A stamp of 0x0102 starts with six zero bytes and is written as 00 00 03 00 00 03 00 00
        // 03 01 02.
        if (zeros == 2 && byte <= 3) {
            nal.push_back(3);
            zeros = 0;
        }
        nal.push_back(byte);
        zeros = byte == 0 ? zeros + 1 : 0;
    }
    return nal;
}

std::optional<std::int64_t> captureStampOf(const AVFrame* frame)
{
    for (int i = 0; i < frame->nb_side_data; ++i) {
        const AVFrameSideData* data = frame->side_data[i];
        // The size is compared first, so the identifier check cannot read past shorter data.
        if (data->type != AV_FRAME_DATA_SEI_UNREGISTERED || data->size != sizeof kUuid + kStampBytes
            || !std::equal(std::begin(kUuid), std::end(kUuid), data->data))
            continue;
        std::uint64_t stamp = 0;
        for (std::size_t b = sizeof kUuid; b < data->size; ++b)
            stamp = stamp << 8 | data->data[b];
        return static_cast<std::int64_t>(stamp);
    }
    return std::nullopt;
}

} // namespace av::detail
