/*
 * Feeds hand-made chunk bytes, and later a ChunkWriter's output, through ChunkReader and compares
 * the messages that come out. readInto() carries the loop that calls the reader; readAll() wraps
 * it with a new reader for input given in one go, while tests that cut the input or change the
 * reader midway keep their own reader and result. Payloads are counting bytes, so lost, doubled or
 * shifted bytes show up in a comparison.
 */
#include "rtmp/ChunkReader.h"

#include "rtmp/ChunkWriter.h"
#include "support/ByteFeeder.h"

#include <gtest/gtest.h>

#include <string>

using rtmp::Bytes;
using rtmp::ChunkReader;
using rtmp::ChunkReaderLimits;
using rtmp::DecodeStatus;
using rtmp::Message;
using rtmp::MessageType;

namespace {

// Messages add up over several readInto() calls on the same result, while `last` holds just the
// status of the latest read.
struct ReadResult {
    std::vector<Message> messages;
    DecodeStatus last = DecodeStatus::InProgress;
};

// Feeds `bytes` to `reader` and collects every message until the input ends or fails.
void readInto(ChunkReader& reader, rtmp::ByteView bytes, ReadResult& result)
{
    // One read() returns at most one message and may leave input behind, so the rest is offered
    // again. The loop relies on read() making progress: InProgress with nothing consumed would
    // repeat forever.
    while (!bytes.empty()) {
        size_t consumed = 0;
        // A new Message for each pass is fine even in the middle of a message, since the
        // unfinished part has to live in the reader: the next piece may come in another call.
        Message message;
        result.last = reader.read(bytes, consumed, message);
        bytes = bytes.subspan(consumed);
        if (result.last == DecodeStatus::Error)
            return;
        if (result.last == DecodeStatus::Done)
            result.messages.push_back(std::move(message));
    }
}

ReadResult readAll(rtmp::ByteView bytes, ChunkReaderLimits limits = {})
{
    ChunkReader reader(limits);
    ReadResult result;
    readInto(reader, bytes, result);
    return result;
}

// Counts up from `first` and wraps after 255: filled(3, 7) is 7, 8, 9.
Bytes filled(size_t count, uint8_t first)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(first + i);
    return bytes;
}

void append(Bytes& to, const Bytes& more)
{
    to.insert(to.end(), more.begin(), more.end());
}

// 200 bytes in chunks of 128: the header, 128 bytes, a type 3 header `continuation` and 72.
Bytes twoChunks(Bytes header, const Bytes& continuation, uint8_t first)
{
    // The header passed in has to declare 200 bytes, or be a type 2 or 3 header that inherits this
    // length, and the reader must be at a chunk size of 128.
    const Bytes payload = filled(200, first);
    Bytes out = std::move(header);
    out.insert(out.end(), payload.begin(), payload.begin() + 128);
    append(out, continuation);
    out.insert(out.end(), payload.begin() + 128, payload.end());
    return out;
}

} // namespace

TEST(ChunkReader, ReadsAFullHeader)
{
    // 03 is format 0 on chunk stream 3, 00 03 E8 is the timestamp 1000, 0 0 5 the length and 14
    // the type. The stream id 1 0 0 0 is low byte first, unlike the other fields.
    const Bytes bytes = {0x03, 0x00, 0x03, 0xE8, 0, 0, 5, 0x14, 1, 0, 0, 0, 'h', 'e', 'l', 'l', 'o'};
    const ReadResult result = readAll(bytes);
    ASSERT_EQ(result.messages.size(), 1u);
    const Message& m = result.messages[0];
    EXPECT_EQ(m.chunkStreamId, 3u);
    EXPECT_EQ(m.timestamp, 1000u);
    EXPECT_EQ(m.type, MessageType::CommandAmf0);
    EXPECT_EQ(m.streamId, 1u); // little-endian
    EXPECT_EQ(m.payload, Bytes({'h', 'e', 'l', 'l', 'o'}));
}

