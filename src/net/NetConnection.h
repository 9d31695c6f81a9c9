#pragma once

#include "net/ClientObject.h"
#include "net/NetStatus.h"
#include "net/Responder.h"
#include "net/RtmpUrl.h"
#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"
#include "rtmp/SessionEvent.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class QTcpSocket;

namespace rtmp {
class Session;
}

namespace net {

class NetStream;

// One RTMP connection of the client, on a QTcpSocket driven by the Qt main thread: connect to an
// rtmp:// address with connect arguments, make remote calls with or without a reply, answer the
// server's calls to the methods of client(), and carry the NetStreams created on it. The protocol
// itself is rtmp::Session's; this class owns the socket and turns the session's events into reports.
// Nothing blocks and nothing is locked.
//
// Reports, and exactly when each is raised:
// - netStatus "NetConnection.Connect.Success": the server accepted the connect call.
// - netStatus "NetConnection.Connect.Failed" (level "error"): the connection never got as far as a
//   reply to connect: the address is malformed, the host is unknown, the TCP connection is refused or
//   breaks, or the server closes it during the handshake or before it answers. Raised once.
// - netStatus "NetConnection.Connect.Rejected" (or the code the server gave its _error), then
//   "NetConnection.Connect.Closed": the server answered connect with _error. The socket is closed.
// - netStatus "NetConnection.Connect.Closed": after Success, the server closed the connection or the
//   socket failed. Not raised by close(): the caller knows.
// - netStatus with the server's own code: an onStatus the server sends on the connection itself.
// - ioError: the server's input could not be used: it broke the protocol or a bound (a malformed
//   chunk, handshake or AMF value, a message or chunk size beyond the limits, AMF nested too deep),
//   it closed the connection in the middle of a message, or the socket failed after Success with
//   an error other than the server closing it. The connection is then closed, and the Closed (after
//   Success) or Failed (before) report follows.
// - securityError: connect() was given an rtmps://, rtmpe:// or rtmpte:// address. These ask for an
//   encrypted connection, which this client does not offer, and it does not fall back to plain RTMP
//   on its own: nothing is sent. No netStatus follows.
// - asyncError: the server called a method that client() does not have. A reply it asked for is an
//   _error with "NetConnection.Call.Failed".
//
// Re-entrancy: reports are raised from queued socket notifications, never from inside a call on
// this class, so a listener sees the connection in a settled state. A listener may call any method
// here (close(), connect() again) and may destroy the connection or its streams, also with plain
// delete: processing stops at once and nothing of theirs is touched afterwards.
//
// Remote calls made while the connection is still connecting are held and sent right after
// Success (at most MaxHeldCalls of them), and dropped with a log line if it fails; calls on a
// closed connection are dropped with a log line.
class NetConnection : public QObject {
    Q_OBJECT
public:
    explicit NetConnection(QObject* parent = nullptr);
    ~NetConnection() override;

    // Opens a connection to `url`, closing any earlier one first (silently). `arguments` follow the
    // command object of the connect call. Every outcome is reported later, never from inside this call.
    void connect(const QString& url, std::vector<rtmp::AmfValue> arguments = {});
    // Closes the connection and every stream on it, after what is queued has been written. Raises
    // nothing; pending replies are dropped.
    void close();

    // Calls `name` on the server. With a responder that has a handler, the server is asked for a
    // reply and the responder gets it.
    void call(std::string_view name, std::vector<rtmp::AmfValue> arguments, Responder responder = {});

    // The methods the server may call on this connection.
    ClientObject& client() { return m_client; }

    bool isConnected() const { return m_state == State::Connected; }
    // The address of the last connect().
    const QString& uri() const { return m_uri; }

    static constexpr size_t MaxHeldCalls = 256;

signals:
    void netStatus(const net::NetStatus& status);
    void ioError(const QString& text);
    void securityError(const QString& text);
    void asyncError(const QString& text);

private:
    friend class NetStream;

    enum class State { Closed, Connecting, Connected };
    // Why the socket ended: the server hung up, or the socket failed on its own.
    enum class SocketEnd { ServerClosed, Failed };
    // How shutdown() leaves the socket: write what is queued first, or drop it at once.
    enum class Closing { Graceful, Abort };

    struct HeldCall {
        std::string name;
        std::vector<rtmp::AmfValue> arguments;
        Responder responder;
    };

    // True while the object lives and neither close() nor connect() ran since it was made: what a
    // loop checks after every report it raised.
    class Guard {
    public:
        explicit Guard(NetConnection* connection);
        bool alive() const;

    private:
        QPointer<NetConnection> m_connection;
        uint64_t m_generation;
    };

    // For NetStream: streams ask for a stream id, send on the session and leave.
    bool requestStream(NetStream* stream);
    void forgetStream(NetStream* stream);
    rtmp::Session* session() const;
    void flushOutput();
    int64_t outputBacklog() const;

    void onSocketConnected();
    void onSocketReadable();
    void onSocketEnded(const QString& reason, SocketEnd end);
    bool readInput(const Guard& guard);
    bool processEvents(const Guard& guard);
    // The server stopped sending in the middle of a handshake, chunk or message.
    bool inputCutOff() const;
    void handle(rtmp::ConnectResult& event);
    void handle(rtmp::CallRequest& event);
    void handle(rtmp::CallReply& event);
    void handle(rtmp::StreamCreated& event);
    void handle(rtmp::StatusReceived& event);
    void handle(rtmp::DataReceived& event);
    void handle(rtmp::MediaReceived& event);
    void handle(rtmp::UserControlReceived& event);
    template<typename ServerSide> void handle(ServerSide&) { }
    NetStream* streamOf(uint32_t streamId) const;

    void sendCall(std::string_view name, std::vector<rtmp::AmfValue> arguments, Responder responder);
    // The server's input could not be used: close and report ioError, then Closed or Failed.
    void failInput(const QString& reason);
    // Ends the connection without a report; the streams on it close silently.
    void shutdown(Closing closing);
    // Raises a report later unless the connection changed meanwhile (outcomes of connect()).
    void reportLater(NetStatus status);

    State m_state = State::Closed;
    uint64_t m_generation = 0;
    QString m_uri;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<rtmp::Session> m_session;
    rtmp::Bytes m_readBuffer;
    ClientObject m_client;
    std::vector<HeldCall> m_heldCalls;
    std::vector<QPointer<NetStream>> m_heldStreams; // createStream asked while connecting
    std::map<double, Responder> m_pendingReplies; // by transaction id
    std::map<double, QPointer<NetStream>> m_creating; // createStream sent, by transaction id
    std::map<uint32_t, QPointer<NetStream>> m_streams; // by message stream id
};

} // namespace net
