#include "rtmp/ChunkWriter.h"

#include "rtmp/ChunkReader.h"

#include <gtest/gtest.h>

using rtmp::Bytes;
using rtmp::ChunkWriter;
using rtmp::MessageHeader;
using rtmp::MessageType;

namespace {

Bytes writeOne(ChunkWriter& writer, const MessageHeader& header, const Bytes& payload)
{
    Bytes out;
    writer.write(header, payload, out);
    return out;
}

} // namespace

TEST(ChunkWriter, PicksTheSmallestHeaderEachMessageAllows)
{
    ChunkWriter writer;
    const Bytes payload = {1, 2, 3};
    // First message on the chunk stream: type 0.
    EXPECT_EQ(writeOne(writer, {MessageType::Audio, 4, 1, 10}, payload),
        Bytes({0x04, 0, 0, 10, 0, 0, 3, 0x08, 1, 0, 0, 0, 1, 2, 3}));
    // Only the time moves: type 2 (never type 3 right after a type 0).
    EXPECT_EQ(writeOne(writer, {MessageType::Audio, 4, 1, 30}, payload), Bytes({0x84, 0, 0, 20, 1, 2, 3}));
    // Same delta, length and type: type 3.
    EXPECT_EQ(writeOne(writer, {MessageType::Audio, 4, 1, 50}, payload), Bytes({0xC4, 1, 2, 3}));
    // Length or type changes: type 1.
    EXPECT_EQ(writeOne(writer, {MessageType::Video, 4, 1, 50}, payload),
        Bytes({0x44, 0, 0, 0, 0, 0, 3, 0x09, 1, 2, 3}));
    // Another message stream, or time going back: type 0.
    EXPECT_EQ(writeOne(writer, {MessageType::Video, 4, 2, 60}, payload)[0], 0x04);
    EXPECT_EQ(writeOne(writer, {MessageType::Video, 4, 2, 59}, payload)[0], 0x04);
}

TEST(ChunkWriter, SplitsIntoChunksAndRepeatsTheExtendedTimestamp)
{
    ChunkWriter writer;
    writer.setChunkSize(2);
    const Bytes out = writeOne(writer, {MessageType::Video, 6, 1, 0x12345678}, {1, 2, 3, 4, 5});
    const Bytes expected = {0x06, 0xFF, 0xFF, 0xFF, 0, 0, 5, 0x09, 1, 0, 0, 0, 0x12, 0x34, 0x56, 0x78, 1, 2,
        0xC6, 0x12, 0x34, 0x56, 0x78, 3, 4, 0xC6, 0x12, 0x34, 0x56, 0x78, 5};
    EXPECT_EQ(out, expected);
}

TEST(ChunkWriter, SharedEncodingIsValidWhateverCameBefore)
{
    const Bytes payload(5000, 0x17);
    const rtmp::EncodedMessage shared =
        ChunkWriter::encodeShared({MessageType::Video, 6, 1, 1234}, payload, 4096);
    ASSERT_TRUE(shared.bytes);
    EXPECT_EQ(shared.length, 5000u);
    EXPECT_EQ((*shared.bytes)[0], 0x06); // a full header
    EXPECT_EQ(shared.bytes->size(), 12 + 4096 + 1 + 904u);

    // A session's writer that sent other video first, then the shared chunks, then its
    // own next message: the reader sees all three right.
    ChunkWriter writer;
    writer.setChunkSize(4096);
    Bytes stream;
    writer.write({MessageType::Video, 6, 1, 1000}, Bytes(10, 1), stream);
    ASSERT_TRUE(writer.noteSent(shared));
    stream.insert(stream.end(), shared.bytes->begin(), shared.bytes->end());
    writer.write({MessageType::Video, 6, 1, 1267}, Bytes(10, 2), stream);

    rtmp::ChunkReader reader;
    ASSERT_TRUE(reader.setChunkSize(4096));
    std::vector<rtmp::Message> messages;
    rtmp::ByteView rest = stream;
    while (!rest.empty()) {
        size_t consumed = 0;
        rtmp::Message message;
        const rtmp::DecodeStatus status = reader.read(rest, consumed, message);
        ASSERT_NE(status, rtmp::DecodeStatus::Error) << reader.error();
        rest = rest.subspan(consumed);
        if (status == rtmp::DecodeStatus::Done)
            messages.push_back(std::move(message));
    }
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[1].payload, payload);
    EXPECT_EQ(messages[1].timestamp, 1234u);
    EXPECT_EQ(messages[2].timestamp, 1267u);

    ChunkWriter otherSize;
    EXPECT_FALSE(otherSize.noteSent(shared));
}

// A connection's pending output is one buffer that every reply is appended to; growing it
// by exactly one message each time copies everything queued before, again and again.
TEST(ChunkWriter, AppendsThousandsOfMessagesWithoutRecopyingWhatIsQueued)
{
    constexpr int Count = 10000;
    ChunkWriter writer;
    Bytes out;
    int reallocations = 0;
    for (int i = 0; i < Count; ++i) {
        const Bytes payload(1 + i % 40, static_cast<uint8_t>(i));
        const size_t capacity = out.capacity();
        writer.write({MessageType::CommandAmf0, 3, 0, static_cast<uint32_t>(i)}, payload, out);
        reallocations += out.capacity() != capacity;
    }
    EXPECT_LE(reallocations, 40); // geometric growth: about log2 of the final size

    rtmp::ChunkReader reader;
    rtmp::ByteView rest = out;
    int read = 0;
    while (!rest.empty()) {
        size_t consumed = 0;
        rtmp::Message message;
        const rtmp::DecodeStatus status = reader.read(rest, consumed, message);
        ASSERT_NE(status, rtmp::DecodeStatus::Error) << reader.error();
        rest = rest.subspan(consumed);
        if (status != rtmp::DecodeStatus::Done)
            continue;
        ASSERT_EQ(message.payload, Bytes(1 + read % 40, static_cast<uint8_t>(read))) << "message " << read;
        ASSERT_EQ(message.timestamp, static_cast<uint32_t>(read));
        ++read;
    }
    EXPECT_EQ(read, Count);
}
