/*
 * Runs a set of connections on an io_context with a thread of its own. close() and release() only
 * post their work, so that the worker's thread carries it out. close() has to come before join(),
 * because a tick that keeps re-arming itself would keep run() from returning.
 */
#include "server/RelayWorker.h"

namespace server {

RelayWorker::RelayWorker(const ServerConfig& config, ConnectionCount& count, size_t index)
    : m_config(config)
    , m_guard(asio::make_work_guard(m_io))
    , m_connections(m_io, count, config.connectionLimits.mediaWriteDelay, index, config.relayThreads)
    , m_tick(m_io)
{ }

RelayWorker::~RelayWorker()
{
    release();
    join();
}

void RelayWorker::start()
{
    scheduleTick();
    m_thread = std::thread([this] { m_io.run(); });
}

void RelayWorker::close()
{
    asio::post(m_io, [this] {
        m_closed = true;
        m_tick.cancel();
        m_connections.cancelTimers();
        m_connections.closeAll("server shutting down");
    });
}

void RelayWorker::release()
{
    asio::post(m_io, [this] { m_guard.reset(); });
}

void RelayWorker::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void RelayWorker::scheduleTick()
{
    m_tick.expires_after(m_config.tick);
    m_tick.async_wait([this](const std::error_code& error) {
        // A timer that expired just before cancel() delivers no error, so m_closed is tested as
        // well.
        if (error || m_closed)
            return;
        m_connections.tick(Connection::Clock::now());
        scheduleTick();
    });
}

} // namespace server
