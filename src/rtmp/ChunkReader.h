#pragma once

#include "rtmp/Bytes.h"
#include "rtmp/DecodeStatus.h"
#include "rtmp/Message.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtmp {

// Bounds on what the peer may make the reader hold.
struct ChunkReaderLimits {
    uint32_t maxMessageLength = 8 * 1024 * 1024; // at most MaxMessageLength
    uint32_t maxChunkStreams = 64; // chunk streams with state at one time
    // Declared lengths of the messages begun and not yet complete, all chunk streams
    // together: room for the longest message and the small ones interleaved with it.
    uint64_t maxPartialBytes = 2 * 8 * 1024 * 1024;
};

// Reassembles messages from the peer's chunk stream, incrementally: it takes input cut
// anywhere and keeps at most a chunk header's worth of unparsed bytes and one partial
// message per chunk stream between calls.
//
// It understands all four chunk header forms and the extended timestamp. On a type-3
// chunk after a header whose timestamp field was extended, some peers repeat the 4-byte
// extended timestamp and some leave it out; the reader takes the 4 bytes as a timestamp
// when they equal the one last read on that chunk stream and as payload otherwise (so it
// may wait for 4 bytes before it can tell). A type-3 header that starts a new message
// repeats the previous header's timestamp field as its delta, also right after a type 0
// header (where that field was absolute), as ffmpeg and librtmp write it.
//
// It enforces: a message length within limits; a chunk size from 1 to 2^31 - 1; a
// bounded number of chunk streams and of bytes in partial messages; compressed headers (types 1-3) only on a
// chunk stream that had a full header; and no new message header (types 0-2) on a chunk stream whose previous
// message is not complete, since that means the lengths the peer declared and the chunks it sent disagree. It
// does not interpret messages: protocol control messages come out like any other and the session applies them
// (setChunkSize(), abort()).
class ChunkReader {
public:
    explicit ChunkReader(ChunkReaderLimits limits = {});

    // Consumes bytes from `input` until one message is complete (Done: `message` holds it
    // and `consumed` says how much input was used; call again with the rest), or the
    // input is used up (InProgress, consumed == input.size()), or the peer broke the
    // protocol (Error; see error()). After an Error the reader accepts nothing more.
    DecodeStatus read(ByteView input, size_t& consumed, Message& message);

    // The peer's chunk size, from its Set Chunk Size message; applies to the chunks that
    // follow. Returns false (and the reader fails) outside 1 to 0x7FFFFFFF; sizes above
    // MaxChunkSize act as MaxChunkSize.
    bool setChunkSize(uint32_t size);
    uint32_t chunkSize() const { return m_chunkSize; }

    // Drops the partial message of one chunk stream (Abort message).
    void abort(uint32_t chunkStreamId);

    // True while the bytes read so far end inside a chunk header, a chunk or a message:
    // a connection closed now was cut off mid-message.
    bool hasPartialInput() const;

    const std::string& error() const { return m_error; }

private:
    struct StreamState {
        uint32_t id = 0;
        uint32_t timestamp = 0; // of the current or last message
        uint32_t delta = 0; // timestamp field of the last header, reused by type 3
        uint32_t length = 0;
        uint32_t streamId = 0;
        uint32_t extendedField = 0; // last extended timestamp read on this chunk stream
        MessageType type = MessageType::Audio;
        bool extended = false; // the last full or compressed header had an extended field
        bool inMessage = false; // `partial` holds the start of a message
        Bytes partial;
    };

    enum class HeaderStatus { Done, NeedMore, Error };
    static constexpr size_t NoStream = static_cast<size_t>(-1);
    static constexpr size_t MaxHeaderLength = 3 + 11 + 4;

    HeaderStatus parseHeader(ByteView bytes, size_t& used);
    size_t findStream(uint32_t id);
    DecodeStatus fail(std::string reason);
    HeaderStatus failHeader(std::string reason);

    ChunkReaderLimits m_limits;
    uint32_t m_chunkSize = DefaultChunkSize;
    std::vector<StreamState> m_streams;
    size_t m_lastStream = 0; // the stream of the last chunk: most chunks repeat it
    size_t m_current = NoStream; // the stream whose chunk payload is being read
    uint32_t m_chunkRemaining = 0; // payload bytes of that chunk still to come
    uint64_t m_partialBytes = 0; // declared lengths of the messages in progress
    Bytes m_pending; // input held back: a chunk header cut by the end of the
                     // input, or bytes a type 3 header peeked at and gave back
    std::string m_error;
};

} // namespace rtmp
