#pragma once

#include "rtmp/AmfDecoder.h"
#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"
#include "rtmp/ChunkReader.h"
#include "rtmp/ChunkWriter.h"
#include "rtmp/Commands.h"
#include "rtmp/Handshake.h"
#include "rtmp/Message.h"
#include "rtmp/Role.h"
#include "rtmp/SessionEvent.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rtmp {

namespace detail {
enum class StreamCommand : uint8_t;
} // namespace detail

struct SessionLimits {
    ChunkReaderLimits chunks;
    AmfLimits amf;
    uint32_t maxStreams = 16; // server: message streams the peer may hold open
    uint32_t maxStreamNameLength = 1024; // play and publish names
    uint32_t maxPendingCalls = 1024; // our calls awaiting a reply; older ones are forgotten
};

struct SessionOptions {
    uint32_t chunkSize = 4096; // outgoing; announced right after the handshake
    uint32_t windowAckSize = 2500000; // server: the window announced on acceptConnect
    uint64_t seed = 0; // handshake randomness; 0 takes one from the system
    SessionLimits limits;
};

// One RTMP connection, either role, without I/O: feed it the bytes the socket read with
// receive(), then poll its events, then write what takeOutput() gives to the socket. It
// never blocks, owns no socket, timer or thread, and calls nothing back; every call runs
// to its end. Not thread-safe: use one session from one thread at a time.
//
// Handshake: a client session queues C0/C1 on construction (offering the digest form); a
// server session answers whichever form the client uses. Messages the caller sends before
// the handshake is complete are held and go out right after it.
//
// The session itself handles: chunk size (announcing its own, applying the peer's), abort,
// acknowledgements within the peer's window, Set Peer Bandwidth (answered with Window
// Acknowledgement Size), ping requests (answered), transaction ids and the matching of
// replies, and, in the server role, createStream (answered with a new stream id, at most
// SessionLimits::maxStreams at a time) and deleteStream (the id is released). Everything
// else comes out as events (SessionEvent.h).
//
// A peer that breaks the protocol or a limit fails the session: receive() returns Failed,
// failureReason() says why in one line, and the session takes no further input. The caller
// then closes the connection. Nothing the peer sends can make the session assert.
class Session {
public:
    enum class ReceiveStatus { Ok, Failed };
    enum class Reply { None, Expected };
    enum class Pausing { Pause, Resume };
    enum class Receiving { Off, On };

    explicit Session(Role role, SessionOptions options = {});

    Role role() const { return m_role; }

    // ---- input and events

    ReceiveStatus receive(ByteView bytes);
    bool isFailed() const { return !m_failure.empty(); }
    const std::string& failureReason() const { return m_failure; }
    bool isHandshakeComplete() const { return m_handshake.isComplete(); }
    // True while the input so far ends inside the handshake or inside a chunk or message:
    // a connection that closes now was cut off, not closed cleanly.
    bool hasPartialInput() const;
    Handshake::Form handshakeForm() const { return m_handshake.form(); }

    // The next event, oldest first; nullopt when there is none.
    std::optional<SessionEvent> pollEvent();

    // ---- output

    bool hasOutput() const { return !m_segments.empty() || !m_out.empty(); }
    // Everything queued, in order, as separate buffers (for scatter-gather writes; shared
    // buffers given to sendEncoded() come back as the same objects). Empties the queue.
    std::vector<SharedBytes> takeOutput();
    // The same, concatenated into one buffer.
    Bytes takeOutputBytes();

    // Bytes received, and bytes queued for sending, since the session began (handshake
    // included). unacknowledgedBytes() is what the peer has not yet acknowledged of what
    // was queued: a relay can tell a slow player by it. It is 0 until this session has
    // announced a window to the peer (a server in acceptConnect(), a client when it answers
    // Set Peer Bandwidth), since peers acknowledge only then.
    uint64_t bytesReceived() const { return m_bytesReceived; }
    uint64_t bytesSent() const { return m_bytesSent; }
    uint64_t unacknowledgedBytes() const;
    uint32_t peerWindowAckSize() const { return m_peerWindow; }
    uint32_t outChunkSize() const { return m_writer.chunkSize(); }

    // ---- client role

    // Sends connect with the command object (app, tcUrl, …; see makeConnectObject()) and
    // the extra arguments. The answer comes as ConnectResult. Returns the transaction id.
    double connect(AmfValue commandObject, std::vector<AmfValue> arguments = {});
    // The answer comes as StreamCreated with this transaction id.
    double createStream();
    // Stream commands on a stream from createStream. Their answers come as StatusReceived
    // (onStatus), user control events and the stream's data and media messages.
    void play(uint32_t streamId, std::string_view name, double startMilliseconds = -2000);
    void publish(uint32_t streamId, std::string_view name, std::string_view type = "live");
    void pause(uint32_t streamId, Pausing pausing, double milliseconds);
    void seek(uint32_t streamId, double milliseconds);
    void closeStream(uint32_t streamId);
    void deleteStream(uint32_t streamId);
    void receiveAudio(uint32_t streamId, Receiving receiving);
    void receiveVideo(uint32_t streamId, Receiving receiving);
    // The user control event Set Buffer Length, telling the server the player's buffer time.
    void setBufferLength(uint32_t streamId, uint32_t milliseconds);