TEST(ChunkReader, AppliesCompressedHeadersAgainstThePreviousOne)
{
    // The top two bits of the first byte give the header type and the rest the chunk stream: 04,
    // 44, 84 and C4 are types 0, 1, 2 and 3, all on stream 4.
    Bytes bytes = twoChunks({0x04, 0, 0, 0, 0, 0, 200, 0x09, 1, 0, 0, 0}, {0xC4}, 0); // type 0, ts 0
    append(bytes, twoChunks({0x84, 0, 0, 33}, {0xC4}, 1)); // type 2, +33
    // C4 appears here in both its roles. With no message open it starts a new one and repeats the
    // last delta, 33 + 33 = 66; after 128 of 200 bytes it merely continues and must not move the
    // time.
    append(bytes, twoChunks({0xC4}, {0xC4}, 2)); // type 3, +33 again
    append(bytes, {0x44, 0, 0, 10, 0, 0, 3, 0x08, 7, 8, 9}); // type 1, +10, audio
    const ReadResult result = readAll(bytes);
    ASSERT_EQ(result.messages.size(), 4u);
    EXPECT_EQ(result.messages[0].timestamp, 0u);
    EXPECT_EQ(result.messages[1].timestamp, 33u);
    EXPECT_EQ(result.messages[2].timestamp, 66u);
    EXPECT_EQ(result.messages[3].timestamp, 76u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(result.messages[i].payload, filled(200, static_cast<uint8_t>(i)));
        EXPECT_EQ(result.messages[i].type, MessageType::Video);
        EXPECT_EQ(result.messages[i].streamId, 1u);
    }
    EXPECT_EQ(result.messages[3].type, MessageType::Audio);
    // A type 1 header has no stream id, so the 1 is inherited from the type 0 header at the start.
    EXPECT_EQ(result.messages[3].streamId, 1u);
    EXPECT_EQ(result.messages[3].payload, Bytes({7, 8, 9}));
}

TEST(ChunkReader, ReadsTwoAndThreeByteChunkStreamIds)
{
    // Low bits of 0 mean one more id byte, counted from 64: 64 + 36 = 100. Low bits of 1 mean two
    // more, low byte first: 64 + 0x50 + 0x01 * 256 = 400.
    Bytes bytes = {0x00, 36, 0, 0, 1, 0, 0, 1, 0x12, 0, 0, 0, 0, 0xAA}; // id 100
    append(bytes, {0x01, 0x50, 0x01, 0, 0, 2, 0, 0, 1, 0x12, 0, 0, 0, 0, 0xBB}); // id 64 + 0x0150 = 400
    append(bytes, {0xC0, 36, 0xCC}); // type 3 on id 100
    const ReadResult result = readAll(bytes);
    ASSERT_EQ(result.messages.size(), 3u);
    EXPECT_EQ(result.messages[0].chunkStreamId, 100u);
    EXPECT_EQ(result.messages[1].chunkStreamId, 400u);
    EXPECT_EQ(result.messages[1].timestamp, 2u);
    EXPECT_EQ(result.messages[2].chunkStreamId, 100u);
    EXPECT_EQ(result.messages[2].timestamp, 2u); // 1 + the repeated field 1
    EXPECT_EQ(result.messages[2].payload, Bytes({0xCC}));
}

TEST(ChunkReader, ExtendedTimestampOnTypeThreeChunksPresentOrAbsent)
{
    // A type 0 header at 0x01000000 (extended), its continuation with and without the
    // repeated extended field, then a type 3 header starting a new message, likewise.
    const Bytes header = {0x06, 0xFF, 0xFF, 0xFF, 0, 0, 200, 0x09, 1, 0, 0, 0, 0x01, 0x00, 0x00, 0x00};
    struct Case {
        const char* name;
        Bytes continuation;
    };
    // Both forms occur among peers, so the reader has to compare the four bytes after a type 3
    // header with the last extended timestamp. In this test the payload there starts with 128, 5
    // or 133, never with 01 00 00 00, so the two cases can be told apart.
    const Case cases[] = {
        {"repeated", {0xC6, 0x01, 0x00, 0x00, 0x00}},
        {"left out", {0xC6}},
    };
    for (const Case& c : cases) {
        Bytes bytes = twoChunks(header, c.continuation, 0);
        Bytes next = {0xC6};
        // Takes over the extended field without its header byte; for "left out" this adds nothing
        // and `next` stays a bare C6.
        append(next, Bytes(c.continuation.begin() + 1, c.continuation.end()));
        append(bytes, twoChunks(next, c.continuation, 5));
        // Cut anywhere: a cut just after a type 3 header leaves the reader unable to tell
        // until more bytes arrive, and what it peeked at may turn out to be payload.
        for (const auto& cut : testsupport::everyCut(bytes.size())) {
            // Each cut needs its own reader, since the earlier one ends with the state of this
            // chunk stream.
            ChunkReader reader;
            ReadResult result;
            testsupport::feedPieces(
                bytes, cut, [&](rtmp::ByteView piece) { readInto(reader, piece, result); });
            ASSERT_EQ(result.messages.size(), 2u) << c.name << " cut at " << cut[0] << ": " << reader.error();
            EXPECT_EQ(result.messages[0].timestamp, 0x01000000u) << c.name;
            EXPECT_EQ(result.messages[0].payload, filled(200, 0)) << c.name;
            // A type 3 header that starts a message right after a type 0 one uses that timestamp
            // as its delta: 0x01000000 twice is 0x02000000.
            EXPECT_EQ(result.messages[1].timestamp, 0x02000000u) << c.name;
            EXPECT_EQ(result.messages[1].payload, filled(200, 5)) << c.name;
        }
    }
}

