#include "server/ConnectionSet.h"

#include <algorithm>
#include <vector>

namespace server {

ConnectionSet::ConnectionSet(asio::io_context& io, ConnectionCount& count,
    std::chrono::milliseconds flushDelay, size_t worker, size_t sharers)
    : m_io(io)
    , m_count(count)
    , m_worker(worker)
    , m_busyRound(std::max<size_t>(BusyRound / sharers, 1))
    , m_flushDelay(flushDelay)
    , m_delayTimer(io)
{ }

void ConnectionSet::open(asio::ip::tcp::socket socket, ConnectionHandler& handler,
    const ConnectionLimits& limits, uint64_t id, std::string_view app)
{
    if (m_closed) {
        // Accepted while the server began to shut down, handed over after this set closed.
        std::error_code ignored;
        socket.close(ignored);
        m_count.release();
        return;
    }
    auto connection = std::make_shared<Connection>(std::move(socket), handler, *this, limits, id, app);
    m_connections.emplace(id, connection);
    connection->start();
}

void ConnectionSet::remove(uint64_t id)
{
    if (m_connections.erase(id) != 0)
        m_count.release();
}

void ConnectionSet::requestFlush(std::shared_ptr<Connection> connection)
{
    if (m_toFlush.empty())
        asio::post(m_io, [this] { flushAll(); });
    m_toFlush.push_back(std::move(connection));
}

void ConnectionSet::flushAll()
{
    // Under load, input that arrived meanwhile is read first, so that one write to each
    // connection carries what it brings too. Two turns: the reactor queues its handlers
    // behind this one.
    if (m_writeLoaded && m_yields < 2) {
        ++m_yields;
        asio::post(m_io, [this] { flushAll(); });
        return;
    }
    m_yields = 0;
    // A flush may close a connection, whose application may then ask for more flushes:
    // those go into the next round.
    m_flushing.swap(m_toFlush);
    for (auto& connection : m_flushing)
        connection->flush();
    noteRound(m_flushing.size());
    m_flushing.clear();
}

void ConnectionSet::noteRound(size_t flushed)
{
    const auto now = Clock::now();
    if (flushed >= m_busyRound)
        m_lastBusyRound = now;
    m_writeLoaded = now - m_lastBusyRound < RecentLoad;
}

void ConnectionSet::requestDelayedFlush(std::shared_ptr<Connection> connection)
{
    if (m_delayed.empty()) {
        m_delayTimer.expires_after(m_flushDelay);
        m_delayTimer.async_wait([this](const std::error_code& error) {
            if (!error)
                flushDelayed();
        });
    }
    m_delayed.push_back(std::move(connection));
}

void ConnectionSet::flushDelayed()
{
    auto due = std::move(m_delayed);
    m_delayed.clear();
    for (auto& connection : due)
        connection->flush();
    noteRound(due.size());
}

void ConnectionSet::tick(Connection::Clock::time_point now)
{
    // Closing removes nothing at once (that waits for the application's onClosed), so the
    // map does not change under this loop.
    for (auto& [id, connection] : m_connections)
        connection->tick(now);
}

void ConnectionSet::closeAll(std::string_view reason)
{
    m_closed = true;
    std::vector<std::shared_ptr<Connection>> all;
    all.reserve(m_connections.size());
    for (auto& [id, connection] : m_connections)
        all.push_back(connection);
    for (auto& connection : all)
        connection->close(reason);
}

} // namespace server
