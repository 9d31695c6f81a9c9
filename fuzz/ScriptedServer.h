#pragma once

#include "rtmp/Session.h"

#include <QHostAddress>
#include <QTcpServer>

#include <deque>
#include <memory>
#include <vector>

class QTcpSocket;

namespace fuzz {

// An RTMP server inside a fuzz target, in its thread, whose every message after the handshake
// comes from the fuzz input. It answers connect (as `connectAnswer` says) and the session's own
// duties; everything else the client sends is kept for the target to answer.
//
// sync() is how a target waits for the client: a ping goes out behind what was sent, and the
// event loop runs until its answer is back, which the client sends only after it has handled
// everything before it; or until the connection is gone.
class ScriptedServer {
public:
    enum class ConnectAnswer { Accept, Reject, None };

    struct Peer {
        QTcpSocket* socket = nullptr; // owned by the server
        rtmp::Session session {rtmp::Role::Server, options()};
        std::deque<rtmp::SessionEvent> events; // unanswered, oldest first
        uint32_t lastPong = 0;
        bool connectSeen = false;
        bool gone = false;

        // Closes the connection from the server's side.
        void hangUp();

        static rtmp::SessionOptions options();
    };

    ScriptedServer();

    bool listen(const QHostAddress& address, quint16 port);
    quint16 port() const { return m_server.serverPort(); }

    ConnectAnswer connectAnswer = ConnectAnswer::Accept;

    // The newest connection still open that completed its handshake; null when there is none.
    Peer* ready();
    // Runs the event loop until the connection made after `known` others has asked to connect
    // and been answered; null when it closes first or does not come in time.
    Peer* waitForConnect(size_t known);
    size_t connectionCount() const { return m_peers.size(); }
    // Sends what `peer`'s session queued.
    void flush(Peer& peer);
    void sync(Peer& peer);
    // Closes every connection and forgets them (between runs).
    void reset();

private:
    void onConnection();
    void onReadable(Peer& peer);

    QTcpServer m_server;
    std::vector<std::unique_ptr<Peer>> m_peers;
    uint32_t m_pings = 0;
};

// The room server and the live server a media client talks to, on a loopback address of this
// process's own (so that runs side by side, and tests on the fixed live port, never meet), made on
// first use. Sync and reset act on both.
struct LoopbackServers {
    ScriptedServer room;
    ScriptedServer live;
    QHostAddress address;

    // "host:port" of the room server, as a media client is given it.
    QString roomAddress() const;
    void sync();
    void reset();
};

LoopbackServers& loopbackServers();

} // namespace fuzz
