/*
 * Accepts connections on one thread and hands them to connection sets that may run on others.
 * accept() picks the target set before a peer arrives, and onAccepted() reserves a place in the
 * shared count, then passes the socket to the set's io_context. One accept is pending at a time:
 * the next starts after the last was handled, or after a pause if it failed.
 */
#include "server/Listener.h"

#include "server/ConnectionCount.h"
#include "server/ConnectionSet.h"
#include "server/Log.h"
#include "server/Metrics.h"

namespace server {

Listener::Listener(asio::io_context& io, ConnectionCount& count, Metrics& metrics, Placement place,
    ConnectionHandler& handler, const ConnectionLimits& limits, std::string app)
    : m_acceptor(io)
    , m_retry(io)
    , m_count(count)
    , m_metrics(metrics)
    , m_place(std::move(place))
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
    // Address reuse has to be set between open and bind, as it has no effect on a bind already
    // made.
    if (!error)
        acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error)
        acceptor.bind(where, error);
    if (!error)
        acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        // A separate code, so that closing does not overwrite the error to be returned.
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
    // Without this, a retry already waiting would call accept() on the closed acceptor.
    m_retry.cancel();
}

void Listener::accept()
{
    // The socket is made for the target's io_context at once, so it never changes threads.
    ConnectionSet& target = m_place();
    m_acceptor.async_accept(
        target.io(), [this, &target](const std::error_code& error, asio::ip::tcp::socket socket) {
            onAccepted(error, std::move(socket), target);
        });
}

void Listener::onAccepted(const std::error_code& error, asio::ip::tcp::socket socket, ConnectionSet& target)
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
    if (!m_count.tryReserve()) {
        std::error_code ignored;
        const auto peer = socket.remote_endpoint(ignored);
        logLine("[" + m_app + "] refused " + peer.address().to_string() + ":" + std::to_string(peer.port())
            + ": connection limit reached");
        socket.close(ignored);
        m_metrics.refuse("connection_limit");
    } else {
        ++m_metrics.trafficOf(m_app).accepted;
        // Runs at once if this is already the target's thread, otherwise it is queued there. The
        // id and the copy of the name are taken here, on the accepting thread; handler and limits
        // go by reference and must outlive the queued call.
        asio::dispatch(target.io(),
            [&target, &handler = m_handler, &limits = m_limits, id = m_count.nextId(), app = m_app,
                socket = std::move(socket)]() mutable {
                target.open(std::move(socket), handler, limits, id, app);
            });
    }
    accept();
}

} // namespace server
