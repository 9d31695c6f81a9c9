/*
 * Plays the server end of a connection from inside the test's event loop. Incoming bytes go into
 * the session, whose events are answered if they are connect requests, then recorded and passed to
 * the test's hook; in raw mode they just pile up in a buffer. What the session queues reaches the
 * socket through flush(), so a test that calls the session directly has to flush afterwards.
 */
#include "net/support/FakeServer.h"

#include <QHostAddress>

namespace net::test {

FakeServer::FakeServer(Mode mode)
    : m_mode(mode)
{
    // Port 0 lets the system pick a free port, which url() reads back, so several servers can run
    // side by side.
    m_server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &FakeServer::onConnection);
}

QString FakeServer::url(const QString& path) const
{
    return QStringLiteral("rtmp://127.0.0.1:%1/%2").arg(m_server.serverPort()).arg(path);
}

void FakeServer::onConnection()
{
    // A later client replaces the socket and, in session mode, the session, but the recorded
    // events, the raw input and the paused state carry over.
    m_socket = m_server.nextPendingConnection();
    m_socket->setParent(this);
    m_clientGone = false;
    if (m_mode == Mode::Session) {
        rtmp::SessionOptions options;
        options.seed = 7;
        m_session = std::make_unique<rtmp::Session>(rtmp::Role::Server, options);
    }
    QObject::connect(m_socket, &QTcpSocket::readyRead, this, &FakeServer::onReadable);
    QObject::connect(m_socket, &QTcpSocket::disconnected, this, [this] { m_clientGone = true; });
}

void FakeServer::onReadable()
{
    if (m_paused)
        return;
    const QByteArray bytes = m_socket->readAll();
    if (m_mode == Mode::Raw) {
        m_rawInput += bytes;
        return;
    }
    m_session->receive(rtmp::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    while (auto event = m_session->pollEvent()) {
        if (auto* request = std::get_if<rtmp::ConnectRequest>(&*event)) {
            if (connectAnswer == ConnectAnswer::Accept)
                m_session->acceptConnect(request->transactionId);
            else if (connectAnswer == ConnectAnswer::Reject)
                m_session->rejectConnect(request->transactionId, "not today");
        }
        // The event is copied into the list after the connect answer, and the hook gets the stored
        // copy, so changes it makes show up in events().
        m_events.push_back(*event);
        if (onEvent)
            onEvent(m_events.back());
        if (!m_socket)
            return;
    }
    flush();
}

void FakeServer::flush()
{
    // Without a session there is nothing queued, so raw mode passes through here harmlessly.
    // writeRaw() and closeClient() rely on that, but they still need a client.
    if (!m_socket || !m_session)
        return;
    const rtmp::Bytes bytes = m_session->takeOutputBytes();
    m_socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

void FakeServer::writeRaw(const QByteArray& bytes)
{
    flush();
    m_socket->write(bytes);
}

void FakeServer::pause()
{
    m_paused = true;
    // Not reading is not enough, because Qt would go on buffering without limit. A one-byte buffer
    // leaves the data in the system's socket buffer, which fills until the client's writes stall;
    // 0 in resume() lifts the limit.
    m_socket->setReadBufferSize(1);
}

void FakeServer::resume()
{
    m_paused = false;
    m_socket->setReadBufferSize(0);
    // Bytes that arrived during the pause already had their readyRead, so they must be fetched
    // here and not on the next signal.
    onReadable();
}

void FakeServer::closeClient()
{
    flush();
    m_socket->disconnectFromHost();
}

QByteArray rawChunk(
    uint8_t csid, uint32_t declaredLength, uint8_t type, uint32_t streamId, const QByteArray& body)
{
    QByteArray chunk;
    // The id has to be 2 to 63: the values 0 and 1 announce longer id forms, and the mask cuts
    // larger ones, so 67 would become 3.
    chunk.append(static_cast<char>(csid & 0x3f)); // format 0
    chunk.append(3, '\0'); // timestamp 0
    // The length comes from the argument and not from the body, so the two can disagree. Its low
    // 24 bits are written high byte first: 200 gives 00 00 C8.
    chunk.append(static_cast<char>(declaredLength >> 16));
    chunk.append(static_cast<char>(declaredLength >> 8));
    chunk.append(static_cast<char>(declaredLength));
    chunk.append(static_cast<char>(type));
    for (int i = 0; i < 4; ++i)
        chunk.append(static_cast<char>(streamId >> (8 * i))); // little-endian, as the protocol has it
    chunk.append(body);
    return chunk;
}

} // namespace net::test
