#include "server/Server.h"

#include "server/Log.h"

namespace server {

Server::Server(ServerConfig config)
    : m_config(std::move(config))
    , m_connections(m_io, m_config.connectionLimits.maxConnections, m_config.connectionLimits.mediaWriteDelay)
    , m_roomApp(m_config)
    , m_liveApp(m_config)
    , m_roomListener(m_io, m_connections, m_roomApp, m_config.connectionLimits, "room")
    , m_liveListener(m_io, m_connections, m_liveApp, m_config.connectionLimits, "live")
    , m_tick(m_io)
{ }

std::error_code Server::listen()
{
    if (auto error = m_roomListener.listen(m_config.room))
        return error;
    if (auto error = m_liveListener.listen(m_config.live))
        return error;
    const auto room = roomEndpoint();
    const auto live = liveEndpoint();
    logLine("room application \"zendra\" on " + room.address().to_string() + ":" + std::to_string(room.port())
        + ", live application \"hls\" on " + live.address().to_string() + ":" + std::to_string(live.port()));
    scheduleTick();
    return {};
}

void Server::run()
{
    m_io.run();
}

void Server::stop()
{
    asio::post(m_io, [this] { shutdown(); });
}

void Server::shutdown()
{
    if (m_stopping)
        return;
    m_stopping = true;
    logLine("shutting down: closing " + std::to_string(m_connections.size()) + " connections");
    m_roomListener.close();
    m_liveListener.close();
    m_tick.cancel();
    m_connections.cancelTimers();
    m_connections.closeAll("server shutting down");
}

void Server::scheduleTick()
{
    m_tick.expires_after(m_config.tick);
    m_tick.async_wait([this](const std::error_code& error) {
        if (error || m_stopping)
            return;
        m_connections.tick(Connection::Clock::now());
        scheduleTick();
    });
}

} // namespace server