TEST(ChunkReader, TimestampsWrapAt32Bits)
{
    // The first message is at FFFFFFF0, given in the extended field. Adding 0x20 makes
    // 0x100000010, of which 32 bits keep 0x10.
    Bytes bytes = {0x04, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0x08, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xF0, 0x01};
    append(bytes, {0x84, 0x00, 0x00, 0x20, 0x02}); // +32 past 2^32 - 16
    const ReadResult result = readAll(bytes);
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_EQ(result.messages[0].timestamp, 0xFFFFFFF0u);
    EXPECT_EQ(result.messages[1].timestamp, 0x10u);
}

TEST(ChunkReader, ChunkSizeAndAbort)
{
    // The limits are 1000 bytes for a message, 64 chunk streams and 300 bytes of partial messages.
    // The first message fills the last bound exactly, so the 250-byte one after it fits only if a
    // finished message no longer counts.
    ChunkReader reader({1000, 64, 300}); // an aborted message gives its bytes back
    ASSERT_TRUE(reader.setChunkSize(300));
    ReadResult result;
    Bytes bytes = {0x04, 0, 0, 0, 0, 0x01, 0x2C, 0x09, 1, 0, 0, 0}; // 300 bytes in one chunk
    append(bytes, filled(300, 0));
    readInto(reader, bytes, result);
    ASSERT_EQ(result.messages.size(), 1u);
    EXPECT_EQ(result.messages[0].payload.size(), 300u);

    // A partial message, aborted, then a new full header on the same chunk stream.
    ASSERT_TRUE(reader.setChunkSize(128));
    // Declares 250 bytes but sends one chunk of 128, so 122 are still due when the abort comes.
    Bytes partial = {0x04, 0, 0, 0, 0, 0, 250, 0x09, 1, 0, 0, 0};
    append(partial, filled(128, 0));
    readInto(reader, partial, result);
    EXPECT_EQ(result.messages.size(), 1u);
    reader.abort(4);
    // Without the abort this full header would be refused as a new header in the middle of a
    // message.
    readInto(reader, Bytes({0x04, 0, 0, 9, 0, 0, 1, 0x09, 1, 0, 0, 0, 0x42}), result);
    ASSERT_EQ(result.messages.size(), 2u) << reader.error();
    EXPECT_EQ(result.messages[1].payload, Bytes({0x42}));
    EXPECT_EQ(result.messages[1].timestamp, 9u);

    // A size above the reader's maximum is accepted but lowered to MaxChunkSize. Zero and a value
    // with the top bit set are refused.
    EXPECT_TRUE(reader.setChunkSize(0x7FFFFFFF));
    EXPECT_EQ(reader.chunkSize(), rtmp::MaxChunkSize);
    EXPECT_FALSE(ChunkReader().setChunkSize(0));
    EXPECT_FALSE(ChunkReader().setChunkSize(0x80000000));
}

TEST(ChunkReader, ZeroLengthMessage)
{
    // With no payload to wait for, the first message has to be complete at the end of its header.
    // The 44 after it must be read as the next header and not as payload.
    const ReadResult result =
        readAll(Bytes({0x04, 0, 0, 1, 0, 0, 0, 0x08, 1, 0, 0, 0, 0x44, 0, 0, 1, 0, 0, 1, 0x08, 9}));
    ASSERT_EQ(result.messages.size(), 2u);
    EXPECT_TRUE(result.messages[0].payload.empty());
    EXPECT_EQ(result.messages[1].payload, Bytes({9}));
}