    // ---- server role

    // Answers a ConnectRequest: sends Window Acknowledgement Size and Set Peer Bandwidth,
    // then _result with `properties` (fmsVer, capabilities, mode when null) and `info`
    // ("NetConnection.Connect.Success" when null). rejectConnect sends _error with
    // "NetConnection.Connect.Rejected" and the description.
    void acceptConnect(
        double transactionId, AmfValue properties = AmfValue::null(), AmfValue info = AmfValue::null());
    void rejectConnect(double transactionId, std::string_view description);
    // onStatus on a stream (makeStatusInfo() builds `info`).
    void sendStatus(uint32_t streamId, AmfValue info);
    // StreamBegin, StreamEof, StreamDry or StreamIsRecorded for a stream.
    void sendStreamEvent(UserControlEvent event, uint32_t streamId);
    void sendPingRequest(uint32_t timestamp);

    // ---- both roles

    // Calls a method of the peer by name. With Reply::Expected the call gets a transaction
    // id and its answer comes as CallReply; without, it carries transaction id 0. Returns
    // the transaction id.
    double call(std::string_view name, std::vector<AmfValue> arguments, Reply reply = Reply::None,
        uint32_t streamId = 0);
    // Answers a CallRequest that carried a non-zero transaction id.
    void replyResult(
        double transactionId, std::vector<AmfValue> arguments, AmfValue commandObject = AmfValue::null());
    void replyError(
        double transactionId, std::vector<AmfValue> arguments, AmfValue commandObject = AmfValue::null());
    // A _result whose arguments are already AMF0-encoded, back to back (encodeAmf0): an
    // answer that many peers get alike is encoded once, not once per peer.
    void replyResultEncoded(double transactionId, ByteView encodedArguments);

    // A data message ("onMetaData", "@setDataFrame", …) on a stream.
    void sendData(uint32_t streamId, std::string_view name, const std::vector<AmfValue>& arguments,
        uint32_t timestamp = 0);
    // Audio and video messages: FLV tag bodies.
    void sendAudio(uint32_t streamId, uint32_t timestamp, ByteView payload);
    void sendVideo(uint32_t streamId, uint32_t timestamp, ByteView payload);

    // Fast relay: encode a message once with encodeShared(), then give the same object to
    // every session whose outChunkSize() equals its chunk size and whose player stream has
    // its stream id. The buffer is queued without a copy and counted in bytesSent().
    // Returns false and queues nothing when the chunk size differs (send it the usual way).
    bool sendEncoded(const EncodedMessage& encoded);
    // Audio, video or AMF0 data, on the chunk stream the session uses for that type.
    static EncodedMessage encodeShared(
        MessageType type, uint32_t streamId, uint32_t timestamp, ByteView payload, uint32_t chunkSize);

private:
    enum class Pending { Connect, CreateStream, Call };

    void sendMessage(const MessageHeader& header, ByteView payload);
    void sendCommand(uint32_t streamId, const Command& command);
    void sendControl(MessageType type, ByteView payload);
    void sendUserControl(UserControlEvent event, uint32_t first, std::optional<uint32_t> second = {});
    double nextTransaction(Pending kind);
    void queueRaw(ByteView bytes);
    void sealOutput();
    void afterHandshake();

    bool receiveChunks(ByteView bytes);
    bool dispatch(Message& message);
    bool onControl(const Message& message);
    bool onUserControl(const Message& message);
    bool onCommand(const Message& message);
    bool onReply(const Command& command);
    bool onServerCommand(uint32_t streamId, Command& command);
    bool onStreamCommand(uint32_t streamId, detail::StreamCommand kind, Command& command);
    bool onData(const Message& message);
    bool onAggregate(const Message& message);
    void acknowledge();
    bool fail(std::string reason);

    Role m_role;
    SessionOptions m_options;
    Handshake m_handshake;
    ChunkReader m_reader;
    ChunkWriter m_writer;

    std::deque<SessionEvent> m_events;
    std::vector<SharedBytes> m_segments; // sealed output, oldest first
    Bytes m_out; // output being appended to
    Bytes m_held; // chunk output written before the handshake completed

    uint64_t m_bytesReceived = 0;
    uint64_t m_bytesSent = 0;
    uint64_t m_lastAckSent = 0; // bytesReceived when we last acknowledged
    uint64_t m_peerAcked = 0; // bytes the peer acknowledged, unwrapped from 32 bits
    uint32_t m_peerWindow = 0; // the peer wants an acknowledgement every this many bytes
    uint32_t m_announcedWindow = 0; // the last Window Acknowledgement Size we sent

    double m_lastTransaction = 0;
    std::map<double, Pending> m_pending; // our calls awaiting _result or _error
    std::set<uint32_t> m_streams; // server: stream ids the peer created
    bool m_connectSeen = false; // server: a connect call arrived
    std::string m_failure;
};

// A connect command object as Flash-era players send it: app, flashVer, tcUrl, fpad,
// capabilities, audioCodecs, videoCodecs, videoFunction, objectEncoding 0.
AmfValue makeConnectObject(std::string_view app, std::string_view tcUrl);

} // namespace rtmp
