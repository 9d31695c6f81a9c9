#pragma once

#include "rtmp/Bytes.h"

#include <cstdint>

namespace rtmp {

// RTMP message type ids.
enum class MessageType : uint8_t {
    SetChunkSize = 1,
    Abort = 2,
    Acknowledgement = 3,
    UserControl = 4,
    WindowAckSize = 5,
    SetPeerBandwidth = 6,
    Audio = 8,
    Video = 9,
    DataAmf3 = 15,
    SharedObjectAmf3 = 16,
    CommandAmf3 = 17,
    DataAmf0 = 18,
    SharedObjectAmf0 = 19,
    CommandAmf0 = 20,
    Aggregate = 22,
};

// Events of the user control message (type 4).
enum class UserControlEvent : uint16_t {
    StreamBegin = 0,
    StreamEof = 1,
    StreamDry = 2,
    SetBufferLength = 3,
    StreamIsRecorded = 4,
    PingRequest = 6,
    PingResponse = 7,
};

// The chunk streams this core sends on. Protocol control must use 2; the others are a
// convention shared by the session and by encodeShared() so that a shared buffer lands
// on the chunk stream the session's own messages of that kind use.
namespace ChunkStream {
inline constexpr uint32_t Control = 2;
inline constexpr uint32_t Command = 3;
inline constexpr uint32_t Audio = 4;
inline constexpr uint32_t Data = 5;
inline constexpr uint32_t Video = 6;
inline constexpr uint32_t StreamCommand = 8;
} // namespace ChunkStream

// The protocol's bounds.
inline constexpr uint32_t MaxMessageLength = 0xFFFFFF; // 24-bit length field
inline constexpr uint32_t MaxChunkSize = 0xFFFFFF; // a chunk never exceeds its message
inline constexpr uint32_t DefaultChunkSize = 128;
inline constexpr uint32_t MinChunkStreamId = 2;
inline constexpr uint32_t MaxChunkStreamId = 65599;

// One whole message, as the chunk layer assembles and sends it.
//
// Timestamps are in milliseconds and wrap modulo 2^32: the reader adds deltas modulo
// 2^32, and the writer treats a timestamp less than 2^31 ahead of the previous one on its
// chunk stream as moving forward (the 31-bit serial arithmetic peers use), anything else
// as going back, which takes a full header.
struct Message {
    MessageType type = MessageType::Audio;
    uint32_t chunkStreamId = ChunkStream::Command;
    uint32_t streamId = 0; // message stream id; 0 is the connection itself
    uint32_t timestamp = 0;
    Bytes payload;
};

} // namespace rtmp
