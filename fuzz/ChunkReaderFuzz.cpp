// Chunk reader: any input reassembles or fails cleanly, and gives the same messages (and
// the same verdict) whether it arrives whole or cut in two. The first byte picks the
// chunk size and the cut.
#include "rtmp/ChunkReader.h"

#include <cstdlib>
#include <vector>

namespace {

struct Outcome {
    std::vector<rtmp::Message> messages;
    bool failed = false;
};

void feed(rtmp::ChunkReader& reader, rtmp::ByteView bytes, Outcome& outcome)
{
    while (!bytes.empty() && !outcome.failed) {
        size_t consumed = 0;
        rtmp::Message message;
        const rtmp::DecodeStatus status = reader.read(bytes, consumed, message);
        if (consumed > bytes.size())
            std::abort();
        bytes = bytes.subspan(consumed);
        if (status == rtmp::DecodeStatus::Error)
            outcome.failed = true;
        else if (status == rtmp::DecodeStatus::Done)
            outcome.messages.push_back(std::move(message));
        else if (!bytes.empty())
            std::abort(); // InProgress must use all input
    }
}

bool same(const rtmp::Message& a, const rtmp::Message& b)
{
    return a.type == b.type && a.chunkStreamId == b.chunkStreamId && a.streamId == b.streamId
        && a.timestamp == b.timestamp && a.payload == b.payload;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const uint32_t chunkSize = 1u + (data[0] & 0x7F) * 16u;
    const rtmp::ByteView input(data + 1, size - 1);
    rtmp::ChunkReaderLimits limits;
    limits.maxMessageLength = 1 << 20;

    rtmp::ChunkReader whole(limits);
    whole.setChunkSize(chunkSize);
    Outcome a;
    feed(whole, input, a);

    rtmp::ChunkReader cut(limits);
    cut.setChunkSize(chunkSize);
    Outcome b;
    const size_t at = input.empty() ? 0 : (size_t(data[0]) * 131) % (input.size() + 1);
    feed(cut, input.first(at), b);
    feed(cut, input.subspan(at), b);

    if (a.failed != b.failed || a.messages.size() != b.messages.size())
        std::abort();
    for (size_t i = 0; i < a.messages.size(); ++i) {
        if (!same(a.messages[i], b.messages[i]))
            std::abort();
    }
    return 0;
}
