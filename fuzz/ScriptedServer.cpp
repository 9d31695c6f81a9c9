/*
 * Plays the server side of connections from the client under test, driven by Qt's event loop. Each
 * accepted socket gets a Peer whose session is fed by onReadable(), which answers connects, notes
 * pongs and queues other events for the script. Session calls only buffer output, so a script must
 * flush() before the client can see it, and sync() then waits until the client has read it.
 * reset() drops the peers between inputs while the listeners stay up.
 */
#include "ScriptedServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>

#include <unistd.h>

namespace fuzz {

namespace {

// Longer than any client takes to answer a ping on loopback, even under the sanitizers; only a
// client that stopped reading without closing waits it out.
constexpr int SyncTimeoutMs = 2000;

} // namespace

rtmp::SessionOptions ScriptedServer::Peer::options()
{
    rtmp::SessionOptions options;
    // A fixed seed keeps the session's side repeatable from run to run.
    options.seed = 1;
    return options;
}

ScriptedServer::ScriptedServer()
{
    QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { onConnection(); });
}

bool ScriptedServer::listen(const QHostAddress& address, quint16 port)
{
    return m_server.listen(address, port);
}

ScriptedServer::Peer* ScriptedServer::ready()
{
    // Newest first: the latest peer still connected decides alone. While it is in its handshake
    // the result is null, even if an older peer is ready.
    for (auto it = m_peers.rbegin(); it != m_peers.rend(); ++it) {
        if (!(*it)->gone)
            return (*it)->session.isHandshakeComplete() ? it->get() : nullptr;
    }
    return nullptr;
}

// `known` is the index of the awaited peer, so passing the number of peers already seen waits for
// the next one. Null means that it left or that time ran out.
ScriptedServer::Peer* ScriptedServer::waitForConnect(size_t known)
{
    const QDeadlineTimer deadline(SyncTimeoutMs);
    while (!deadline.hasExpired()) {
        if (known < m_peers.size()) {
            Peer& peer = *m_peers[known];
            if (peer.gone)
                return nullptr;
            if (peer.connectSeen)
                return &peer;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
    }
    return nullptr;
}

void ScriptedServer::onConnection()
{
    // One signal may stand for several pending connections, so the queue is drained.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(&m_server);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto peer = std::make_unique<Peer>();
        peer->socket = socket;
        // The slots keep this pointer. It stays good when m_peers grows, since only the
        // unique_ptrs move, and reset() cuts the slots before freeing the peer.
        Peer* raw = peer.get();
        m_peers.push_back(std::move(peer));
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, raw] { onReadable(*raw); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [raw] { raw->gone = true; });
    }
}

void ScriptedServer::onReadable(Peer& peer)
{
    const QByteArray bytes = peer.socket->readAll();
    if (peer.gone)
        return;
    const rtmp::ByteView view(reinterpret_cast<const uint8_t*>(bytes.data()), size_t(bytes.size()));
    if (peer.session.receive(view) == rtmp::Session::ReceiveStatus::Failed) {
        // The client broke the protocol: that is a finding, not a script's doing.
        qFatal("the client broke the protocol: %s", peer.session.failureReason().c_str());
    }
    while (auto event = peer.session.pollEvent()) {
        if (const auto* connect = std::get_if<rtmp::ConnectRequest>(&*event)) {
            // Set whatever the answer, so waitForConnect() also returns a peer whose connect was
            // refused or left unanswered.
            peer.connectSeen = true;
            if (connectAnswer == ConnectAnswer::Accept)
                peer.session.acceptConnect(connect->transactionId);
            else if (connectAnswer == ConnectAnswer::Reject)
                peer.session.rejectConnect(connect->transactionId, "refused by the script");
            continue;
        }
        if (const auto* control = std::get_if<rtmp::UserControlReceived>(&*event)) {
            if (control->event == rtmp::UserControlEvent::PingResponse)
                peer.lastPong = control->value;
            continue;
        }
        peer.events.push_back(std::move(*event));
    }
    // Sends what receive() and the connect answers left in the session.
    flush(peer);
}

void ScriptedServer::flush(Peer& peer)
{
    if (peer.gone || !peer.session.hasOutput())
        return;
    const rtmp::Bytes bytes = peer.session.takeOutputBytes();
    peer.socket->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

void ScriptedServer::sync(Peer& peer)
{
    if (peer.gone || !peer.session.isHandshakeComplete()) {
        QCoreApplication::processEvents();
        return;
    }
    // The ping follows all earlier output on an ordered stream, so its pong shows that the client
    // has read everything before it. A fresh number each time keeps a late pong to ping 7 from
    // ending the wait for ping 8.
    const uint32_t ping = ++m_pings;
    peer.session.sendPingRequest(ping);
    flush(peer);
    const QDeadlineTimer deadline(SyncTimeoutMs);
    while (!peer.gone && peer.lastPong != ping && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 10);
}

void ScriptedServer::Peer::hangUp()
{
    if (gone)
        return;
    // Set before abort(), which can emit disconnected at once, so slots run from there already see
    // the peer as gone.
    gone = true;
    socket->abort();
}

void ScriptedServer::reset()
{
    for (auto& peer : m_peers) {
        // Must come before abort() and clear(): the slots hold pointers to peers, and
        // deleteLater() keeps the sockets alive after those peers are freed.
        QObject::disconnect(peer->socket, nullptr, nullptr, nullptr);
        peer->socket->abort();
        peer->socket->deleteLater();
    }
    m_peers.clear();
}

QString LoopbackServers::roomAddress() const
{
    return QStringLiteral("%1:%2").arg(address.toString()).arg(room.port());
}

void LoopbackServers::sync()
{
    if (auto* peer = room.ready())
        room.sync(*peer);
    if (auto* peer = live.ready())
        live.sync(*peer);
}

void LoopbackServers::reset()
{
    // connectAnswer is not restored, so a target that depends on it sets it for each input.
    room.reset();
    live.reset();
}

LoopbackServers& loopbackServers()
{
    static LoopbackServers* made = [] {
        auto* servers = new LoopbackServers;
        const quint32 pid = quint32(getpid());
        for (quint32 attempt = 0; attempt < 16; ++attempt) {
            // The process id spreads parallel processes over loopback: pid 4660 gives 18 as the
            // third octet and 89 as the last, which stays within 1 to 254. Each retry moves the
            // second octet up by one.
            servers->address = QHostAddress(
                (127u << 24) | ((90u + attempt) << 16) | ((pid >> 8 & 0xff) << 8) | (1 + pid % 254));
            // Another process may hold the fixed live port of an address; any port does for the room.
            if (!servers->live.listen(servers->address, 1937))
                continue;
            // No retry here: live is already listening, and a listening QTcpServer refuses a
            // second listen().
            if (!servers->room.listen(servers->address, 0))
                break;
            return servers;
        }
        qFatal("no loopback address to listen on");
    }();
    return *made;
}

} // namespace fuzz
