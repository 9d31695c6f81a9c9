/*
 * Sorts FLV tag bodies into configurations, keyframes and the rest by looking at no more than
 * their first two bytes, and caches the chunked encodings of a frame. The kind is worked out once,
 * when a MediaFrame is built, and only read afterwards. What still changes later is the list of
 * encodings, which encoded() searches and extends under the frame's lock.
 */
#include "server/MediaFrame.h"

#include "rtmp/Session.h"

namespace server {

namespace {

constexpr uint8_t CodecAvc = 7;
constexpr uint8_t CodecHevc = 12; // the widespread pre-standard HEVC-in-FLV id
constexpr uint8_t FrameTypeKey = 1;
constexpr uint8_t SoundAac = 10;
constexpr uint8_t SoundExHeader = 9;
constexpr uint8_t PacketSequenceStart = 0;

FrameKind classifyVideo(rtmp::ByteView payload)
{
    if (payload.empty())
        return FrameKind::Video;
    const uint8_t first = payload[0];
    // Enhanced RTMP: the top bit marks an extended header, the low nibble is the packet type.
    if (first & 0x80) {
        if ((first & 0x0f) == PacketSequenceStart)
            return FrameKind::VideoConfig;
        // The mask drops the extended-header bit from the high nibble: 0x91 gives (0x91 >> 4) &
        // 0x07 = 1, a keyframe, while 0x90 has already returned as a configuration.
        return ((first >> 4) & 0x07) == FrameTypeKey ? FrameKind::VideoKey : FrameKind::Video;
    }
    const uint8_t codec = first & 0x0f;
    // The second byte decides before the frame type does, because a configuration is itself marked
    // as a keyframe: 0x17 0x00 is VideoConfig, 0x17 0x01 is VideoKey and 0x27 0x01 is Video.
    if ((codec == CodecAvc || codec == CodecHevc) && payload.size() > 1 && payload[1] == PacketSequenceStart)
        return FrameKind::VideoConfig;
    return (first >> 4) == FrameTypeKey ? FrameKind::VideoKey : FrameKind::Video;
}

FrameKind classifyAudio(rtmp::ByteView payload)
{
    if (payload.empty())
        return FrameKind::Audio;
    const uint8_t format = payload[0] >> 4;
    if (format == SoundAac && payload.size() > 1 && payload[1] == PacketSequenceStart)
        return FrameKind::AudioConfig;
    if (format == SoundExHeader && (payload[0] & 0x0f) == PacketSequenceStart)
        return FrameKind::AudioConfig;
    return FrameKind::Audio;
}

} // namespace

FrameKind classifyFrame(rtmp::MessageType type, rtmp::ByteView payload)
{
    return type == rtmp::MessageType::Video ? classifyVideo(payload) : classifyAudio(payload);
}

// m_kind is declared before m_payload, so the payload is classified before it is moved from;
// swapping the two members would dereference an emptied pointer.
MediaFrame::MediaFrame(rtmp::MessageType type, uint32_t timestamp, rtmp::SharedBytes payload)
    : m_type(type)
    , m_timestamp(timestamp)
    , m_kind(classifyFrame(type, *payload))
    , m_payload(std::move(payload))
{ }

const rtmp::EncodedMessage* MediaFrame::encoded(
    uint32_t streamId, uint32_t timestamp, uint32_t chunkSize) const
{
    const std::lock_guard lock(m_encodingsLock);
    for (const rtmp::EncodedMessage& encoding : m_encodings) {
        if (encoding.header.streamId == streamId && encoding.header.timestamp == timestamp
            && encoding.chunkSize == chunkSize)
            return &encoding;
    }
    if (m_encodings.size() >= MaxEncodings)
        return nullptr;
    m_encodings.push_back(rtmp::Session::encodeShared(m_type, streamId, timestamp, *m_payload, chunkSize));
    return &m_encodings.back();
}

} // namespace server
