#pragma once

#include "server/Config.h"

#include <asio.hpp>

#include <functional>
#include <string>
#include <system_error>

namespace server {

class ConnectionCount;
class ConnectionHandler;
class ConnectionSet;
struct Metrics;

// Opens, binds (with address reuse) and starts `acceptor` listening on `endpoint`; on an
// error the acceptor is left closed. Shared by every listening socket of the server.
std::error_code openAcceptor(asio::ip::tcp::acceptor& acceptor, const Endpoint& endpoint);

// Accepts connections on one address for one application. Beyond the server's connection
// limit a newcomer is closed at once with a log line, so the backlog never fills with
// peers that wait for nothing; when the process runs out of descriptors, accepting pauses
// briefly instead of spinning.
//
// It runs on the thread of `io`, where it counts what it accepts and refuses (`metrics`);
// each connection goes to the set that `place` names for it, and is made and started on
// that set's thread.
class Listener {
public:
    using Placement = std::function<ConnectionSet&()>;

    Listener(asio::io_context& io, ConnectionCount& count, Metrics& metrics, Placement place,
        ConnectionHandler& handler, const ConnectionLimits& limits, std::string app);

    std::error_code listen(const Endpoint& endpoint);
    // The bound address (port 0 in listen() picks a free port).
    asio::ip::tcp::endpoint localEndpoint() const;
    void close();

private:
    void accept();
    void onAccepted(const std::error_code& error, asio::ip::tcp::socket socket, ConnectionSet& target);

    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retry;
    ConnectionCount& m_count;
    Metrics& m_metrics;
    Placement m_place;
    ConnectionHandler& m_handler;
    const ConnectionLimits& m_limits;
    std::string m_app;
};

} // namespace server