TEST(ChunkReader, RejectsWhatBreaksTheProtocolOrALimit)
{
    Bytes midMessage = {0x04, 0, 0, 0, 0, 0, 200, 0x09, 1, 0, 0, 0};
    append(midMessage, filled(128, 0));
    append(midMessage, {0x84, 0, 0, 1}); // a new header while 72 bytes are still due
    // Each of these messages is complete after its single byte, so the third id breaks the limit
    // of 2 only because finished chunk streams still count.
    Bytes manyStreams;
    for (uint8_t id = 3; id < 6; ++id)
        append(manyStreams, {id, 0, 0, 0, 0, 0, 1, 0x08, 1, 0, 0, 0, 0});
    // The bytes sent come to 3 * 128 = 384, below the bound of 500 used for this row, but the
    // declared lengths come to 600. The bound therefore has to count what a message declares and
    // not what has arrived.
    Bytes manyPartials; // three 200-byte messages begun side by side
    for (uint8_t id = 3; id < 6; ++id) {
        append(manyPartials, {id, 0, 0, 0, 0, 0, 200, 0x09, 1, 0, 0, 0});
        append(manyPartials, filled(128, 0));
    }
    struct Case {
        const char* name;
        Bytes bytes;
        ChunkReaderLimits limits;
        const char* reason;
    };
    // Both rows with a length over the limit carry a header and no payload, so the refusal has to
    // come from the header alone. The limits are, in order, message length, chunk streams and
    // partial bytes; {} takes the defaults.
    const Case cases[] = {
        {"type 1 first", {0x43, 0, 0, 0, 0, 0, 1, 0x08, 0}, {}, "continues without a full header"},
        {"type 3 first", {0xC3, 0}, {}, "continues without a full header"},
        {"new header mid-message", midMessage, {}, "before its 200-byte message was complete"},
        {"message too long", {0x04, 0, 0, 0, 0, 0, 101, 0x09, 1, 0, 0, 0}, {100, 64},
            "exceeds the limit of 100"},
        {"24-bit length past the default", {0x04, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x09, 1, 0, 0, 0}, {},
            "exceeds"},
        {"too many chunk streams", manyStreams, {1000, 2}, "more than 2 chunk streams"},
        {"partial messages over their bound", manyPartials, {1000, 64, 500},
            "partial messages of more than 500 bytes"},
    };
    for (const Case& c : cases) {
        ChunkReader reader(c.limits);
        ReadResult result;
        readInto(reader, c.bytes, result);
        EXPECT_EQ(result.last, DecodeStatus::Error) << c.name;
        EXPECT_NE(reader.error().find(c.reason), std::string::npos) << c.name << ": " << reader.error();
        // Once the framing is lost there is no way to find the next header, so an error is final:
        // even a harmless first header byte gets Error again.
        size_t consumed = 0;
        Message message;
        EXPECT_EQ(reader.read(Bytes {0x04}, consumed, message), DecodeStatus::Error) << "stays failed";
    }
}

TEST(ChunkReader, SameMessagesWhereverTheInputIsCut)
{
    // A writer's output mixing every header form, extended timestamps, ids of one, two
    // and three bytes, a zero-length message and a message longer than a chunk.
    rtmp::ChunkWriter writer;
    writer.setChunkSize(64);
    struct Sent {
        rtmp::MessageHeader header;
        Bytes payload;
    };
    // Ids 100 and 400 need the two- and three-byte forms. With chunks of 64, the 150-byte payloads
    // take three chunks, the 70-byte one continues under an extended timestamp, and the 65-byte
    // one leaves a single byte for its last chunk.
    const std::vector<Sent> sent = {
        {{MessageType::Video, 6, 1, 0}, filled(150, 1)},
        {{MessageType::Video, 6, 1, 40}, filled(150, 2)},
        {{MessageType::Video, 6, 1, 80}, filled(150, 3)},
        {{MessageType::Audio, 4, 1, 0x01000000}, filled(70, 4)},
        {{MessageType::Audio, 4, 1, 0x01000020}, filled(10, 5)},
        {{MessageType::DataAmf0, 100, 1, 5}, {}},
        {{MessageType::Video, 6, 1, 20}, filled(65, 6)}, // backwards: a full header again
        {{MessageType::CommandAmf0, 400, 0, 0}, filled(3, 7)},
    };
    // One writer produces all messages in order, because its shorter headers refer to what it
    // wrote before on the same chunk stream.
    Bytes bytes;
    for (const Sent& s : sent)
        writer.write(s.header, s.payload, bytes);

    for (const auto& cut : testsupport::everyCut(bytes.size())) {
        ChunkReader reader;
        // Nothing in the bytes announces the writer's chunk size, so the reader has to be set to
        // the same 64 before the first piece.
        ASSERT_TRUE(reader.setChunkSize(64));
        ReadResult result;
        testsupport::feedPieces(bytes, cut, [&](rtmp::ByteView piece) { readInto(reader, piece, result); });
        // Checked before the messages, so that a failed read shows the reader's own error and not
        // just a wrong count.
        ASSERT_NE(result.last, DecodeStatus::Error) << reader.error();
        ASSERT_EQ(result.messages.size(), sent.size()) << "cut into " << cut.size();
        for (size_t i = 0; i < sent.size(); ++i) {
            const Message& m = result.messages[i];
            ASSERT_EQ(m.payload, sent[i].payload) << i;
            ASSERT_EQ(m.timestamp, sent[i].header.timestamp) << i;
            ASSERT_EQ(m.type, sent[i].header.type) << i;
            ASSERT_EQ(m.chunkStreamId, sent[i].header.chunkStreamId) << i;
            ASSERT_EQ(m.streamId, sent[i].header.streamId) << i;
        }
    }
}
