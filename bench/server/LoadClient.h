#pragma once

#include "rtmp/Session.h"

#include <asio.hpp>

#include <functional>
#include <memory>
#include <string>

namespace bench {

// One RTMP client connection of the load tool: the protocol core's client session on an
// Asio socket, reading continuously and writing whatever the session queues (its
// acknowledgements and ping answers included), so that it behaves like a real player.
class LoadClient : public std::enable_shared_from_this<LoadClient> {
public:
    using EventHandler = std::function<void(LoadClient&, rtmp::SessionEvent&)>;
    using ClosedHandler = std::function<void(LoadClient&, const std::string& reason)>;

    LoadClient(
        asio::io_context& io, asio::ip::tcp::endpoint server, EventHandler onEvent, ClosedHandler onClosed);

    // Connects; `ready` runs once the socket is open (send the connect call from there).
    void start(std::function<void(LoadClient&)> ready);
    rtmp::Session& session() { return m_session; }
    // Writes what the session queued.
    void flush();
    void close();
    size_t index = 0; // the owner's number for this client

private:
    void read();
    void write();
    void fail(const std::string& reason);

    asio::ip::tcp::socket m_socket;
    asio::ip::tcp::endpoint m_server;
    rtmp::Session m_session;
    EventHandler m_onEvent;
    ClosedHandler m_onClosed;
    std::array<uint8_t, 64 * 1024> m_buffer {};
    rtmp::Bytes m_writing;
    rtmp::Bytes m_pending;
    bool m_open = false;
};

} // namespace bench
