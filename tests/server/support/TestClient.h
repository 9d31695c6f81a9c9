#pragma once

#include "rtmp/Session.h"

#include <asio.hpp>

#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace server::test {

using namespace std::chrono_literals;

// A blocking RTMP client for tests: the protocol core's client session over a real
// loopback socket. Received events are kept in arrival order; next() takes the first one
// that matches, waiting for it up to a deadline, and leaves the others in place.
class TestClient {
public:
    using Predicate = std::function<bool(const rtmp::SessionEvent&)>;

    TestClient();
    ~TestClient();

    // `receiveBuffer` > 0 shrinks the socket's receive buffer first, so that a client that
    // stops reading makes the server's queue grow soon.
    bool open(const asio::ip::tcp::endpoint& server, int receiveBuffer = 0);
    rtmp::Session& session() { return m_session; }
    // Writes what the session queued.
    void flush();
    // Writes raw bytes past the session (garbage, cut messages).
    void writeRaw(const rtmp::Bytes& bytes);
    void close();

    // Connects to `app` with `arguments`; true when the server accepted.
    bool connect(const std::string& app, std::vector<rtmp::AmfValue> arguments = {});
    // Creates a stream and returns its id (0 on failure).
    uint32_t createStream();
    void play(uint32_t streamId, const std::string& name);
    // Publishes and waits for "NetStream.Publish.Start"; false if another status came.
    bool publish(uint32_t streamId, const std::string& name, std::string* code = nullptr);

    // The first received event matching `predicate`, removed from the kept events.
    std::optional<rtmp::SessionEvent> next(
        const Predicate& predicate, std::chrono::milliseconds timeout = 3s);
    // The next onStatus with a code, on any stream.
    std::optional<std::string> nextStatus(std::chrono::milliseconds timeout = 3s);
    // The next call of the server by `name`.
    std::optional<rtmp::CallRequest> nextCall(
        const std::string& name, std::chrono::milliseconds timeout = 3s);
    // Reads for `duration`, keeping everything.
    void pumpFor(std::chrono::milliseconds duration);
    // True once the server closed the connection (waits up to `timeout` for it).
    bool waitClosed(std::chrono::milliseconds timeout = 3s);
    bool isClosed() const { return m_closed; }

    std::deque<rtmp::SessionEvent>& events() { return m_events; }
    // Drops every kept event.
    void clear() { m_events.clear(); }

private:
    // Reads what arrives within `timeout` (at most one read); false once closed.
    bool readOnce(std::chrono::milliseconds timeout);

    asio::io_context m_io;
    asio::ip::tcp::socket m_socket;
    rtmp::Session m_session;
    std::deque<rtmp::SessionEvent> m_events;
    bool m_closed = false;
};

// The code of a status event, or empty.
std::string statusCode(const rtmp::SessionEvent& event);

} // namespace server::test
