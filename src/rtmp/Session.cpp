/*
 * Runs one RTMP connection as a state machine between byte buffers and typed events. Input goes
 * from receive() through the handshake and then the chunk reader; each whole message goes to
 * dispatch(), whose handlers update state, queue an answer or append to m_events for pollEvent().
 * Output from the send functions goes through m_writer into m_out, or into m_held until the
 * handshake is complete, and shared buffers are slotted in as m_segments. Handlers return false
 * only by way of fail(), and the reason it stores makes receive() refuse further input. The two
 * directions share the byte counters, the announced windows and m_pending, which ties a reply to
 * the call that asked for it.
 */
#include "rtmp/Session.h"

#include "rtmp/AmfEncoder.h"
#include "rtmp/BigEndian.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <random>
#include <utility>

namespace rtmp {
namespace detail {

// Commands on a message stream, which a server session turns into stream events.
enum class StreamCommand : uint8_t { Play, Publish, Pause, Seek, CloseStream, ReceiveAudio, ReceiveVideo };

} // namespace detail
namespace {

// A non-zero seed is passed on as given, which makes the handshake repeatable. Zero is taken to
// mean "no seed", so two 32-bit draws fill the high and low halves.
uint64_t seedOrRandom(uint64_t seed)
{
    if (seed != 0)
        return seed;
    std::random_device device;
    return (uint64_t(device()) << 32) | device();
}

// A stream id from a number on the wire: a whole number from 1 to 2^32 - 1, or 0.
uint32_t toStreamId(const AmfValue& value)
{
    const double number = value.asNumber();
    // The range test is written as a negated "inside the range" so that NaN, for which each
    // comparison is false, is refused too. 1.5 and 4294967296 both give 0.
    if (!value.isNumber() || !(number >= 1 && number <= 4294967295.0) || std::floor(number) != number)
        return 0;
    // Converting a double outside the range of uint32_t is undefined behaviour, so the cast must
    // stay after the checks above.
    return static_cast<uint32_t>(number);
}

// Lets handlers read optional arguments without checking the count first. The reference points
// into the command, or to a shared static value when the index is past the end, so use it only
// while the command lives and its arguments have not been moved away.
const AmfValue& argument(const Command& command, size_t index)
{
    static const AmfValue undefined;
    return index < command.arguments.size() ? command.arguments[index] : undefined;
}

// The commands the session sends or handles itself, each name written once.
namespace name {
// Plain char arrays convert implicitly both to the std::string in a Command and to the string_view
// in the lookup table; a string_view constant would not convert to the former.
constexpr char Connect[] = "connect";
constexpr char CreateStream[] = "createStream";
constexpr char DeleteStream[] = "deleteStream";
constexpr char Result[] = "_result";
constexpr char Error[] = "_error";
constexpr char OnStatus[] = "onStatus";
constexpr char Play[] = "play";
constexpr char Publish[] = "publish";
constexpr char Pause[] = "pause";
constexpr char Seek[] = "seek";
constexpr char CloseStream[] = "closeStream";
constexpr char ReceiveAudio[] = "receiveAudio";
constexpr char ReceiveVideo[] = "receiveVideo";
} // namespace name

using detail::StreamCommand;

// The match is exact, including case. A name not in the table gives nullopt, and onServerCommand()
// then passes the command to the caller as a CallRequest.
std::optional<StreamCommand> findStreamCommand(std::string_view method)
{
    static constexpr std::pair<std::string_view, StreamCommand> table[] = {
        {name::Play, StreamCommand::Play},
        {name::Publish, StreamCommand::Publish},
        {name::Pause, StreamCommand::Pause},
        {name::Seek, StreamCommand::Seek},
        {name::CloseStream, StreamCommand::CloseStream},
        {name::ReceiveAudio, StreamCommand::ReceiveAudio},
        {name::ReceiveVideo, StreamCommand::ReceiveVideo},
    };
    for (const auto& [text, command] : table) {
        if (text == method)
            return command;
    }
    return std::nullopt;
}

// Stream id 0 stands for the connection itself, so connect, createStream and replies travel apart
// from the commands of a message stream.
uint32_t commandChunkStream(uint32_t streamId)
{
    return streamId == 0 ? ChunkStream::Command : ChunkStream::StreamCommand;
}

} // namespace

Session::Session(Role role, SessionOptions options)
    : m_role(role)
    , m_options(options)
    , m_handshake(role, seedOrRandom(options.seed))
    , m_reader(options.limits.chunks)
{
    // Handshake bytes go straight to m_out. Chunk messages written from here on wait in m_held,
    // since they may not precede the end of the handshake.
    queueRaw(m_handshake.takeOutput());
    // Announced first thing after the handshake, so every chunk we send, held ones
    // included, uses it.
    const uint32_t chunkSize = std::clamp<uint32_t>(m_options.chunkSize, 1, MaxChunkSize);
    // Both ends start out with the default size, so there is nothing to announce when it is kept.
    // Otherwise the announcement is written first and the writer switched after it, because the
    // peer reads that message with the old size. For 4096 the payload is 00 00 10 00.
    if (chunkSize != DefaultChunkSize) {
        Bytes payload;
        detail::putU32(payload, chunkSize);
        sendControl(MessageType::SetChunkSize, payload);
        m_writer.setChunkSize(chunkSize);
    }
}

// ---- input

Session::ReceiveStatus Session::receive(ByteView bytes)
{
    if (isFailed())
        return ReceiveStatus::Failed;
    // Handshake bytes count as well, since the acknowledgement sequence number is taken from this
    // total.
    m_bytesReceived += bytes.size();
    if (!m_handshake.isComplete()) {
        size_t consumed = 0;
        const DecodeStatus status = m_handshake.receive(bytes, consumed);
        // Taken before the status is looked at, so the handshake's last bytes are in m_out before
        // afterHandshake() appends the held chunks behind them.
        queueRaw(m_handshake.takeOutput());
        if (status == DecodeStatus::Error) {
            fail(m_handshake.error());
            return ReceiveStatus::Failed;
        }
        if (status == DecodeStatus::InProgress)
            return ReceiveStatus::Ok;
        afterHandshake();
        // One read can hold the end of the handshake and the first chunks; what the handshake did
        // not consume goes on to the chunk reader.
        bytes = bytes.subspan(consumed);
    }
    if (!receiveChunks(bytes))
        return ReceiveStatus::Failed;
    // Runs after the messages are handled, so a window size that arrived in this very input
    // already counts, and one call to receive() sends at most one acknowledgement.
    acknowledge();
    return ReceiveStatus::Ok;
}

bool Session::hasPartialInput() const
{
    // A connection that closes before sending a single byte is not partial, but one that stops
    // anywhere inside the handshake is.
    return m_handshake.isComplete() ? m_reader.hasPartialInput() : m_bytesReceived > 0;
}

std::optional<SessionEvent> Session::pollEvent()
{
    if (m_events.empty())
        return std::nullopt;
    SessionEvent event = std::move(m_events.front());
    m_events.pop_front();
    return event;
}

// Decodes and handles one message at a time, because a Set Chunk Size message changes how the
// bytes right after it must be cut. Events queued before a failure stay in m_events and can still
// be polled.
bool Session::receiveChunks(ByteView bytes)
{
    Message message;
    while (!bytes.empty()) {
        size_t consumed = 0;
        const DecodeStatus status = m_reader.read(bytes, consumed, message);
        bytes = bytes.subspan(consumed);
        if (status == DecodeStatus::Error)
            return fail(m_reader.error());
        if (status == DecodeStatus::InProgress)
            break;
        if (!dispatch(message))
            return false;
    }
    return true;
}

// Returns false only when the session has failed. The message is not const because audio and video
// payloads are moved into their event instead of being copied; the read loop has no use for them
// afterwards.
bool Session::dispatch(Message& message)
{
    switch (message.type) {
    case MessageType::SetChunkSize:
    case MessageType::Abort:
    case MessageType::Acknowledgement:
    case MessageType::WindowAckSize:
    case MessageType::SetPeerBandwidth:
        return onControl(message);
    case MessageType::UserControl:
        return onUserControl(message);
    case MessageType::CommandAmf0:
    case MessageType::CommandAmf3:
        return onCommand(message);
    case MessageType::DataAmf0:
    case MessageType::DataAmf3:
        return onData(message);
    case MessageType::Audio:
    case MessageType::Video:
        m_events.push_back(MediaReceived {
            message.streamId, message.type, message.timestamp, makeShared(std::move(message.payload))});
        return true;
    case MessageType::Aggregate:
        return onAggregate(message);
    case MessageType::SharedObjectAmf0:
    case MessageType::SharedObjectAmf3:
        return true; // remote shared objects are not offered; peers go on without them
    }
    return true; // unknown types are skipped, as the protocol asks
}

bool Session::onControl(const Message& message)
{
    const Bytes& p = message.payload;
    // Set Peer Bandwidth has a limit type byte after the 32-bit window. It must be present, but
    // its value is not used; bytes beyond the needed length are ignored.
    const size_t need = message.type == MessageType::SetPeerBandwidth ? 5 : 4;
    if (p.size() < need)
        return fail("protocol control message " + std::to_string(int(message.type)) + " of "
            + std::to_string(p.size()) + " bytes");
    const uint32_t value = detail::getU32(p.data());
    switch (message.type) {
    case MessageType::SetChunkSize:
        if (!m_reader.setChunkSize(value))
            return fail(m_reader.error());
        return true;
    case MessageType::Abort:
        m_reader.abort(value);
        return true;
    case MessageType::Acknowledgement: {
        // Unwrap the 32-bit sequence number against what we have sent.
        const uint32_t delta = value - static_cast<uint32_t>(m_peerAcked);
        // The unsigned difference carries across the 32-bit wrap: with 4294967290 acknowledged so
        // far, a value of 4 gives a delta of 10 and a new total of 4294967300. The cap keeps
        // m_peerAcked from exceeding m_bytesSent, on which the subtraction in
        // unacknowledgedBytes() depends.
        m_peerAcked = std::min(m_peerAcked + delta, m_bytesSent);
        return true;
    }
    case MessageType::WindowAckSize:
        // A window of 0 turns our acknowledgements off; see acknowledge().
        m_peerWindow = value;
        return true;
    case MessageType::SetPeerBandwidth:
        // Answered only when the value differs from the window last announced, so a peer repeating
        // the same limit gets no repeated answers.
        if (value != m_announcedWindow) {
            Bytes payload;
            detail::putU32(payload, value);
            sendControl(MessageType::WindowAckSize, payload);
            m_announcedWindow = value;
        }
        return true;
    default:
        return true;
    }
}

// The payload is a 16-bit event type followed by 32-bit fields. Event types not listed return
// before the length check, so a short or odd body in one of them does not fail the session.
bool Session::onUserControl(const Message& message)
{
    const Bytes& p = message.payload;
    if (p.size() < 2)
        return fail("user control message of " + std::to_string(p.size()) + " bytes");
    const auto event = static_cast<UserControlEvent>(detail::getU16(p.data()));
    switch (event) {
    case UserControlEvent::StreamBegin:
    case UserControlEvent::StreamEof:
    case UserControlEvent::StreamDry:
    case UserControlEvent::StreamIsRecorded:
    case UserControlEvent::SetBufferLength:
    case UserControlEvent::PingRequest:
    case UserControlEvent::PingResponse:
        break;
    default:
        return true; // other events (some servers send buffer notices) carry nothing we use
    }
    // Set Buffer Length carries a stream id and a time, 2 + 4 + 4 = 10 bytes; the other listed
    // events carry one field, 2 + 4 = 6.
    const size_t need = event == UserControlEvent::SetBufferLength ? 10 : 6;
    if (p.size() < need)
        return fail("user control event " + std::to_string(int(event)) + " of " + std::to_string(p.size())
            + " bytes");
    const uint32_t first = detail::getU32(p.data() + 2);
    UserControlReceived received {event, 0, 0};
    if (event == UserControlEvent::PingRequest || event == UserControlEvent::PingResponse) {
        received.value = first;
    } else {
        received.streamId = first;
        if (event == UserControlEvent::SetBufferLength)
            received.value = detail::getU32(p.data() + 6);
    }
    // The answer returns the peer's number unchanged so that it can match the two. The request is
    // reported as an event as well, and the caller need not answer it.
    if (event == UserControlEvent::PingRequest)
        sendUserControl(UserControlEvent::PingResponse, first);
    m_events.push_back(received);
    return true;
}

// Replies and onStatus are sorted out first in both roles. What is left goes to the server's
// command handling, or in a client comes out as a CallRequest.
bool Session::onCommand(const Message& message)
{
    ByteView payload = message.payload;
    // An AMF3 command starts with a format byte; its values here are AMF0 all the same
    // (an AMF3 value inside fails the decoder).
    if (message.type == MessageType::CommandAmf3 && !payload.empty())
        payload = payload.subspan(1);
    Command command;
    std::string error;
    // The payload is a complete message, so a decoder that still wants more input is as much a
    // failure as one that reports an error.
    if (decodeCommand(payload, m_options.limits.amf, command, error) != DecodeStatus::Done)
        return fail("command: " + error);
    if (command.name == name::Result || command.name == name::Error)
        return onReply(command);
    if (command.name == name::OnStatus) {
        AmfValue info = command.arguments.empty() ? AmfValue::null() : std::move(command.arguments[0]);
        m_events.push_back(StatusReceived {message.streamId, std::move(info)});
        return true;
    }
    if (m_role == Role::Server)
        return onServerCommand(message.streamId, command);
    m_events.push_back(CallRequest {message.streamId, std::move(command.name), command.transactionId,
        std::move(command.commandObject), std::move(command.arguments)});
    return true;
}

bool Session::onReply(const Command& command)
{
    const auto found = m_pending.find(command.transactionId);
    if (found == m_pending.end())
        return true; // a reply to nothing we asked: dropped
    // Copied out before the erase, which invalidates the iterator. With the entry gone, a second
    // reply to the same call is dropped.
    const Pending kind = found->second;
    m_pending.erase(found);
    const bool isError = command.name == name::Error;
    const AmfValue& first = argument(command, 0);
    switch (kind) {
    case Pending::Connect:
        m_events.push_back(ConnectResult {!isError, command.commandObject, first});
        return true;
    case Pending::CreateStream:
        // The id is 0 both for an error reply and for a success whose number is no valid stream
        // id, so callers should test the id. Only an error reply fills in the last field.
        m_events.push_back(StreamCreated {
            command.transactionId, isError ? 0 : toStreamId(first), isError ? first : AmfValue::null()});
        return true;
    case Pending::Call:
        m_events.push_back(
            CallReply {command.transactionId, isError, command.commandObject, command.arguments});
        return true;
    }
    return true;
}

// Handles the connection-level commands and passes the stream commands on. The name is a reference
// into the command, so the command may be moved from only once the last comparison is done.
bool Session::onServerCommand(uint32_t streamId, Command& command)
{
    const std::string& method = command.name;
    if (method == name::Connect) {
        // The flag stays set even if the caller rejects the connect, so a second attempt on the
        // same connection fails the session.
        if (m_connectSeen)
            return fail("connect called twice");
        if (!command.commandObject.hasProperties())
            return fail("connect without a command object");
        m_connectSeen = true;
        m_events.push_back(ConnectRequest {
            command.transactionId, std::move(command.commandObject), std::move(command.arguments)});
        return true;
    }
    if (method == name::CreateStream) {
        // Reaching the limit refuses this one call with an _error; the session goes on, and the
        // peer can try again after a deleteStream.
        if (m_streams.size() >= m_options.limits.maxStreams) {
            replyError(command.transactionId,
                {makeStatusInfo("error", "NetConnection.Call.Failed", "Too many streams.")});
            return true;
        }
        uint32_t id = 1;
        // Takes the lowest free id: with 1 and 3 in use the new stream gets 2. Ids of deleted
        // streams are therefore used again. Counting from 1 leaves 0 to the connection.
        while (m_streams.count(id))
            ++id;
        m_streams.insert(id);
        replyResult(command.transactionId, {AmfValue::number(id)});
        m_events.push_back(StreamCreated {command.transactionId, id, AmfValue::null()});
        return true;
    }
    if (method == name::DeleteStream) {
        const uint32_t id = toStreamId(argument(command, 0));
        // An invalid argument becomes 0, which is not in the set, so it ends like an unknown id:
        // no event and no reply.
        if (m_streams.erase(id))
            m_events.push_back(DeleteStreamRequest {id});
        return true;
    }
    if (const auto streamCommand = findStreamCommand(method))
        return onStreamCommand(streamId, *streamCommand, command);
    m_events.push_back(CallRequest {streamId, std::move(command.name), command.transactionId,
        std::move(command.commandObject), std::move(command.arguments)});
    return true;
}

// Turns a stream command into its request event. Nothing is answered here; the caller does that,
// for instance with sendStatus() and sendStreamEvent().
bool Session::onStreamCommand(uint32_t streamId, StreamCommand kind, Command& command)
{
    const AmfValue& first = argument(command, 0);
    switch (kind) {
    case StreamCommand::Play:
    case StreamCommand::Publish: {
        // Flash-era players stop with play(false) and publish(false).
        if (!first.isString()) {
            m_events.push_back(CloseStreamRequest {streamId});
            return true;
        }
        // Checked before the name is copied into an event, so an overlong one ends the session
        // without reaching the caller.
        if (first.asString().size() > m_options.limits.maxStreamNameLength)
            return fail(command.name + " with a stream name of " + std::to_string(first.asString().size())
                + " bytes");
        if (kind == StreamCommand::Play) {
            PlayRequest request {streamId, first.asString()};
            // Each optional argument is taken only if it has the expected type; otherwise the
            // default in PlayRequest stands.
            if (argument(command, 1).isNumber())
                request.start = argument(command, 1).asNumber();
            if (argument(command, 2).isNumber())
                request.duration = argument(command, 2).asNumber();
            if (argument(command, 3).isBoolean())
                request.reset = argument(command, 3).asBool();
            m_events.push_back(std::move(request));
        } else {
            const AmfValue& type = argument(command, 1);
            m_events.push_back(
                PublishRequest {streamId, first.asString(), type.isString() ? type.asString() : "live"});
        }
        return true;
    }
    case StreamCommand::Pause:
        m_events.push_back(PauseRequest {streamId, first.asBool(), argument(command, 1).asNumber()});
        return true;
    case StreamCommand::Seek:
        m_events.push_back(SeekRequest {streamId, first.asNumber()});
        return true;
    case StreamCommand::CloseStream:
        m_events.push_back(CloseStreamRequest {streamId});
        return true;
    case StreamCommand::ReceiveAudio:
    case StreamCommand::ReceiveVideo: {
        const MessageType type =
            kind == StreamCommand::ReceiveAudio ? MessageType::Audio : MessageType::Video;
        // A missing or non-boolean flag counts as a request to receive.
        m_events.push_back(ReceiveMediaRequest {streamId, type, first.isBoolean() ? first.asBool() : true});
        return true;
    }
    }
    return true;
}

// Handles data messages that arrive on their own and, through onAggregate(), those packed in an
// aggregate. An AMF3 data message has the same leading format byte as an AMF3 command, which is
// skipped.
bool Session::onData(const Message& message)
{
    ByteView payload = message.payload;
    if (message.type == MessageType::DataAmf3 && !payload.empty())
        payload = payload.subspan(1);
    DataReceived data {message.streamId, message.timestamp, {}, {}};
    std::string error;
    if (decodeDataMessage(payload, m_options.limits.amf, data.name, data.arguments, error)
        != DecodeStatus::Done)
        return fail("data message: " + error);
    m_events.push_back(std::move(data));
    return true;
}

bool Session::onAggregate(const Message& message)
{
    // FLV tags back to back: type, 24-bit size, timestamp (24 bits + high byte), 24-bit
    // stream id, body, 32-bit back pointer. Tag timestamps are shifted so the first one
    // equals the aggregate's own.
    const Bytes& p = message.payload;
    size_t position = 0;
    bool first = true;
    uint32_t shift = 0;
    while (position < p.size()) {
        // The fixed header is 1 + 3 + 3 + 1 + 3 = 11 bytes. This check comes before the reads
        // below, which index up to position + 7.
        if (p.size() - position < 11)
            return fail("aggregate message with a truncated tag header");
        const auto type = static_cast<MessageType>(p[position]);
        const uint32_t size = detail::getU24(p.data() + position + 1);
        const uint32_t timestamp =
            detail::getU24(p.data() + position + 4) | (uint32_t(p[position + 7]) << 24);
        position += 11;
        // Compares with the bytes that remain rather than adding to the position, and tests the
        // size first so that the second subtraction cannot wrap. The back pointer must be there,
        // but its value is not compared with the tag size.
        if (size > p.size() - position || p.size() - position - size < 4)
            return fail("aggregate message with a tag of " + std::to_string(size) + " bytes past its end");
        if (first) {
            // Unsigned arithmetic makes a backward shift work too: with an aggregate at 1000 and a
            // first tag at 5000, the shift wraps to the equivalent of -4000, and a tag at 5040
            // comes out at 1040.
            shift = message.timestamp - timestamp;
            first = false;
        }
        Message sub;
        sub.type = type;
        sub.chunkStreamId = message.chunkStreamId;
        sub.streamId = message.streamId;
        sub.timestamp = timestamp + shift;
        sub.payload.assign(p.begin() + static_cast<std::ptrdiff_t>(position),
            p.begin() + static_cast<std::ptrdiff_t>(position + size));
        position += size + 4;
        // Audio, video and AMF0 data tags are passed on; other tag types are stepped over. Events
        // from earlier tags stay queued if a later tag turns out malformed.
        if (type == MessageType::Audio || type == MessageType::Video) {
            m_events.push_back(
                MediaReceived {sub.streamId, type, sub.timestamp, makeShared(std::move(sub.payload))});
        } else if (type == MessageType::DataAmf0) {
            if (!onData(sub))
                return false;
        }
    }
    return true;
}

void Session::acknowledge()
{
    // The comparison uses the 64-bit totals, so it is not disturbed when the 32-bit number on the
    // wire wraps.
    if (m_peerWindow == 0 || m_bytesReceived - m_lastAckSent < m_peerWindow)
        return;
    Bytes payload;
    // The wire field holds the low 32 bits of the total: after 4294967300 bytes it carries 4.
    detail::putU32(payload, static_cast<uint32_t>(m_bytesReceived));
    sendControl(MessageType::Acknowledgement, payload);
    m_lastAckSent = m_bytesReceived;
}

// Keeps the first reason only. An empty reason is replaced because isFailed() tests whether the
// text is empty. The false result lets a handler write "return fail(…)".
bool Session::fail(std::string reason)
{
    if (m_failure.empty())
        m_failure = reason.empty() ? std::string("protocol error") : std::move(reason);
    return false;
}

// ---- output

void Session::queueRaw(ByteView bytes)
{
    m_out.insert(m_out.end(), bytes.begin(), bytes.end());
    m_bytesSent += bytes.size();
}

void Session::afterHandshake()
{
    // Already counted in bytesSent when written.
    m_out.insert(m_out.end(), m_held.begin(), m_held.end());
    // Assigning an empty buffer, instead of clearing, lets the old storage go; once the handshake
    // is complete, nothing more is written here.
    m_held = Bytes();
}

// Closes the buffer being appended to and turns it into a segment. Whatever is put in m_segments
// next then comes after everything written so far.
void Session::sealOutput()
{
    if (!m_out.empty())
        m_segments.push_back(makeShared(std::exchange(m_out, {})));
}

std::vector<SharedBytes> Session::takeOutput()
{
    sealOutput();
    return std::exchange(m_segments, {});
}

Bytes Session::takeOutputBytes()
{
    // Without segments the pending buffer is handed over with no copy. Otherwise the segments go
    // first, as they are older than m_out.
    if (m_segments.empty())
        return std::exchange(m_out, {});
    Bytes all;
    for (const SharedBytes& segment : m_segments)
        all.insert(all.end(), segment->begin(), segment->end());
    all.insert(all.end(), m_out.begin(), m_out.end());
    m_segments.clear();
    m_out.clear();
    return all;
}

uint64_t Session::unacknowledgedBytes() const
{
    // The difference cannot go below zero, because onControl() caps m_peerAcked at m_bytesSent.
    return m_announcedWindow == 0 ? 0 : m_bytesSent - m_peerAcked;
}

// The way out for every message except those queued by sendEncoded(). The growth of the target
// buffer is what gets counted, so chunk headers are included, and held messages count from the
// moment they are written.
void Session::sendMessage(const MessageHeader& header, ByteView payload)
{
    Bytes& target = m_handshake.isComplete() ? m_out : m_held;
    const size_t before = target.size();
    m_writer.write(header, payload, target);
    m_bytesSent += target.size() - before;
}

// Commands go out as AMF0 with timestamp 0, whichever form the peer uses for its own.
void Session::sendCommand(uint32_t streamId, const Command& command)
{
    const Bytes payload = encodeCommand(command);
    sendMessage({MessageType::CommandAmf0, commandChunkStream(streamId), streamId, 0}, payload);
}

void Session::sendControl(MessageType type, ByteView payload)
{
    sendMessage({type, ChunkStream::Control, 0, 0}, payload);
}

void Session::sendUserControl(UserControlEvent event, uint32_t first, std::optional<uint32_t> second)
{
    Bytes payload;
    detail::putU16(payload, static_cast<uint16_t>(event));
    detail::putU32(payload, first);
    if (second)
        detail::putU32(payload, *second);
    sendControl(MessageType::UserControl, payload);
}

// Ids count up from 1, so a connect made before any other tracked call carries 1, and 0 is left
// for calls that want no reply.
double Session::nextTransaction(Pending kind)
{
    const double id = ++m_lastTransaction;
    m_pending.emplace(id, kind);
    if (m_pending.size() > m_options.limits.maxPendingCalls)
        m_pending.erase(m_pending.begin());
    return id;
}

bool Session::sendEncoded(const EncodedMessage& encoded)
{
    // The writer must agree before anything is queued, since the bytes are already cut into chunks
    // and cannot be adapted here.
    if (!encoded.bytes || !m_writer.noteSent(encoded))
        return false;
    if (!m_handshake.isComplete()) {
        // Before the handshake is complete the bytes are copied, to keep their place among the
        // other held messages.
        m_held.insert(m_held.end(), encoded.bytes->begin(), encoded.bytes->end());
    } else {
        // Messages already in m_out must stay ahead of the shared buffer, so they become a segment
        // of their own first.
        sealOutput();
        m_segments.push_back(encoded.bytes);
    }
    m_bytesSent += encoded.bytes->size();
    return true;
}

EncodedMessage Session::encodeShared(
    MessageType type, uint32_t streamId, uint32_t timestamp, ByteView payload, uint32_t chunkSize)
{
    // The same chunk streams as in sendAudio(), sendVideo() and sendData(); types other than audio
    // and video take the data one.
    const uint32_t chunkStream = type == MessageType::Audio ? ChunkStream::Audio
        : type == MessageType::Video                        ? ChunkStream::Video
                                                            : ChunkStream::Data;
    return ChunkWriter::encodeShared({type, chunkStream, streamId, timestamp}, payload, chunkSize);
}

// ---- client role

double Session::connect(AmfValue commandObject, std::vector<AmfValue> arguments)
{
    assert(m_role == Role::Client);
    const double id = nextTransaction(Pending::Connect);
    sendCommand(0, {name::Connect, id, std::move(commandObject), std::move(arguments)});
    return id;
}

double Session::createStream()
{
    assert(m_role == Role::Client);
    const double id = nextTransaction(Pending::CreateStream);
    sendCommand(0, {name::CreateStream, id, AmfValue::null(), {}});
    return id;
}

// Carries transaction id 0 and leaves no entry in m_pending, as do the stream commands below. The
// parameter does not hide the namespace of the same name, because a name before "::" is looked up
// only among namespaces and types.
void Session::play(uint32_t streamId, std::string_view name, double startMilliseconds)
{
    sendCommand(streamId,
        {name::Play, 0, AmfValue::null(),
            {AmfValue::string(std::string(name)), AmfValue::number(startMilliseconds)}});
}

void Session::publish(uint32_t streamId, std::string_view name, std::string_view type)
{
    sendCommand(streamId,
        {name::Publish, 0, AmfValue::null(),
            {AmfValue::string(std::string(name)), AmfValue::string(std::string(type))}});
}

void Session::pause(uint32_t streamId, Pausing pausing, double milliseconds)
{
    // The boolean is true to pause and false to resume, and the milliseconds follow it;
    // onStreamCommand() reads them in this order.
    sendCommand(streamId,
        {name::Pause, 0, AmfValue::null(),
            {AmfValue::boolean(pausing == Pausing::Pause), AmfValue::number(milliseconds)}});
}

void Session::seek(uint32_t streamId, double milliseconds)
{
    sendCommand(streamId, {name::Seek, 0, AmfValue::null(), {AmfValue::number(milliseconds)}});
}

void Session::closeStream(uint32_t streamId)
{
    sendCommand(streamId, {name::CloseStream, 0, AmfValue::null(), {}});
}

void Session::deleteStream(uint32_t streamId)
{
    // Sent on the connection with the id as an argument, unlike closeStream, which travels on the
    // stream it closes.
    sendCommand(0, {name::DeleteStream, 0, AmfValue::null(), {AmfValue::number(streamId)}});
}

void Session::receiveAudio(uint32_t streamId, Receiving receiving)
{
    sendCommand(
        streamId, {name::ReceiveAudio, 0, AmfValue::null(), {AmfValue::boolean(receiving == Receiving::On)}});
}

void Session::receiveVideo(uint32_t streamId, Receiving receiving)
{
    sendCommand(
        streamId, {name::ReceiveVideo, 0, AmfValue::null(), {AmfValue::boolean(receiving == Receiving::On)}});
}

void Session::setBufferLength(uint32_t streamId, uint32_t milliseconds)
{
    // Stream id first, then the time, giving the 10-byte form that onUserControl() expects.
    sendUserControl(UserControlEvent::SetBufferLength, streamId, milliseconds);
}

// ---- server role

void Session::acceptConnect(double transactionId, AmfValue properties, AmfValue info)
{
    assert(m_role == Role::Server);
    Bytes window;
    detail::putU32(window, m_options.windowAckSize);
    sendControl(MessageType::WindowAckSize, window);
    // From here on unacknowledgedBytes() reports a real figure, and a Set Peer Bandwidth from the
    // client with this same value needs no answer.
    m_announcedWindow = m_options.windowAckSize;
    // The same four window bytes plus a limit type, 5 in all: 2500000 gives 00 26 25 A0 02.
    Bytes bandwidth = window;
    detail::putU8(bandwidth, 2); // dynamic
    sendControl(MessageType::SetPeerBandwidth, bandwidth);
    if (properties.isNull()) {
        properties = AmfValue::object({
            {"fmsVer", AmfValue::string("FMS/3,0,1,123")},
            {"capabilities", AmfValue::number(31)},
            {"mode", AmfValue::number(1)},
        });
    }
    if (info.isNull()) {
        info = makeStatusInfo("status", "NetConnection.Connect.Success", "Connection succeeded.");
        // Encoding 0 is AMF0, the form in which sendCommand() writes. It is added only to the
        // default info; an info object given by the caller is sent as it is.
        info.set("objectEncoding", AmfValue::number(0));
    }
    sendCommand(0, {name::Result, transactionId, std::move(properties), {std::move(info)}});
}

// Only sends the answer: the session stays usable and closing the connection is left to the
// caller.
void Session::rejectConnect(double transactionId, std::string_view description)
{
    assert(m_role == Role::Server);
    sendCommand(0,
        {name::Error, transactionId, AmfValue::null(),
            {makeStatusInfo("error", "NetConnection.Connect.Rejected", description)}});
}

void Session::sendStatus(uint32_t streamId, AmfValue info)
{
    sendCommand(streamId, {name::OnStatus, 0, AmfValue::null(), {std::move(info)}});
}

void Session::sendStreamEvent(UserControlEvent event, uint32_t streamId)
{
    sendUserControl(event, streamId);
}

void Session::sendPingRequest(uint32_t timestamp)
{
    sendUserControl(UserControlEvent::PingRequest, timestamp);
}

// ---- both roles

double Session::call(std::string_view name, std::vector<AmfValue> arguments, Reply reply, uint32_t streamId)
{
    // Only a call that expects a reply takes a number and a place in m_pending.
    const double id = reply == Reply::Expected ? nextTransaction(Pending::Call) : 0;
    sendCommand(streamId, {std::string(name), id, AmfValue::null(), std::move(arguments)});
    return id;
}

// Goes out on stream 0 even if the call came in on another stream; the peer matches it by
// transaction id, so pass the id from the request event unchanged.
void Session::replyResult(double transactionId, std::vector<AmfValue> arguments, AmfValue commandObject)
{
    sendCommand(0, {name::Result, transactionId, std::move(commandObject), std::move(arguments)});
}

void Session::replyError(double transactionId, std::vector<AmfValue> arguments, AmfValue commandObject)
{
    sendCommand(0, {name::Error, transactionId, std::move(commandObject), std::move(arguments)});
}

void Session::replyResultEncoded(double transactionId, ByteView encodedArguments)
{
    // AMF0 values simply follow one another, so a _result encoded without arguments can be
    // completed by appending them. The appended bytes are not checked.
    Bytes payload = encodeCommand({name::Result, transactionId, AmfValue::null(), {}});
    payload.insert(payload.end(), encodedArguments.begin(), encodedArguments.end());
    sendMessage({MessageType::CommandAmf0, ChunkStream::Command, 0, 0}, payload);
}

void Session::sendData(
    uint32_t streamId, std::string_view name, const std::vector<AmfValue>& arguments, uint32_t timestamp)
{
    const Bytes payload = encodeDataMessage(name, arguments);
    sendMessage({MessageType::DataAmf0, ChunkStream::Data, streamId, timestamp}, payload);
}

void Session::sendAudio(uint32_t streamId, uint32_t timestamp, ByteView payload)
{
    sendMessage({MessageType::Audio, ChunkStream::Audio, streamId, timestamp}, payload);
}

void Session::sendVideo(uint32_t streamId, uint32_t timestamp, ByteView payload)
{
    sendMessage({MessageType::Video, ChunkStream::Video, streamId, timestamp}, payload);
}

// The result is an object with properties, which onServerCommand() demands of a connect. Encoding
// 0 asks the server for AMF0, the only encoding the command decoder here accepts for values.
AmfValue makeConnectObject(std::string_view app, std::string_view tcUrl)
{
    return AmfValue::object({
        {"app", AmfValue::string(std::string(app))},
        {"flashVer", AmfValue::string("LNX 9,0,124,2")},
        {"tcUrl", AmfValue::string(std::string(tcUrl))},
        {"fpad", AmfValue::boolean(false)},
        {"capabilities", AmfValue::number(15)},
        {"audioCodecs", AmfValue::number(4071)},
        {"videoCodecs", AmfValue::number(252)},
        {"videoFunction", AmfValue::number(1)},
        {"objectEncoding", AmfValue::number(0)},
    });
}

} // namespace rtmp
