#pragma once

#include "server/Config.h"

#include <asio.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace server {

// A minimal HTTP/1.1 responder for operators' tools (health checks, Prometheus, a stat
// page), on the server's own loop. It serves GET only, one request per connection
// ("Connection: close"), and bounds what a client may make it hold: the request head
// (MaxHeadBytes), the time to send it (HeadTimeout) and the connections open at once
// (MaxConnections; beyond, a newcomer is closed unanswered). It reads no body.
//
// Pages come from the page function: the path (without a query) → the page, or nothing
// for 404. Anything but GET gets 405; a head that is not HTTP/1.x gets 400.
class HttpStatus {
public:
    struct Page {
        std::string contentType;
        std::string body;
    };
    using Pages = std::function<std::optional<Page>(std::string_view path)>;

    static constexpr size_t MaxHeadBytes = 8 * 1024;
    static constexpr size_t MaxConnections = 16;
    static constexpr std::chrono::seconds HeadTimeout {5};

    HttpStatus(asio::io_context& io, Pages pages);
    ~HttpStatus();

    std::error_code listen(const Endpoint& endpoint);
    asio::ip::tcp::endpoint localEndpoint() const;
    // Stops accepting and closes every open request.
    void close();

private:
    class Exchange;

    void accept();
    void finished(uint64_t id);

    asio::ip::tcp::acceptor m_acceptor;
    asio::steady_timer m_retry;
    Pages m_pages;
    uint64_t m_lastId = 0;
    std::unordered_map<uint64_t, std::shared_ptr<Exchange>> m_exchanges;
};

} // namespace server
