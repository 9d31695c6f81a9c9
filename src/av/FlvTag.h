#pragma once

// Reading and writing the bodies of FLV audio and video tags, which are also the payloads of RTMP
// audio and video messages. Parsing checks only the header fields it reads and that the body is long
// enough for them; the codec payload itself is left to the decoder. Views point into the given body.

#include <cstdint>
#include <span>
#include <variant>
#include <vector>

namespace av {

enum class VideoCodec : std::uint8_t {
    SorensonH263 = 2,
    ScreenVideo = 3,
    Vp6 = 4,
    Vp6Alpha = 5,
    ScreenVideo2 = 6,
    Avc = 7,
};

enum class VideoPacketKind {
    Frame, // coded picture data
    Config, // AVC sequence header: the decoder configuration record
    EndOfSequence,
    Command, // video info / command frame: nothing to decode
};

struct VideoTag {
    VideoCodec codec = VideoCodec::Avc;
    VideoPacketKind kind = VideoPacketKind::Frame;
    bool keyframe = false;
    // AVC only: presentation minus decoding time, in ms.
    std::int32_t compositionTimeMs = 0;
    // VP6 only: the byte that tells the decoder how many pixels to crop.
    std::uint8_t vp6Adjustment = 0;
    std::span<const std::uint8_t> data;
};

enum class SoundFormat : std::uint8_t {
    PcmNativeEndian = 0,
    Adpcm = 1,
    Mp3 = 2,
    PcmLittleEndian = 3,
    Nellymoser16kMono = 4,
    Nellymoser8kMono = 5,
    Nellymoser = 6,
    G711ALaw = 7,
    G711MuLaw = 8,
    Aac = 10,
    Speex = 11,
    Mp38k = 14,
};

struct AudioTag {
    SoundFormat format = SoundFormat::Aac;
    // AAC only: the AudioSpecificConfig rather than a frame.
    bool config = false;
    // From the header flags (and the format, for those with a fixed rate). For AAC the decoder
    // configuration decides instead.
    int sampleRate = 0;
    int bitsPerSample = 16;
    int channels = 1;
    std::span<const std::uint8_t> data;
};

// The reason a body was rejected, for the log.
struct TagError {
    const char* reason;
};

std::variant<VideoTag, TagError> parseVideoTag(std::span<const std::uint8_t> body);
std::variant<AudioTag, TagError> parseAudioTag(std::span<const std::uint8_t> body);

// Bodies as the publisher sends them.
std::vector<std::uint8_t> avcTag(
    VideoPacketKind kind, bool keyframe, std::int32_t compositionTimeMs, std::span<const std::uint8_t> data);
// AAC: SoundFormat byte 0xAF (the header fields are fixed for AAC), then the packet type.
std::vector<std::uint8_t> aacTag(bool config, std::span<const std::uint8_t> data);

} // namespace av
