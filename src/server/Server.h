#pragma once

#include "server/Config.h"
#include "server/ConnectionSet.h"
#include "server/HttpStatus.h"
#include "server/Listener.h"
#include "server/LiveApp.h"
#include "server/RoomApp.h"

#include <asio.hpp>

#include <system_error>

namespace server {

// zendra-server in one object: the room listener, the live listener, the optional HTTP
// status listener and the timer that drives every connection's time-outs, all on one
// thread that runs run().
class Server {
public:
    explicit Server(ServerConfig config);

    // Binds both listeners (a port of 0 picks a free one); nothing is accepted before run().
    std::error_code listen();
    // Serves until stop(); returns when every connection is closed.
    void run();
    // Stops accepting, closes every connection and lets run() return. Safe from any thread.
    void stop();

    asio::io_context& io() { return m_io; }
    asio::ip::tcp::endpoint roomEndpoint() const { return m_roomListener.localEndpoint(); }
    asio::ip::tcp::endpoint liveEndpoint() const { return m_liveListener.localEndpoint(); }
    asio::ip::tcp::endpoint httpEndpoint() const { return m_http.localEndpoint(); }
    const ServerConfig& config() const { return m_config; }
    // For tests, on the server's thread only.
    RoomApp& roomApp() { return m_roomApp; }
    LiveApp& liveApp() { return m_liveApp; }
    size_t connectionCount() const { return m_connections.size(); }
    // For the status pages, on the server's thread only.
    const ConnectionSet& connections() const { return m_connections; }
    ConnectionSet& connections() { return m_connections; }

private:
    void scheduleTick();
    void shutdown();

    ServerConfig m_config;
    asio::io_context m_io;
    ConnectionSet m_connections;
    RoomApp m_roomApp;
    LiveApp m_liveApp;
    Listener m_roomListener;
    Listener m_liveListener;
    HttpStatus m_http;
    asio::steady_timer m_tick;
    bool m_stopping = false;
};

} // namespace server
