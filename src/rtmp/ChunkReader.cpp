/*
 * Reassembles RTMP messages from a byte stream cut into interleaved chunks. read() alternates
 * between two states: with m_current unset it has parseHeader() read a chunk header, and with
 * m_current set it copies m_chunkRemaining payload bytes into that stream's partial message. Input
 * may break off anywhere; an unfinished header waits in m_pending for the next call. StreamState
 * keeps each chunk stream's last header, since shorter headers take their missing fields from it.
 * The first error is kept and ends reading for good.
 */
#include "rtmp/ChunkReader.h"

#include "rtmp/BigEndian.h"

#include <algorithm>
#include <utility>

namespace rtmp {
namespace {

constexpr uint32_t ExtendedMarker = 0xFFFFFF;
// Indexed by the header format: 11 bytes are timestamp 3, length 3, type 1 and stream id 4; format
// 1 drops the stream id, format 2 keeps just the timestamp, and format 3 has nothing.
constexpr size_t MessageHeaderLength[4] = {11, 7, 3, 0};
// A first reservation for a message's buffer; longer messages grow as their bytes arrive,
// so a peer cannot make the reader reserve memory it never sends.
constexpr size_t InitialReservation = 1024 * 1024;

} // namespace

ChunkReader::ChunkReader(ChunkReaderLimits limits)
    : m_limits(limits)
{
    // A caller can lower the message limit but not raise it above MaxMessageLength.
    m_limits.maxMessageLength = std::min(m_limits.maxMessageLength, MaxMessageLength);
}

// `consumed` counts bytes of this input alone, not those held from earlier calls, so it can be 0
// even on Done. The caller must offer the rest of the input again.
DecodeStatus ChunkReader::read(ByteView input, size_t& consumed, Message& message)
{
    consumed = 0;
    if (!m_error.empty())
        return DecodeStatus::Error;
    for (;;) {
        if (m_current != NoStream) {
            StreamState& stream = m_streams[m_current];
            // An empty message has nothing to copy, so it skips this loop and completes at once.
            while (m_chunkRemaining > 0) {
                // Bytes held back from an earlier call come before the new input.
                const bool held = !m_pending.empty();
                const uint8_t* from = held ? m_pending.data() : input.data() + consumed;
                const size_t available = held ? m_pending.size() : input.size() - consumed;
                if (available == 0)
                    return DecodeStatus::InProgress;
                const size_t take = std::min<size_t>(m_chunkRemaining, available);
                stream.partial.insert(stream.partial.end(), from, from + take);
                m_chunkRemaining -= static_cast<uint32_t>(take);
                if (held)
                    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(take));
                else
                    consumed += take;
            }
            m_current = NoStream;
            // If bytes are still missing, the next header is parsed; it may belong to another
            // chunk stream, whose message grows beside this one.
            if (stream.partial.size() == stream.length) {
                message.type = stream.type;
                message.chunkStreamId = stream.id;
                message.streamId = stream.streamId;
                message.timestamp = stream.timestamp;
                message.payload = std::move(stream.partial);
                stream.partial = Bytes();
                stream.inMessage = false;
                m_partialBytes -= stream.length;
                // Returning after each message lets the caller apply a new chunk size before the
                // next chunk header is parsed.
                return DecodeStatus::Done;
            }
            continue;
        }

        HeaderStatus status;
        size_t used = 0;
        if (m_pending.empty()) {
            if (consumed == input.size())
                return DecodeStatus::InProgress;
            status = parseHeader(input.subspan(consumed), used);
            if (status == HeaderStatus::NeedMore) {
                // The header is cut off, so the whole rest is kept and reported as consumed; the
                // caller must not send it again.
                m_pending.assign(input.begin() + static_cast<std::ptrdiff_t>(consumed), input.end());
                consumed = input.size();
                return DecodeStatus::InProgress;
            }
            consumed += used;
        } else {
            // Complete the held bytes from the new input; parsing tells how much of both
            // the header took. It may take fewer than were held: a type 3 header whose
            // next 4 bytes turned out not to be an extended timestamp.
            const size_t before = m_pending.size();
            // The inner min keeps the subtraction from wrapping when more than MaxHeaderLength
            // bytes are held.
            const size_t add =
                std::min(MaxHeaderLength - std::min(before, MaxHeaderLength), input.size() - consumed);
            m_pending.insert(m_pending.end(), input.data() + consumed, input.data() + consumed + add);
            status = parseHeader(m_pending, used);
            if (status == HeaderStatus::NeedMore) {
                consumed += add;
                return DecodeStatus::InProgress;
            }
            if (status == HeaderStatus::Done) {
                // With 3 bytes held and a 12-byte header, 9 came from the new input. If instead a
                // 1-byte header is found in 3 held bytes, the other 2 stay in m_pending as payload
                // and nothing new is consumed.
                if (used >= before) {
                    consumed += used - before;
                    m_pending.clear();
                } else {
                    m_pending.resize(before); // give the new input back
                    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(used));
                }
            }
        }
        if (status == HeaderStatus::Error)
            return DecodeStatus::Error;
    }
}

