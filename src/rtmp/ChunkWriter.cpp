/*
 * Turns whole messages into chunk bytes appended to a caller's buffer, choosing the header form by
 * comparing each message with what was last recorded for its chunk stream. write() both emits the
 * bytes and updates that record, so calls must follow the order in which the bytes go out. A
 * message encoded once by encodeShared() bypasses the session's writer, and noteSent() then brings
 * the record up to date as if write() had sent it.
 */
#include "rtmp/ChunkWriter.h"

#include "rtmp/BigEndian.h"

#include <algorithm>
#include <cassert>

namespace rtmp {
namespace {

constexpr uint32_t ExtendedMarker = 0xFFFFFF;

// The low six bits hold an id below 64 directly; 0 there announces one more byte and 1 announces
// two, low byte first. Type 3 on id 6 is the single byte 0xC6, while id 400 stores 336 as 0x50
// 0x01.
void putBasicHeader(Bytes& out, unsigned format, uint32_t id)
{
    const auto high = static_cast<uint8_t>(format << 6);
    if (id < 64) {
        out.push_back(static_cast<uint8_t>(high | id));
    } else if (id < 320) {
        out.push_back(high);
        out.push_back(static_cast<uint8_t>(id - 64));
    } else {
        out.push_back(static_cast<uint8_t>(high | 1));
        out.push_back(static_cast<uint8_t>((id - 64) & 0xFF));
        out.push_back(static_cast<uint8_t>((id - 64) >> 8));
    }
}

} // namespace

void ChunkWriter::setChunkSize(uint32_t size)
{
    assert(size >= 1 && size <= MaxChunkSize);
    // The clamp still holds where asserts are compiled out: a size of 0 would divide by zero in
    // write().
    m_chunkSize = std::clamp<uint32_t>(size, 1, MaxChunkSize);
}

// `payload` must not view into `out`, which may reallocate while the chunks are appended.
void ChunkWriter::write(const MessageHeader& header, ByteView payload, Bytes& out)
{
    assert(payload.size() <= MaxMessageLength);
    assert(header.chunkStreamId >= MinChunkStreamId && header.chunkStreamId <= MaxChunkStreamId);
    const auto length = static_cast<uint32_t>(payload.size());

    StreamState* stream = findStream(header.chunkStreamId);
    if (!stream) {
        m_streams.push_back({});
        stream = &m_streams.back();
        stream->id = header.chunkStreamId;
    }
    // Unsigned subtraction wraps, so going from 0xFFFFFFF0 to 0x10 is a step of 0x20, while going
    // from 100 to 90 gives 0xFFFFFFF6 and counts as going back. With equal length and type,
    // timestamps 1000, 1020, 1040 on a new chunk stream take types 0, 2 and 3.
    const uint32_t delta = header.timestamp - stream->timestamp;
    unsigned format = 0;
    // A full header for a new chunk stream, a new message stream, or time going back (a
    // delta of 2^31 or more modulo 2^32).
    if (!stream->started || header.streamId != stream->streamId || delta >= 0x80000000u)
        format = 0;
    else if (length != stream->length || header.type != stream->type)
        format = 1;
    else if (!stream->deltaKnown || delta != stream->delta)
        format = 2;
    else
        format = 3;

    const uint32_t field = format == 0 ? header.timestamp : delta;
    const bool extended = field >= ExtendedMarker;
    // An empty message still takes one chunk, made of a header alone.
    const size_t chunks = length == 0 ? 1 : (length + m_chunkSize - 1) / m_chunkSize;
    // Grown geometrically: `out` is often a connection's whole pending output, and growing
    // it by one message at a time would copy everything queued before on every append.
    const size_t need = out.size() + length + 18 + (chunks - 1) * (extended ? 7 : 3);
    // The 18 covers the longest first header: 3 basic, 11 message and 4 extended timestamp bytes.
    // A continuation adds 3, or 7 with the extended field.
    if (need > out.capacity())
        out.reserve(std::max(need, 2 * out.capacity()));

    putBasicHeader(out, format, header.chunkStreamId);
    if (format <= 2)
        detail::putU24(out, extended ? ExtendedMarker : field);
    if (format <= 1) {
        detail::putU24(out, length);
        detail::putU8(out, static_cast<uint8_t>(header.type));
    }
    if (format == 0)
        detail::putU32Le(out, header.streamId);
    if (extended)
        detail::putU32(out, field);

    size_t offset = 0;
    for (;;) {
        const size_t take = std::min<size_t>(m_chunkSize, length - offset);
        out.insert(out.end(), payload.data() + offset, payload.data() + offset + take);
        offset += take;
        if (offset >= length)
            break;
        putBasicHeader(out, 3, header.chunkStreamId);
        if (extended)
            detail::putU32(out, field);
    }

    stream->started = true;
    stream->timestamp = header.timestamp;
    stream->delta = delta;
    // After a full header the stored delta is not one the peer was sent, so the next message
    // states its own with type 2 or lower.
    stream->deltaKnown = format != 0;
    stream->length = length;
    stream->type = header.type;
    stream->streamId = header.streamId;
}

bool ChunkWriter::noteSent(const EncodedMessage& encoded)
{
    if (encoded.chunkSize != m_chunkSize)
        return false;
    StreamState* stream = findStream(encoded.header.chunkStreamId);
    if (!stream) {
        m_streams.push_back({});
        stream = &m_streams.back();
        stream->id = encoded.header.chunkStreamId;
    }
    stream->started = true;
    stream->timestamp = encoded.header.timestamp;
    // `delta` may stay stale here, because write() doesn't read it while this is false.
    stream->deltaKnown = false;
    stream->length = encoded.length;
    stream->type = encoded.header.type;
    stream->streamId = encoded.header.streamId;
    return true;
}

EncodedMessage ChunkWriter::encodeShared(const MessageHeader& header, ByteView payload, uint32_t chunkSize)
{
    ChunkWriter writer;
    writer.setChunkSize(chunkSize);
    Bytes bytes;
    writer.write(header, payload, bytes);
    EncodedMessage encoded;
    encoded.bytes = makeShared(std::move(bytes));
    encoded.header = header;
    encoded.length = static_cast<uint32_t>(payload.size());
    // Read back from the writer, so that noteSent() compares against the size really used for the
    // cuts.
    encoded.chunkSize = writer.chunkSize();
    return encoded;
}

// The pointer goes into m_streams and is invalidated by the next push_back.
ChunkWriter::StreamState* ChunkWriter::findStream(uint32_t id)
{
    for (StreamState& stream : m_streams) {
        if (stream.id == id)
            return &stream;
    }
    return nullptr;
}

} // namespace rtmp
