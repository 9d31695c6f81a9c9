/*
 * Plays the server side of RTMP for tests within the test's own event loop. Each accepted socket
 * gets a client record with its own session; incoming bytes go through that session, the resulting
 * events are answered and recorded, and the queued output is then written back. The waiting
 * helpers run the event loop and search those records.
 */
#include "media/support/RtmpTestServer.h"

#include "rtmp/Commands.h"

#include <QCryptographicHash>

#include <gtest/gtest.h>

namespace mediatest {

bool RtmpTestServer::listen(const QHostAddress& address, quint16 port)
{
    // The unique connection keeps a second call to listen() from handling each new client twice.
    QObject::connect(
        &m_server, &QTcpServer::newConnection, this, &RtmpTestServer::onConnection, Qt::UniqueConnection);
    return m_server.listen(address, port);
}

void RtmpTestServer::onConnection()
{
    // One signal may stand for several waiting connections, so the queue is drained.
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        auto client = std::make_unique<Client>();
        client->socket = socket;
        rtmp::SessionOptions options;
        // A fixed seed keeps the session's choices the same from run to run.
        options.seed = 7;
        client->session = std::make_unique<rtmp::Session>(rtmp::Role::Server, options);
        // Records are appended and never removed, so the index stays valid for the lambda. The raw
        // pointer also stays valid when the vector grows, because the records live on the heap.
        const size_t index = m_clients.size();
        Client* raw = client.get();
        m_clients.push_back(std::move(client));
        QObject::connect(socket, &QTcpSocket::readyRead, this, [this, index] { onReadable(index); });
        QObject::connect(socket, &QTcpSocket::disconnected, this, [raw] { raw->gone = true; });
    }
}

void RtmpTestServer::onReadable(size_t index)
{
    Client& c = *m_clients[index];
    const QByteArray bytes = c.socket->readAll();
    if (c.session->receive(rtmp::ByteView(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
        == rtmp::Session::ReceiveStatus::Failed) {
        // Fails the running test without throwing, then drops the connection, whose session cannot
        // be used further.
        ADD_FAILURE() << "the client broke the protocol: " << c.session->failureReason();
        c.socket->abort();
        return;
    }
    // One read may complete several events or none, so polling goes on until the session has no
    // more.
    while (auto event = c.session->pollEvent()) {
        if (auto* connect = std::get_if<rtmp::ConnectRequest>(&*event))
            c.session->acceptConnect(connect->transactionId);
        if (auto* play = std::get_if<rtmp::PlayRequest>(&*event)) {
            if (playAnswer == PlayAnswer::Start) {
                c.session->sendStreamEvent(rtmp::UserControlEvent::StreamBegin, play->streamId);
                c.session->sendStatus(
                    play->streamId, rtmp::makeStatusInfo("status", "NetStream.Play.Start", "Start live"));
            } else if (playAnswer == PlayAnswer::StreamNotFound) {
                c.session->sendStatus(play->streamId,
                    rtmp::makeStatusInfo("error", "NetStream.Play.StreamNotFound", "No such stream"));
            }
        }
        if (auto* publish = std::get_if<rtmp::PublishRequest>(&*event))
            c.session->sendStatus(
                publish->streamId, rtmp::makeStatusInfo("status", "NetStream.Publish.Start", "Publishing"));
        // Moved last, because the request pointers above point into this event.
        c.events.push_back(std::move(*event));
    }
    flush(index);
}

void RtmpTestServer::flush(size_t index)
{
    Client& c = *m_clients.at(index);
    // Writing is skipped for a client that has left, so a test may flush at any time.
    if (c.gone || !c.session->hasOutput())
        return;
    const rtmp::Bytes bytes = c.session->takeOutputBytes();
    c.socket->write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

const rtmp::CallRequest* RtmpTestServer::waitForCall(const std::string& name, size_t index, int timeoutMs)
{
    auto find = [&]() -> const rtmp::CallRequest* {
        for (const rtmp::CallRequest* call : all<rtmp::CallRequest>(index))
            if (call->name == name)
                return call;
        return nullptr;
    };
    (void)QTest::qWaitFor([&] { return find() != nullptr; }, timeoutMs);
    // Searches again after the wait, so a timeout simply gives null.
    return find();
}

QHostAddress ownLoopbackAddress(int variant)
{
    // Requires a running test: outside of one there is no test info to read the name from.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const QByteArray name = QByteArray(test->test_suite_name()) + "." + test->name();
    const QByteArray hash = QCryptographicHash::hash(name, QCryptographicHash::Sha1);
    // y is never 0 or 255.
    const quint32 x = static_cast<uint8_t>(hash[0]);
    // The remainder lies in 0 to 253, so y lies in 1 to 254. A hash byte of 255 gives 1 + 1 = 2.
    const quint32 y = 1 + static_cast<uint8_t>(hash[1]) % 254;
    // Variant 0 gives 127.73.x.y and variant 1 gives 127.74.x.y, so one test can have several
    // distinct addresses.
    const quint32 b = 73u + static_cast<quint32>(variant);
    return QHostAddress((127u << 24) | (b << 16) | (x << 8) | y);
}

} // namespace mediatest
