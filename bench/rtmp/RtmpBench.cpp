// Throughput of the protocol core's hot paths, in bytes per second of wire data.
// Target: chunk reassembly of 4 KiB video messages at 1 GB/s or more (Release build).
#include "rtmp/AmfDecoder.h"
#include "rtmp/AmfEncoder.h"
#include "rtmp/ChunkReader.h"
#include "rtmp/ChunkWriter.h"
#include "rtmp/Session.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace rtmp;

namespace {

// Values as the room and live connections carry them: metadata, a roster reply, a
// drawing message.
std::vector<AmfValue> typicalValues()
{
    // Twenty entries, User-100000 to User-100019. Those whose i divides by 3 (0, 3, ... 18) get
    // "pub", so 7 are "pub" and 13 "free".
    std::vector<AmfValue> roster;
    for (int i = 0; i < 20; ++i) {
        const std::string number = std::to_string(100000 + i);
        roster.push_back(AmfValue::object({
            {"userName", AmfValue::string(std::string("User-").append(number))},
            {"farID", AmfValue::string(std::string("f").append(number))},
            {"protocol", AmfValue::string("rtmp")},
            {"role", AmfValue::string("2")},
            {"status", AmfValue::string(i % 3 ? "free" : "pub")},
            {"playname", AmfValue::string(std::string("User-").append(number))},
        }));
    }
    // The order matters: sessionQueuedReplies picks the drawing message by its index, 3.
    return {
        AmfValue::string("onMetaData"),
        AmfValue::ecmaArray({{"duration", AmfValue::number(0)}, {"width", AmfValue::number(1280)},
            {"height", AmfValue::number(720)}, {"framerate", AmfValue::number(30)},
            {"videocodecid", AmfValue::number(7)}, {"audiocodecid", AmfValue::number(10)},
            {"encoder", AmfValue::string("Lavf59.27.100")}}),
        AmfValue::strictArray(std::move(roster)),
        AmfValue::object(
            {{"a", AmfValue::string("move")}, {"x", AmfValue::number(312)}, {"y", AmfValue::number(95)}}),
    };
}

void amfEncode(benchmark::State& state)
{
    const std::vector<AmfValue> values = typicalValues();
    // Emptied at the start of each pass, so after the loop it holds the encoding of one pass, the
    // size that is multiplied by the iterations below.
    Bytes out;
    for (auto _ : state) {
        out.clear();
        encodeAmf0(values, out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(amfEncode);

// The values are encoded once, before the timed loop, so only decoding counts.
void amfDecode(benchmark::State& state)
{
    Bytes bytes;
    encodeAmf0(typicalValues(), bytes);
    for (auto _ : state) {
        // A new decoder and an empty vector each time make every pass decode the whole buffer from
        // its start. Building and freeing the values is part of the measured time.
        AmfDecoder decoder(bytes);
        std::vector<AmfValue> values;
        if (decoder.decodeAll(values) != DecodeStatus::Done)
            state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(amfDecode);

// 256 video messages of `size` bytes chunked at `chunkSize`, 33 ms apart.
Bytes videoStream(uint32_t size, uint32_t chunkSize)
{
    // One writer makes the whole stream, since chunk headers may refer back to earlier ones. With
    // a `size` of 4096 the payload is 256 * 4096 bytes, 1 MiB, and the last timestamp is 255 * 33
    // = 8415.
    ChunkWriter writer;
    writer.setChunkSize(chunkSize);
    Bytes stream;
    const Bytes tag(size, 0x27);
    for (uint32_t i = 0; i < 256; ++i)
        writer.write({MessageType::Video, ChunkStream::Video, 1, i * 33}, tag, stream);
    return stream;
}

// Reassembly as a socket delivers it: reads of 64 KiB cut anywhere.
void chunkReassembly(benchmark::State& state)
{
    const auto chunkSize = static_cast<uint32_t>(state.range(0));
    const Bytes stream = videoStream(4096, chunkSize);
    // The reader outlives the single read and the single pass: a message cut at the end of one
    // read is completed by the next. The stream holds whole messages, so replaying it starts on a
    // message boundary again.
    ChunkReader reader;
    // Must equal the size the stream was written with. Here both sides are told directly, as
    // nothing in the stream announces it.
    reader.setChunkSize(chunkSize);
    Message message;
    size_t messages = 0;
    for (auto _ : state) {
        for (size_t offset = 0; offset < stream.size(); offset += 65536) {
            // The last read is shorter: a stream of 150,000 bytes would give reads of 65,536,
            // 65,536 and 18,928.
            ByteView read = ByteView(stream).subspan(offset, std::min<size_t>(65536, stream.size() - offset));
            // A call hands back one message at most and says how many bytes it used, so the rest
            // of the read is offered again until none is left. A status that is neither Done nor
            // Error just goes on with what remains.
            while (!read.empty()) {
                size_t consumed = 0;
                const DecodeStatus status = reader.read(read, consumed, message);
                read = read.subspan(consumed);
                if (status == DecodeStatus::Done) {
                    benchmark::DoNotOptimize(message.payload.data());
                    ++messages;
                } else if (status == DecodeStatus::Error) {
                    state.SkipWithError(reader.error().c_str());
                    return;
                }
            }
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
    // kIsRate divides the count by the elapsed time, so the report shows messages per second.
    state.counters["messages"] = benchmark::Counter(double(messages), benchmark::Counter::kIsRate);
}
// The same 4096-byte message takes 32 chunks at size 128 but a single one at 4096, which sets the
// cost of chunk headers against that of plain copying.
BENCHMARK(chunkReassembly)->Arg(128)->Arg(4096);

void chunkWrite(benchmark::State& state)
{
    ChunkWriter writer;
    writer.setChunkSize(4096);
    const Bytes tag(4096, 0x27);
    Bytes out;
    // Runs on from pass to pass, 256 * 33 = 8448 further each time, so the writer sees one
    // continuous stream instead of a clock that jumps back.
    uint32_t timestamp = 0;
    for (auto _ : state) {
        out.clear();
        for (int i = 0; i < 256; ++i)
            writer.write({MessageType::Video, ChunkStream::Video, 1, timestamp += 33}, tag, out);
        benchmark::DoNotOptimize(out.data());
    }
    // The size of the last pass stands for all of them.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(chunkWrite);

// The two sessions trade their output until the handshake is done.
void handshake(Session& client, Session& server)
{
    // In RTMP the client speaks first, so its bytes are moved first and the server's answer can
    // travel back within the same round.
    for (int i = 0; i < 4; ++i) {
        server.receive(client.takeOutputBytes());
        client.receive(server.takeOutputBytes());
    }
}

// Replies queued to one session before its output is taken, as a server does while it
// answers a burst of requests: the time per message must not grow with how many are queued.
void sessionQueuedReplies(benchmark::State& state)
{
    const auto count = static_cast<int>(state.range(0));
    SessionOptions options;
    options.seed = 1;
    Session client(Role::Client, options);
    Session server(Role::Server, options);
    handshake(client, server);
    Bytes encoded;
    // The small drawing message, encoded once outside the loop, so that the loop measures the
    // queueing of ready bytes and not AMF encoding.
    encodeAmf0(typicalValues()[3], encoded);
    size_t bytes = 0;
    for (auto _ : state) {
        for (int i = 0; i < count; ++i)
            server.replyResultEncoded(i + 1, encoded);
        // Taken once a pass, after all `count` replies are queued; this is what lets the queue
        // reach its full length.
        bytes += server.takeOutputBytes().size();
    }
    benchmark::DoNotOptimize(bytes);
    state.SetItemsProcessed(int64_t(state.iterations()) * count);
}
// Items per second should stay about level from 1,000 to 100,000 queued replies; a falling figure
// means that the cost of a reply grows with the queue.
BENCHMARK(sessionQueuedReplies)->Arg(1000)->Arg(10000)->Arg(100000);

// The whole receive path of a player session: chunks in, MediaReceived events out.
void sessionReceiveVideo(benchmark::State& state)
{
    SessionOptions options;
    options.seed = 1;
    Session client(Role::Client, options);
    Session server(Role::Server, options);
    handshake(client, server);
    const Bytes tag(4096, 0x27);
    for (uint32_t i = 0; i < 256; ++i)
        server.sendVideo(1, i * 33, tag);
    // The server session produces the stream before timing starts, so only the client's work is
    // measured.
    const Bytes stream = server.takeOutputBytes();
    size_t events = 0;
    for (auto _ : state) {
        for (size_t offset = 0; offset < stream.size(); offset += 65536) {
            if (client.receive(
                    ByteView(stream).subspan(offset, std::min<size_t>(65536, stream.size() - offset)))
                == Session::ReceiveStatus::Failed) {
                state.SkipWithError(client.failureReason().c_str());
                return;
            }
            // Drained after every read, as a real player does, so that handing out events is part
            // of the time and they do not pile up over the passes.
            while (auto event = client.pollEvent())
                ++events;
        }
    }
    benchmark::DoNotOptimize(events);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}
BENCHMARK(sessionReceiveVideo);

} // namespace

// Expands to main(), so it has to stand outside the unnamed namespace. It runs the benchmarks that
// the BENCHMARK lines registered during static initialization.
BENCHMARK_MAIN();
