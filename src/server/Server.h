#pragma once

#include "server/Config.h"
#include "server/ConnectionCount.h"
#include "server/ConnectionSet.h"
#include "server/HttpStatus.h"
#include "server/Listener.h"
#include "server/LiveApp.h"
#include "server/Metrics.h"
#include "server/RelayWorker.h"
#include "server/RoomApp.h"

#include <asio.hpp>

#include <functional>
#include <memory>
#include <system_error>
#include <vector>

namespace server {

// zendra-server in one object. The main thread, which runs run(), holds the listeners, the
// room application and its connections, the HTTP status pages, the origin pulls and the
// timer of the room connections' time-outs. The live relay's connections are spread over
// ServerConfig::relayThreads workers (RelayWorker), each with its own loop, connections and
// time-outs; the live application's shared state is guarded by its lock (see LiveApp).
class Server {
public:
    explicit Server(ServerConfig config);

    // Binds both listeners (a port of 0 picks a free one); nothing is accepted before run().
    std::error_code listen();
    // Serves until stop(); returns when every connection is closed and every thread has ended.
    void run();
    // Stops accepting, closes every connection and lets run() return. Safe from any thread.
    void stop();

    asio::io_context& io() { return m_io; }
    asio::ip::tcp::endpoint roomEndpoint() const { return m_roomListener.localEndpoint(); }
    asio::ip::tcp::endpoint liveEndpoint() const { return m_liveListener.localEndpoint(); }
    asio::ip::tcp::endpoint httpEndpoint() const { return m_http.localEndpoint(); }
    const ServerConfig& config() const { return m_config; }
    // Open connections of every thread; from any thread.
    size_t connectionCount() const { return m_count.open(); }
    // The rest is for the main thread only (tests and the status pages).
    RoomApp& roomApp() { return m_roomApp; }
    LiveApp& liveApp() { return m_liveApp; }
    // The main thread's connections: the room application's.
    ConnectionSet& connections() { return m_connections; }
    // Runs `visit` on every thread's connection set, on that thread, and returns when all
    // have run; while run() serves.
    void forEachConnectionSet(const std::function<void(ConnectionSet&)>& visit);
    // The counters of every thread, summed.
    Metrics metrics();

private:
    ConnectionSet& nextWorker();
    void scheduleTick();
    void shutdown();
    void awaitDrain();

    ServerConfig m_config;
    asio::io_context m_io;
    ConnectionCount m_count;
    ConnectionSet m_connections;
    std::vector<std::unique_ptr<RelayWorker>> m_workers;
    size_t m_nextWorker = 0;
    RoomApp m_roomApp;
    LiveApp m_liveApp;
    Listener m_roomListener;
    Listener m_liveListener;
    HttpStatus m_http;
    asio::steady_timer m_tick;
    bool m_stopping = false;
};

} // namespace server
