/*
 * Converts between FLV tag bodies and tag structs. Both parsers split the first byte into bit
 * fields, check the codec or format, consume the extra header bytes that some codecs carry, and
 * return the remainder as a view, so the caller must keep the body alive while it uses the tag.
 * The two writers build the AVC and AAC forms of the same layout in a vector of their own.
 */
#include "av/FlvTag.h"

#include <algorithm>

namespace av {

namespace {

constexpr int kVideoInfoFrame = 5;

// The accepted range matches the VideoCodec enumerators, which keeps the cast in parseVideoTag()
// to named values.
bool knownVideoCodec(int id)
{
    return id >= 2 && id <= 7;
}

// The gaps at 9, 12, 13 and 15 have no SoundFormat enumerator, so they are rejected before the
// cast.
bool knownSoundFormat(int id)
{
    return (id >= 0 && id <= 8) || id == 10 || id == 11 || id == 14;
}

// Returns 0 for formats whose rate is taken from the header flags.
int fixedRate(SoundFormat format)
{
    switch (format) {
    case SoundFormat::Nellymoser16kMono:
    case SoundFormat::Speex:
        return 16000;
    case SoundFormat::Nellymoser8kMono:
    case SoundFormat::G711ALaw:
    case SoundFormat::G711MuLaw:
    case SoundFormat::Mp38k:
        return 8000;
    default:
        return 0;
    }
}

} // namespace

std::variant<VideoTag, TagError> parseVideoTag(std::span<const std::uint8_t> body)
{
    if (body.empty())
        return TagError {"empty video body"};
    // The high four bits are the frame type and the low four the codec: 0x17 gives frame type 1
    // and codec 7, an AVC keyframe.
    const int frameType = body[0] >> 4;
    const int codecId = body[0] & 0x0f;
    if (!knownVideoCodec(codecId))
        return TagError {"unknown video codec id"};

    VideoTag tag;
    tag.codec = static_cast<VideoCodec>(codecId);
    tag.keyframe = frameType == 1 || frameType == 4;
    // Returns ahead of the codec headers and the empty-data check, so a command tag has empty data
    // even if bytes follow.
    if (frameType == kVideoInfoFrame) {
        tag.kind = VideoPacketKind::Command;
        return tag;
    }
    std::span<const std::uint8_t> rest = body.subspan(1);
    switch (tag.codec) {
    case VideoCodec::Avc: {
        // One byte of packet type and three of composition time; the reads below rely on this
        // check.
        if (rest.size() < 4)
            return TagError {"short AVC header"};
        const int packetType = rest[0];
        if (packetType > 2)
            return TagError {"unknown AVC packet type"};
        tag.kind = packetType == 0 ? VideoPacketKind::Config
            : packetType == 1      ? VideoPacketKind::Frame
                                   : VideoPacketKind::EndOfSequence;
        // Signed 24-bit: B-frames may be shown before they are decoded.
        std::uint32_t cts = (std::uint32_t(rest[1]) << 16) | (std::uint32_t(rest[2]) << 8) | rest[3];
        // Bit 23 is the sign and is copied into the top byte: 0xFFFFD8 becomes 0xFFFFFFD8, which
        // is -40 ms.
        if (cts & 0x800000)
            cts |= 0xff000000u;
        tag.compositionTimeMs = static_cast<std::int32_t>(cts);
        rest = rest.subspan(4);
        break;
    }
    case VideoCodec::Vp6:
    case VideoCodec::Vp6Alpha:
        if (rest.empty())
            return TagError {"short VP6 header"};
        tag.vp6Adjustment = rest[0];
        rest = rest.subspan(1);
        break;
    default:
        break;
    }
    // Only an end-of-sequence packet may come without data.
    if (tag.kind != VideoPacketKind::EndOfSequence && rest.empty())
        return TagError {"video body without data"};
    tag.data = rest;
    return tag;
}

std::variant<AudioTag, TagError> parseAudioTag(std::span<const std::uint8_t> body)
{
    if (body.empty())
        return TagError {"empty audio body"};
    const int formatId = body[0] >> 4;
    if (!knownSoundFormat(formatId))
        return TagError {"unsupported sound format"};
    static constexpr int kRates[] = {5512, 11025, 22050, 44100};

    AudioTag tag;
    tag.format = static_cast<SoundFormat>(formatId);
    // Bits 2 and 3 index the table: 0xAF gives index 3, 44100 Hz.
    tag.sampleRate = kRates[(body[0] >> 2) & 3];
    // The format's own rate overrides the flags: Speex with first byte 0xB2 has index 0, 5512 Hz,
    // but is reported as 16000.
    if (const int rate = fixedRate(tag.format))
        tag.sampleRate = rate;
    tag.bitsPerSample = (body[0] & 2) ? 16 : 8;
    tag.channels = (body[0] & 1) ? 2 : 1;
    std::span<const std::uint8_t> rest = body.subspan(1);
    if (tag.format == SoundFormat::Aac) {
        if (rest.empty())
            return TagError {"short AAC header"};
        if (rest[0] > 1)
            return TagError {"unknown AAC packet type"};
        tag.config = rest[0] == 0;
        rest = rest.subspan(1);
    }
    if (rest.empty())
        return TagError {"audio body without data"};
    tag.data = rest;
    return tag;
}

std::vector<std::uint8_t> avcTag(
    VideoPacketKind kind, bool keyframe, std::int32_t compositionTimeMs, std::span<const std::uint8_t> data)
{
    // Any kind other than Config or Frame is written as packet type 2, end of sequence.
    const std::uint8_t packetType = kind == VideoPacketKind::Config ? 0
        : kind == VideoPacketKind::Frame                            ? 1
                                                                    : 2;
    // Unsigned, so that the shifts below cut out plain bytes: -40 is written as FF FF D8, which
    // parseVideoTag() turns back into -40. Only 24 bits are kept, so the value must lie between
    // -8388608 and 8388607.
    const auto cts = static_cast<std::uint32_t>(compositionTimeMs);
    // Sized up front and then written: GCC 12 at -O3 reports a false array-bounds error on inserting
    // after a braced-init vector.
    std::vector<std::uint8_t> body(5 + data.size());
    // Gives 0x17 for a keyframe and 0x27 for any other frame.
    body[0] = static_cast<std::uint8_t>(((keyframe ? 1 : 2) << 4) | static_cast<int>(VideoCodec::Avc));
    body[1] = packetType;
    body[2] = static_cast<std::uint8_t>(cts >> 16);
    body[3] = static_cast<std::uint8_t>(cts >> 8);
    body[4] = static_cast<std::uint8_t>(cts);
    std::copy(data.begin(), data.end(), body.begin() + 5);
    return body;
}

std::vector<std::uint8_t> aacTag(bool config, std::span<const std::uint8_t> data)
{
    std::vector<std::uint8_t> body(2 + data.size());
    // parseAudioTag() reads this as AAC, 44100 Hz, 16 bits, two channels.
    body[0] = 0xaf;
    body[1] = config ? 0 : 1;
    std::copy(data.begin(), data.end(), body.begin() + 2);
    return body;
}

} // namespace av
