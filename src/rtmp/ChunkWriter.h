#pragma once

#include "rtmp/Bytes.h"
#include "rtmp/Message.h"

#include <cstdint>
#include <vector>

namespace rtmp {

// The header fields of an outgoing message, without its payload (which the writer reads
// from a view, so a shared media buffer is chunked without a copy first).
struct MessageHeader {
    MessageType type = MessageType::Audio;
    uint32_t chunkStreamId = ChunkStream::Command;
    uint32_t streamId = 0;
    uint32_t timestamp = 0;
};

// A message encoded into chunks once, to be queued to many sessions (Session::sendEncoded).
// The chunks start with a full (type 0) header and continue with type 3 headers, so they
// are valid whatever a receiving session sent before on that chunk stream; they are valid
// only for a session whose outgoing chunk size is `chunkSize`.
struct EncodedMessage {
    SharedBytes bytes;
    MessageHeader header;
    uint32_t length = 0; // payload length
    uint32_t chunkSize = 0;
};

// Splits outgoing messages into chunks with the smallest header each chunk allows, by
// remembering the last header sent on every chunk stream: type 0 for a new chunk stream,
// a new message stream id or a timestamp that goes back; type 1 when length or type
// change; type 2 when only the timestamp delta changes; type 3 otherwise. Timestamps and
// deltas of 0xFFFFFF or more go in an extended field, which is repeated on type 3 chunks
// as most peers expect.
class ChunkWriter {
public:
    // The outgoing chunk size. Send the Set Chunk Size message carrying the new size
    // before calling this (the session does both).
    void setChunkSize(uint32_t size);
    uint32_t chunkSize() const { return m_chunkSize; }

    // Appends the chunks of one message to `out`. Precondition: payload.size() is at most
    // MaxMessageLength.
    void write(const MessageHeader& header, ByteView payload, Bytes& out);

    // Records that `encoded` was sent on this writer's chunk stream, so that the next
    // message there is compressed against it. Returns false, recording nothing, when it
    // was encoded for another chunk size.
    bool noteSent(const EncodedMessage& encoded);

    // Encodes one message standalone (see EncodedMessage).
    static EncodedMessage encodeShared(const MessageHeader& header, ByteView payload, uint32_t chunkSize);

private:
    struct StreamState {
        uint32_t id = 0;
        uint32_t timestamp = 0;
        uint32_t delta = 0;
        uint32_t length = 0;
        uint32_t streamId = 0;
        MessageType type = MessageType::Audio;
        bool started = false;
        // Whether a type 3 header may start the next message: not right after a type 0,
        // because peers disagree on what delta a type 3 repeats after one.
        bool deltaKnown = false;
    };

    StreamState* findStream(uint32_t id);

    uint32_t m_chunkSize = DefaultChunkSize;
    std::vector<StreamState> m_streams;
};

} // namespace rtmp
