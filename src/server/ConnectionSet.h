#pragma once

#include "server/Connection.h"
#include "server/ConnectionCount.h"
#include "server/Metrics.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {

// The open connections of one thread (the main thread's, or one relay worker's): it keeps
// them alive, drives their time-outs, runs their flushes and counts their traffic. Every
// call comes from the thread that runs `io`; the server-wide bound and numbering are in the
// shared ConnectionCount.
class ConnectionSet {
public:
    ConnectionSet(asio::io_context& io, ConnectionCount& count, std::chrono::milliseconds flushDelay,
        size_t worker = 0, size_t sharers = 1);

    asio::io_context& io() { return m_io; }
    // The relay worker that runs these connections; 0 for the main thread's set.
    size_t worker() const { return m_worker; }
    size_t size() const { return m_connections.size(); }
    const std::unordered_map<uint64_t, std::shared_ptr<Connection>>& all() const { return m_connections; }
    Metrics& metrics() { return m_metrics; }

    // Makes a connection of `socket`, whose place in the count the listener reserved, and
    // starts it; after closeAll() the socket is closed at once instead.
    void open(asio::ip::tcp::socket socket, ConnectionHandler& handler, const ConnectionLimits& limits,
        uint64_t id, std::string_view app);
    // Called by a connection once its application has heard of its close.
    void remove(uint64_t id);

    // Flushes `connection` once the current handler has returned, together with every
    // other connection asked for meanwhile.
    void requestFlush(std::shared_ptr<Connection> connection);
    // Flushes it within the flush delay, together with every other connection asked for
    // in that time (a flush of its own before then makes this one a no-op).
    void requestDelayedFlush(std::shared_ptr<Connection> connection);
    // True while the server's writes back up behind each other: a round of flushes wrote to
    // BusyRound connections or more within the last RecentLoad, so the last of them waited
    // for all the others. Relayed media then waits for the delayed flush, so that one write
    // carries several frames; otherwise it adds no delay. A set that is one of `sharers`
    // doing the same work side by side (the relay's threads) counts its share of BusyRound:
    // the load is the server's, and so is the CPU that batching saves.
    bool isWriteLoaded() const { return m_writeLoaded; }

    void tick(Connection::Clock::time_point now);
    void closeAll(std::string_view reason);
    void cancelTimers() { m_delayTimer.cancel(); }

private:
    using Clock = Connection::Clock;
    static constexpr size_t BusyRound = 500;
    static constexpr std::chrono::milliseconds RecentLoad {200};

    void flushAll();
    void flushDelayed();
    void noteRound(size_t flushed);

    asio::io_context& m_io;
    ConnectionCount& m_count;
    size_t m_worker;
    size_t m_busyRound;
    bool m_closed = false;
    std::vector<std::shared_ptr<Connection>> m_toFlush;
    std::vector<std::shared_ptr<Connection>> m_flushing;
    std::chrono::milliseconds m_flushDelay;
    asio::steady_timer m_delayTimer;
    std::vector<std::shared_ptr<Connection>> m_delayed;
    Clock::time_point m_lastBusyRound {};
    bool m_writeLoaded = false;
    int m_yields = 0; // turns the pending round has let other handlers go first
    Metrics m_metrics;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> m_connections;
};

} // namespace server
