#pragma once

#include "rtmp/Session.h"

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QTest>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace mediatest {

// A scripted RTMP server for the media client's tests, on a loopback address and port of the test's
// own, in the test's thread. It accepts every connect; by default it answers a play request with
// StreamBegin and "NetStream.Play.Start" (or, with playAnswer, "NetStream.Play.StreamNotFound", or
// nothing), and a publish request with "NetStream.Publish.Start". Every event of every client's session is
// recorded for the test to check and answer.
class RtmpTestServer : public QObject {
public:
    enum class PlayAnswer { Start, StreamNotFound, None };
    PlayAnswer playAnswer = PlayAnswer::Start;

    struct Client {
        QTcpSocket* socket = nullptr;
        std::unique_ptr<rtmp::Session> session;
        std::vector<rtmp::SessionEvent> events;
        bool gone = false;
    };

    bool listen(const QHostAddress& address, quint16 port = 0);
    quint16 port() const { return m_server.serverPort(); }

    size_t clientCount() const { return m_clients.size(); }
    Client& client(size_t index) { return *m_clients.at(index); }
    // Writes what the client's session queued.
    void flush(size_t index);

    // Events of type T of one client, in arrival order.
    template<typename T> std::vector<const T*> all(size_t index) const
    {
        std::vector<const T*> found;
        if (index < m_clients.size()) {
            for (const rtmp::SessionEvent& event : m_clients[index]->events)
                if (const T* e = std::get_if<T>(&event))
                    found.push_back(e);
        }
        return found;
    }
    // Runs the event loop until client `index` has recorded `count` events of type T; the last of them.
    template<typename T> const T* waitFor(size_t index = 0, size_t count = 1, int timeoutMs = 5000)
    {
        (void)QTest::qWaitFor([&] { return all<T>(index).size() >= count; }, timeoutMs);
        auto found = all<T>(index);
        return found.size() >= count ? found[count - 1] : nullptr;
    }
    // The first CallRequest of that name from client `index`, waiting for it.
    const rtmp::CallRequest* waitForCall(const std::string& name, size_t index = 0, int timeoutMs = 5000);

private:
    void onConnection();
    void onReadable(size_t index);

    QTcpServer m_server;
    std::vector<std::unique_ptr<Client>> m_clients;
};

// A loopback address of the test's own, derived from the running test's name, so that tests that run
// in parallel never share the fixed live port: 127.(73 + variant).x.y.
QHostAddress ownLoopbackAddress(int variant = 0);

} // namespace mediatest
