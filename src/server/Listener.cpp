#include "server/Listener.h"

#include "server/Connection.h"
#include "server/ConnectionSet.h"
#include "server/Log.h"

namespace server {

Listener::Listener(asio::io_context& io, ConnectionSet& connections, ConnectionHandler& handler,
    const ConnectionLimits& limits, std::string app)
    : m_acceptor(io)
    , m_retry(io)
    , m_connections(connections)
    , m_handler(handler)
    , m_limits(limits)
    , m_app(std::move(app))
{ }

std::error_code openAcceptor(asio::ip::tcp::acceptor& acceptor, const Endpoint& endpoint)
{
    std::error_code error;
    const auto address = asio::ip::make_address(endpoint.host, error);
    if (error)
        return error;
    const asio::ip::tcp::endpoint where(address, endpoint.port);
    acceptor.open(where.protocol(), error);
    if (!error)
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(where, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        std::error_code ignored;
        acceptor.close(ignored);
    }
    return error;
}

std::error_code Listener::listen(const Endpoint& endpoint)
{
    if (const std::error_code error = openAcceptor(m_acceptor, endpoint))
        return error;
    accept();
    return {};
}

asio::ip::tcp::endpoint Listener::localEndpoint() const
{
    std::error_code error;
    return m_acceptor.local_endpoint(error);
}

void Listener::close()
{
    std::error_code ignored;
    m_acceptor.close(ignored);
    m_retry.cancel();
}

void Listener::accept()
{
    m_acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        onAccepted(error, std::move(socket));
    });
}

void Listener::onAccepted(const std::error_code& error, asio::ip::tcp::socket socket)
{
    if (error == asio::error::operation_aborted || !m_acceptor.is_open())
        return;
    if (error) {
        logLine("[" + m_app + "] accept failed: " + error.message() + "; retrying in 100 ms");
        m_retry.expires_after(std::chrono::milliseconds(100));
        m_retry.async_wait([this](const std::error_code& waitError) {
            if (!waitError)
                accept();
        });
        return;
    }
    if (m_connections.isFull()) {
        std::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        logLine("[" + m_app + "] refused " + peer.address().to_string() + ":" + std::to_string(peer.port())
            + ": connection limit reached");
        socket.close(ignored);
        m_connections.metrics().refuse("connection_limit");
    } else {
        auto connection = std::make_shared<Connection>(
            std::move(socket), m_handler, m_connections, m_limits, m_connections.nextId(), m_app);
        m_connections.add(connection);
        connection->start();
    }
    accept();
}

} // namespace server