// Changes no stream state until the header is complete and has passed the checks, so after
// NeedMore it can be run again from the first byte with more input.
ChunkReader::HeaderStatus ChunkReader::parseHeader(ByteView bytes, size_t& used)
{
    if (bytes.empty())
        return HeaderStatus::NeedMore;
    const uint8_t* p = bytes.data();
    const unsigned format = p[0] >> 6;
    uint32_t id = p[0] & 0x3F;
    size_t position = 1;
    if (id < 2) {
        const size_t extra = id == 0 ? 1 : 2;
        if (bytes.size() < 1 + extra)
            return HeaderStatus::NeedMore;
        // Ids 0 and 1 in the first byte announce one or two more id bytes. With id 1 and the bytes
        // 10 01 the result is 64 + 16 + 256 = 336.
        id = 64 + p[1] + (id == 1 ? uint32_t(p[2]) * 256 : 0);
        position += extra;
    }
    const size_t headerEnd = position + MessageHeaderLength[format];
    if (bytes.size() < headerEnd)
        return HeaderStatus::NeedMore;

    size_t index = findStream(id);
    // From here on, an unknown stream implies format 0, which sets each field itself, and format 3
    // implies that `known` is not null.
    if (index == NoStream && format != 0)
        return failHeader("chunk stream " + std::to_string(id) + " continues without a full header");
    const StreamState* known = index == NoStream ? nullptr : &m_streams[index];
    const bool continuing = known && known->inMessage;
    // Chunks of different streams may interleave, but within one stream a message must be finished
    // or aborted before another header starts a new one.
    if (continuing && format != 3)
        return failHeader("new message header on chunk stream " + std::to_string(id) + " before its "
            + std::to_string(known->length) + "-byte message was complete");

    uint32_t field = 0;
    uint32_t length = known ? known->length : 0;
    uint32_t streamId = known ? known->streamId : 0;
    MessageType type = known ? known->type : MessageType::Audio;
    if (format <= 2)
        field = detail::getU24(p + position);
    if (format <= 1) {
        length = detail::getU24(p + position + 3);
        type = static_cast<MessageType>(p[position + 6]);
    }
    if (format == 0)
        streamId = detail::getU32Le(p + position + 7);
    position = headerEnd;

    // A type 3 header has no timestamp field, so the stream's last full field decides whether 4
    // more bytes may belong to it.
    bool extended = format <= 2 ? field == ExtendedMarker : known->extended;
    if (extended) {
        if (bytes.size() < position + 4)
            return HeaderStatus::NeedMore;
        const uint32_t value = detail::getU32(p + position);
        // On a type 3 chunk the 4 bytes count as header only if they repeat the stored value;
        // otherwise they are left to be read as payload.
        if (format <= 2) {
            field = value;
            position += 4;
        } else if (value == known->extendedField) {
            position += 4; // repeated on a type 3 chunk
        }
    }

    if (!continuing && length > m_limits.maxMessageLength)
        return failHeader("message of " + std::to_string(length) + " bytes on chunk stream "
            + std::to_string(id) + " exceeds the limit of " + std::to_string(m_limits.maxMessageLength));
    // Counts declared lengths, not bytes received, so the whole message is charged when it starts.
    if (!continuing && m_partialBytes + length > m_limits.maxPartialBytes)
        return failHeader(
            "partial messages of more than " + std::to_string(m_limits.maxPartialBytes) + " bytes at once");
    if (index == NoStream) {
        if (m_streams.size() >= m_limits.maxChunkStreams)
            return failHeader("more than " + std::to_string(m_limits.maxChunkStreams) + " chunk streams");
        m_streams.emplace_back();
        index = m_streams.size() - 1;
        m_streams[index].id = id;
    }

    // Taken after emplace_back(), which may move the vector's storage.
    StreamState& stream = m_streams[index];
    if (format <= 2) {
        stream.extended = extended;
        if (extended)
            stream.extendedField = field;
    }
    if (!continuing) {
        // Format 0 sets the time, the others add to it: 1000 from a type 0, then a type 1 with 20
        // gives 1020, and a type 3 that starts the next message gives 1040. Continuation chunks
        // skip this block and leave the time alone.
        if (format == 0)
            stream.timestamp = field;
        else if (format == 3)
            stream.timestamp += stream.delta;
        else
            stream.timestamp += field;
        if (format <= 2)
            stream.delta = field; // a type 3 that starts a message repeats this field
        stream.length = length;
        stream.type = type;
        stream.streamId = streamId;
        stream.inMessage = true;
        m_partialBytes += length;
        stream.partial.clear();
        stream.partial.reserve(std::min<size_t>(length, InitialReservation));
    }
    m_lastStream = index;
    m_current = index;
    // With a chunk size of 128, a 300-byte message arrives as 128, 128 and 44 bytes.
    m_chunkRemaining =
        std::min<uint32_t>(m_chunkSize, stream.length - static_cast<uint32_t>(stream.partial.size()));
    used = position;
    return HeaderStatus::Done;
}

