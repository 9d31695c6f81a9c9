#pragma once

#include "server/Connection.h"
#include "server/Metrics.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace server {

// The open connections of the whole server: it keeps them alive, bounds their number,
// numbers them for the logs, drives their time-outs and runs their flushes.
class ConnectionSet {
public:
    ConnectionSet(asio::io_context& io, size_t maxConnections, std::chrono::milliseconds flushDelay);

    bool isFull() const { return m_connections.size() >= m_max; }
    size_t size() const { return m_connections.size(); }
    const std::unordered_map<uint64_t, std::shared_ptr<Connection>>& all() const { return m_connections; }
    Metrics& metrics() { return m_metrics; }
    uint64_t nextId() { return ++m_lastId; }

    void add(std::shared_ptr<Connection> connection);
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
    // carries several frames; otherwise it adds no delay.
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
    size_t m_max;
    std::vector<std::shared_ptr<Connection>> m_toFlush;
    std::vector<std::shared_ptr<Connection>> m_flushing;
    std::chrono::milliseconds m_flushDelay;
    asio::steady_timer m_delayTimer;
    std::vector<std::shared_ptr<Connection>> m_delayed;
    Clock::time_point m_lastBusyRound {};
    bool m_writeLoaded = false;
    int m_yields = 0; // turns the pending round has let other handlers go first
    uint64_t m_lastId = 0;
    Metrics m_metrics;
    std::unordered_map<uint64_t, std::shared_ptr<Connection>> m_connections;
};

} // namespace server
