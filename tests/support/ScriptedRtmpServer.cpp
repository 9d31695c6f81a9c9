/*
 * Accepts TCP connections in the test's thread and gives each one a Client, with a server-side
 * RTMP session unless the mode is raw. Bytes that arrive go into the session; each event it yields
 * is answered as the public answer fields say, then recorded, then shown to onEvent. Sessions only
 * queue their output, and flush() is what moves it to the socket, so a test that replies through
 * session() outside onEvent has to call it. The calls that act on the newest client need one to be
 * connected.
 */
#include "support/ScriptedRtmpServer.h"

#include "rtmp/Commands.h"

#include <gtest/gtest.h>

namespace testsupport {

ScriptedRtmpServer::ScriptedRtmpServer(Mode mode)
    : m_mode(mode)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &ScriptedRtmpServer::onConnection);
    // Port 0 lets the system pick a free port; port() and url() report the one it chose.
    m_server.listen(QHostAddress::LocalHost, 0);
}

ScriptedRtmpServer::ScriptedRtmpServer(const QHostAddress& address, quint16 port)
    : m_mode(Mode::Session)
{
    QObject::connect(&m_server, &QTcpServer::newConnection, this, &ScriptedRtmpServer::onConnection);
    m_server.listen(address, port);
}

QString ScriptedRtmpServer::url(const QString& path) const
{
    return QStringLiteral("rtmp://%1:%2/%3").arg(m_server.serverAddress().toString()).arg(port()).arg(path);
}

void ScriptedRtmpServer::onConnection()
{
    // One signal can stand for several waiting connections, so the queue is drained until it
    // returns null.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        if (m_mode == Mode::Session) {
            rtmp::SessionOptions options;
            options.seed = 7;
            client->session = std::make_unique<rtmp::Session>(rtmp::Role::Server, options);
        }
        // The pointer the handlers keep stays good when the vector grows, because the vector moves
        // the unique_ptr and not the Client, and clients are not erased when they disconnect.
        Client* raw = client.get();
        m_clients.push_back(std::move(client));
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, raw] { onReadable(*raw); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [raw] { raw->gone = true; });
    }
}

void ScriptedRtmpServer::onReadable(Client& client)
{
    // What arrives during a pause is left in the socket until resume() calls this again.
    if (client.paused)
        return;
    // Raw mode also reads, and drops, what the client sends, so that its writes do not back up.
    const QByteArray bytes = client.socket->readAll();
    if (!client.session)
        return;
    if (client.session->receive(rtmp::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        == rtmp::Session::ReceiveStatus::Failed) {
        ADD_FAILURE() << "the client broke the protocol: " << client.session->failureReason();
        client.socket->abort();
        return;
    }
    while (auto event = client.session->pollEvent()) {
        // The answer comes before the move, which empties the event. onEvent then gets the
        // recorded one, and what it queues on the session follows the scripted answer in the flush
        // below.
        answer(client, *event);
        m_events.push_back(std::move(*event));
        if (onEvent)
            onEvent(m_events.back());
    }
    flush(client);
}

void ScriptedRtmpServer::answer(Client& client, const rtmp::SessionEvent& event)
{
    rtmp::Session& session = *client.session;
    if (const auto* connect = std::get_if<rtmp::ConnectRequest>(&event)) {
        if (connectAnswer == ConnectAnswer::Accept)
            session.acceptConnect(connect->transactionId);
        else if (connectAnswer == ConnectAnswer::Reject)
            session.rejectConnect(connect->transactionId, "not today");
    } else if (const auto* play = std::get_if<rtmp::PlayRequest>(&event)) {
        if (playAnswer == PlayAnswer::Start) {
            session.sendStreamEvent(rtmp::UserControlEvent::StreamBegin, play->streamId);
            session.sendStatus(
                play->streamId, rtmp::makeStatusInfo("status", "NetStream.Play.Start", "Start live"));
        } else if (playAnswer == PlayAnswer::StreamNotFound) {
            session.sendStatus(play->streamId,
                rtmp::makeStatusInfo("error", "NetStream.Play.StreamNotFound", "No such stream"));
        }
    } else if (const auto* publish = std::get_if<rtmp::PublishRequest>(&event)) {
        if (publishAnswer == PublishAnswer::Start)
            session.sendStatus(
                publish->streamId, rtmp::makeStatusInfo("status", "NetStream.Publish.Start", "Publishing"));
    }
}

void ScriptedRtmpServer::flush()
{
    for (const auto& client : m_clients)
        flush(*client);
}

void ScriptedRtmpServer::flush(Client& client)
{
    if (client.gone || !client.session || !client.session->hasOutput())
        return;
    const rtmp::Bytes bytes = client.session->takeOutputBytes();
    client.socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

void ScriptedRtmpServer::writeRaw(const QByteArray& bytes)
{
    Client& client = *m_clients.back();
    // Output the session has already queued goes first, so the raw bytes land after it on the
    // wire.
    flush(client);
    client.socket->write(bytes);
}

void ScriptedRtmpServer::closeClient()
{
    Client& client = *m_clients.back();
    flush(client);
    // Unlike abort(), this lets the bytes already written to the socket go out before it closes.
    client.socket->disconnectFromHost();
}

void ScriptedRtmpServer::pause()
{
    Client& client = *m_clients.back();
    client.paused = true;
    // Ignoring readyRead is not enough, as Qt would go on reading into its own unlimited buffer.
    // With the limit at one byte the data stays in the system's buffers, and once those are full
    // the client's writes stall.
    client.socket->setReadBufferSize(1);
}

void ScriptedRtmpServer::resume()
{
    Client& client = *m_clients.back();
    client.paused = false;
    client.socket->setReadBufferSize(0);
    // Bytes that came in during the pause may bring no new readyRead, so they are read here
    // directly.
    onReadable(client);
}

const rtmp::CallRequest* ScriptedRtmpServer::waitForCall(const std::string& name, int timeoutMs)
{
    // Searches from the first recorded event each time, so a call that arrived before the wait
    // began is found at once.
    auto find = [&]() -> const rtmp::CallRequest* {
        for (const rtmp::CallRequest* call : all<rtmp::CallRequest>())
            if (call->name == name)
                return call;
        return nullptr;
    };
    (void)QTest::qWaitFor([&] { return find() != nullptr; }, timeoutMs);
    return find();
}

QByteArray rawChunk(
    uint8_t csid, uint32_t declaredLength, uint8_t type, uint32_t streamId, const QByteArray& body)
{
    QByteArray chunk;
    chunk.append(static_cast<char>(csid & 0x3f)); // format 0
    chunk.append(3, '\0'); // timestamp 0
    // Three bytes, high byte first: 0x012345 goes out as 01 23 45. The length is written as given,
    // whatever the size of the body, so a test can declare more or less than it sends.
    chunk.append(static_cast<char>(declaredLength >> 16));
    chunk.append(static_cast<char>(declaredLength >> 8));
    chunk.append(static_cast<char>(declaredLength));
    chunk.append(static_cast<char>(type));
    for (int i = 0; i < 4; ++i)
        chunk.append(static_cast<char>(streamId >> (8 * i))); // little-endian, as the protocol has it
    chunk.append(body);
    return chunk;
}

} // namespace testsupport