// Tries the stream of the previous chunk first, as successive chunks often share one. The bound
// check covers an empty table.
size_t ChunkReader::findStream(uint32_t id)
{
    if (m_lastStream < m_streams.size() && m_streams[m_lastStream].id == id)
        return m_lastStream;
    for (size_t i = 0; i < m_streams.size(); ++i) {
        if (m_streams[i].id == id)
            return i;
    }
    return NoStream;
}

// A size of 0 would give chunks without payload, so no message could progress. An invalid size
// sets m_error, which makes later read() calls fail too. A chunk already begun keeps its
// m_chunkRemaining.
bool ChunkReader::setChunkSize(uint32_t size)
{
    if (size == 0 || size > 0x7FFFFFFF) {
        fail("chunk size " + std::to_string(size) + " out of range");
        return false;
    }
    m_chunkSize = std::min(size, MaxChunkSize);
    return true;
}

// Does nothing for an unknown stream or one with no open message. The stream's last header stays,
// so later short headers can still build on it.
void ChunkReader::abort(uint32_t chunkStreamId)
{
    const size_t index = findStream(chunkStreamId);
    if (index == NoStream || !m_streams[index].inMessage)
        return;
    m_streams[index].partial = Bytes();
    m_streams[index].inMessage = false;
    // Gives back the full declared length, matching what parseHeader() charged.
    m_partialBytes -= m_streams[index].length;
}

bool ChunkReader::hasPartialInput() const
{
    if (!m_pending.empty() || m_current != NoStream)
        return true;
    // A message can also be open between two chunks, when neither m_pending nor m_current shows
    // it.
    return std::any_of(m_streams.begin(), m_streams.end(), [](const StreamState& s) { return s.inMessage; });
}

DecodeStatus ChunkReader::fail(std::string reason)
{
    if (m_error.empty())
        m_error = std::move(reason);
    return DecodeStatus::Error;
}

ChunkReader::HeaderStatus ChunkReader::failHeader(std::string reason)
{
    fail(std::move(reason));
    return HeaderStatus::Error;
}

} // namespace rtmp
