#pragma once

#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"
#include "rtmp/Message.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rtmp {

// What a Session reports after receive(). Events come out in the order the messages
// arrived. "Client" and "Server" say which role raises an event; the rest come in both.

// Client: the reply to connect(). `info` is the info record ("NetConnection.Connect.
// Success", ".Rejected", …); `properties` the server's command object (fmsVer, …).
struct ConnectResult {
    bool accepted = false;
    AmfValue properties;
    AmfValue info;
};

// Server: the peer's connect call. Answer with Session::acceptConnect() or rejectConnect().
struct ConnectRequest {
    double transactionId = 0;
    AmfValue commandObject; // app, tcUrl, flashVer, objectEncoding, …
    std::vector<AmfValue> arguments;

    std::string_view app() const { return commandObject.stringAt("app"); }
    std::string_view tcUrl() const { return commandObject.stringAt("tcUrl"); }
};

// The peer called a method by name that the session does not handle itself (client:
// "onBWDone", "onMessage", …; server: "sendMessage", "releaseStream", "FCPublish", …). A
// non-zero transaction id asks for a reply: Session::replyResult() or replyError().
struct CallRequest {
    uint32_t streamId = 0;
    std::string name;
    double transactionId = 0;
    AmfValue commandObject;
    std::vector<AmfValue> arguments;
};

// The peer's _result or _error to a call() that asked for a reply.
struct CallReply {
    double transactionId = 0;
    bool isError = false;
    AmfValue commandObject;
    std::vector<AmfValue> arguments;
};

// Client: createStream() answered; `streamId` is 0 when the server refused (`info` then
// holds its error record, if any). Server: the peer's createStream, already answered
// with the new `streamId`.
struct StreamCreated {
    double transactionId = 0;
    uint32_t streamId = 0;
    AmfValue info;
};

// An onStatus call: `info` is the record with level, code and description.
struct StatusReceived {
    uint32_t streamId = 0;
    AmfValue info;

    std::string_view level() const { return info.stringAt("level"); }
    std::string_view code() const { return info.stringAt("code"); }
    std::string_view description() const { return info.stringAt("description"); }
};

// Server: stream commands of the peer. The session checks their form and bounds (a
// stream name has at most SessionLimits::maxStreamNameLength bytes), not that the stream
// exists or what it may do: that is the application's decision, answered with
// sendStatus() and the user control events.
struct PlayRequest {
    uint32_t streamId = 0;
    std::string name;
    double start = -2000; // milliseconds; -2000 and -1000 ask for live (or recorded) from now
    double duration = -1; // -1: until it ends
    bool reset = true;
};

struct PublishRequest {
    uint32_t streamId = 0;
    std::string name;
    std::string type; // "live", "record" or "append"; "live" when absent
};

struct PauseRequest {
    uint32_t streamId = 0;
    bool pause = true;
    double milliseconds = 0;
};

struct SeekRequest {
    uint32_t streamId = 0;
    double milliseconds = 0;
};

struct CloseStreamRequest {
    uint32_t streamId = 0;
};

// The session has already released the stream id.
struct DeleteStreamRequest {
    uint32_t streamId = 0;
};

// receiveAudio / receiveVideo; `type` is MessageType::Audio or MessageType::Video.
struct ReceiveMediaRequest {
    uint32_t streamId = 0;
    MessageType type = MessageType::Audio;
    bool enabled = true;
};

// A data message: "onMetaData", "@setDataFrame" (its first argument names the record it
// sets, normally "onMetaData"), "|RtmpSampleAccess", "onCuePoint", or any other name.
struct DataReceived {
    uint32_t streamId = 0;
    uint32_t timestamp = 0;
    std::string name;
    std::vector<AmfValue> arguments;
};

// An audio or video message: an FLV tag body (codec byte(s) then codec data). Messages of
// an aggregate come out one by one with their own timestamps.
struct MediaReceived {
    uint32_t streamId = 0;
    MessageType type = MessageType::Video;
    uint32_t timestamp = 0;
    SharedBytes payload; // never null
};

// A user control event of the peer. `value` is the buffer length in milliseconds for
// SetBufferLength and the timestamp for the pings; 0 otherwise. The session answers a
// PingRequest itself and still reports it.
struct UserControlReceived {
    UserControlEvent event = UserControlEvent::StreamBegin;
    uint32_t streamId = 0;
    uint32_t value = 0;
};

using SessionEvent = std::variant<ConnectResult, ConnectRequest, CallRequest, CallReply, StreamCreated,
    StatusReceived, PlayRequest, PublishRequest, PauseRequest, SeekRequest, CloseStreamRequest,
    DeleteStreamRequest, ReceiveMediaRequest, DataReceived, MediaReceived, UserControlReceived>;

} // namespace rtmp
