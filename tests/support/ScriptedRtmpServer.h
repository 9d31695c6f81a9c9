#pragma once

#include "rtmp/Session.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace testsupport {

// A scripted RTMP server for the client's tests, in the test's thread. It answers the handshake and
// connect (as connectAnswer says), play and publish only when playAnswer and publishAnswer ask for
// it, and records every other event of every client's session, in arrival order, for the test to
// check and answer. In raw mode it runs no session at all and the test writes the bytes itself (a
// server that breaks the protocol). A client that breaks the protocol fails the test.
//
// Recorded events stay where they are while more arrive, so the pointers handed out stay valid
// for the server's life.
class ScriptedRtmpServer : public QObject {
public:
    enum class Mode { Session, Raw };
    enum class ConnectAnswer { Accept, Reject, None };
    // Start: StreamBegin and "NetStream.Play.Start"; StreamNotFound: "NetStream.Play.StreamNotFound".
    enum class PlayAnswer { None, Start, StreamNotFound };
    // Start: "NetStream.Publish.Start".
    enum class PublishAnswer { None, Start };

    struct Client {
        QTcpSocket* socket = nullptr;
        std::unique_ptr<rtmp::Session> session; // none in raw mode
        bool gone = false;
        bool paused = false;
    };

    // On 127.0.0.1, on a port of its own.
    explicit ScriptedRtmpServer(Mode mode = Mode::Session);
    // On a given address and port (0: any), for clients that dial a fixed port.
    ScriptedRtmpServer(const QHostAddress& address, quint16 port);

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString url(const QString& path = QStringLiteral("live")) const;

    ConnectAnswer connectAnswer = ConnectAnswer::Accept;
    PlayAnswer playAnswer = PlayAnswer::None;
    PublishAnswer publishAnswer = PublishAnswer::None;
    // Called for every event after it is recorded and answered.
    std::function<void(rtmp::SessionEvent&)> onEvent;

    size_t clientCount() const { return m_clients.size(); }
    Client& client(size_t index) { return *m_clients.at(index); }

    // The newest client's.
    bool hasClient() const { return !m_clients.empty(); }
    bool clientGone() const { return m_clients.back()->gone; }
    rtmp::Session& session() { return *m_clients.back()->session; }
    // Writes what the session queued, then the bytes.
    void writeRaw(const QByteArray& bytes);
    // Closes the connection from the server's side.
    void closeClient();
    // Stops taking bytes from the socket, so the client's writes back up; resume() reads on.
    void pause();
    void resume();

    // Writes what every client's session queued.
    void flush();

    // Events of type T of every client, in arrival order.
    template<typename T> std::vector<const T*> all() const
    {
        std::vector<const T*> found;
        for (const rtmp::SessionEvent& event : m_events) {
            if (const T* e = std::get_if<T>(&event))
                found.push_back(e);
        }
        return found;
    }
    template<typename T> const T* first() const
    {
        auto found = all<T>();
        return found.empty() ? nullptr : found.front();
    }
    // Runs the event loop until `count` events of type T were recorded; the last of them, or null.
    template<typename T> const T* waitFor(size_t count = 1, int timeoutMs = 5000)
    {
        (void)QTest::qWaitFor([&] { return all<T>().size() >= count; }, timeoutMs);
        auto found = all<T>();
        return found.size() >= count ? found[count - 1] : nullptr;
    }
    // The first CallRequest of that name, waiting for it.
    const rtmp::CallRequest* waitForCall(const std::string& name, int timeoutMs = 5000);

private:
    void onConnection();
    void onReadable(Client& client);
    void answer(Client& client, const rtmp::SessionEvent& event);
    void flush(Client& client);

    Mode m_mode;
    QTcpServer m_server;
    std::vector<std::unique_ptr<Client>> m_clients;
    std::deque<rtmp::SessionEvent> m_events;
};

// A raw chunk with a full (type 0) header on chunk stream `csid`: the bytes a broken server sends.
QByteArray rawChunk(
    uint8_t csid, uint32_t declaredLength, uint8_t type, uint32_t streamId, const QByteArray& body);

} // namespace testsupport
