#pragma once

#include "server/Config.h"
#include "server/ConnectionSet.h"

#include <asio.hpp>

#include <optional>
#include <thread>

namespace server {

class ConnectionCount;

// One thread of the live relay: its own io_context, the live connections placed on it and
// their time-outs. Everything of a worker, and of the connections and stream shards on it,
// runs on its thread; other threads reach it only by posting to io().
//
// It runs from start() until release() once the server has closed every connection, so
// that work handed to it while the others shut down (a frame, a player's removal) still
// runs and frees what it holds.
class RelayWorker {
public:
    RelayWorker(const ServerConfig& config, ConnectionCount& count, size_t index);
    ~RelayWorker();
    RelayWorker(const RelayWorker&) = delete;
    RelayWorker& operator=(const RelayWorker&) = delete;

    asio::io_context& io() { return m_io; }
    // Any thread may hold the reference (a listener places connections there); only the
    // worker's thread uses it.
    ConnectionSet& connections() { return m_connections; }

    void start();
    // Closes its connections and stops their time-outs; from any thread.
    void close();
    // Lets the thread end once its queued work is done; from any thread.
    void release();
    void join();

private:
    void scheduleTick();

    const ServerConfig& m_config;
    asio::io_context m_io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> m_guard;
    ConnectionSet m_connections;
    asio::steady_timer m_tick;
    bool m_closed = false;
    std::thread m_thread;
};

} // namespace server
