#pragma once

#include "net/support/Wait.h"
#include "rtmp/Session.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace net::test {

// A scripted RTMP server on a loopback port of its own, in the test's thread: it answers the
// handshake and, unless told otherwise, accepts connect; every other event of its session is
// recorded for the test to check and answer. In raw mode it runs no session at all and the test
// writes the bytes itself (for servers that break the protocol).
class FakeServer : public QObject {
public:
    enum class Mode { Session, Raw };

    explicit FakeServer(Mode mode = Mode::Session);

    QString url(const QString& path = QStringLiteral("live")) const;

    // Called for every event after it is recorded (and after connect was answered).
    std::function<void(rtmp::SessionEvent&)> onEvent;
    // What the server does on connect: accept (the default), reject, or nothing.
    enum class ConnectAnswer { Accept, Reject, None } connectAnswer = ConnectAnswer::Accept;

    bool hasClient() const { return m_socket != nullptr; }
    rtmp::Session& session() { return *m_session; }
    // Writes what the session queued.
    void flush();
    void writeRaw(const QByteArray& bytes);
    // Closes the client's connection from the server's side.
    void closeClient();
    // Stops taking bytes from the socket, so the client's writes back up; resume() reads on.
    void pause();
    void resume();
    bool clientGone() const { return m_clientGone; }
    // Bytes received in raw mode.
    const QByteArray& rawInput() const { return m_rawInput; }

    const std::vector<rtmp::SessionEvent>& events() const { return m_events; }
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
    // Runs the event loop until the server has recorded `count` events of type T.
    template<typename T> const T* waitFor(size_t count = 1, int timeoutMs = 5000)
    {
        waitUntil([&] { return all<T>().size() >= count; }, timeoutMs);
        auto found = all<T>();
        return found.size() >= count ? found[count - 1] : nullptr;
    }

private:
    void onConnection();
    void onReadable();

    Mode m_mode;
    QTcpServer m_server;
    QTcpSocket* m_socket = nullptr;
    std::unique_ptr<rtmp::Session> m_session;
    std::vector<rtmp::SessionEvent> m_events;
    QByteArray m_rawInput;
    bool m_clientGone = false;
    bool m_paused = false;
};

// A raw chunk with a full (type 0) header on chunk stream `csid`: the bytes a broken server sends.
QByteArray rawChunk(
    uint8_t csid, uint32_t declaredLength, uint8_t type, uint32_t streamId, const QByteArray& body);

} // namespace net::test
