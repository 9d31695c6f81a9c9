#pragma once

#include "rtmp/ChunkWriter.h"
#include "rtmp/Message.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

namespace server {

// What a relay needs to know of an FLV tag body: decoder configurations are kept for
// late joiners, a keyframe starts a new group of pictures.
enum class FrameKind { VideoConfig, VideoKey, Video, AudioConfig, Audio };

FrameKind classifyFrame(rtmp::MessageType type, rtmp::ByteView payload);

// One audio or video message of a published stream, as the relay keeps and fans it out.
//
// Players that got the same stream id from createStream and whose timestamps are shifted by
// the same amount (they joined during the same group of pictures) receive byte-identical
// messages: the first of them encodes the message into chunks, the others queue that same
// buffer. Encodings are made on demand and kept with the frame, a few at most.
//
// The relay's threads share a frame: everything but encoded() is fixed at construction, and
// encoded() takes the frame's own lock, which a thread meets once per variant of a frame
// (StreamShard asks for each variant once), never once per player.
class MediaFrame {
public:
    MediaFrame(rtmp::MessageType type, uint32_t timestamp, rtmp::SharedBytes payload);

    rtmp::MessageType type() const { return m_type; }
    uint32_t timestamp() const { return m_timestamp; }
    FrameKind kind() const { return m_kind; }
    const rtmp::SharedBytes& payload() const { return m_payload; }
    bool isVideo() const { return m_type == rtmp::MessageType::Video; }

    // The message encoded for a player stream `streamId` at `timestamp` with chunk size
    // `chunkSize`; null when this frame already holds its maximum number of encodings
    // (the caller then sends it the ordinary way). The encoding lives as long as the frame.
    const rtmp::EncodedMessage* encoded(uint32_t streamId, uint32_t timestamp, uint32_t chunkSize) const;

    static constexpr size_t MaxEncodings = 16;

private:
    rtmp::MessageType m_type;
    uint32_t m_timestamp;
    FrameKind m_kind;
    rtmp::SharedBytes m_payload;
    mutable std::mutex m_encodingsLock;
    // A deque: an encoding handed out stays where it is while others are added.
    mutable std::deque<rtmp::EncodedMessage> m_encodings;
};

using FramePtr = std::shared_ptr<const MediaFrame>;

} // namespace server
