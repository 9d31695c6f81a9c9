/*
 * Answers small HTTP requests on the io_context given to the constructor. accept() wraps a new
 * socket in an Exchange, keeps it in m_exchanges under a fresh id and starts it. The Exchange
 * reads until a blank line, asks the owner's page function for the path, writes the response and
 * reports back through finished(), which drops the map's reference. Pending handlers hold their
 * own reference, so an Exchange outlives its map entry until they have run.
 */
#include "server/HttpStatus.h"

#include "server/Listener.h"
#include "server/Log.h"

namespace server {

namespace {

// extraHeader must bring its own line end, as in "Allow: GET\r\n", because the bare line end added
// after it closes the head.
std::string response(std::string_view status, std::string_view contentType, std::string_view body,
    std::string_view extraHeader = {})
{
    std::string text = "HTTP/1.1 ";
    text += status;
    text += "\r\nContent-Type: ";
    text += contentType;
    text += "\r\nContent-Length: " + std::to_string(body.size());
    text += "\r\nCache-Control: no-store\r\nConnection: close\r\n";
    text += extraHeader;
    text += "\r\n";
    text += body;
    return text;
}

std::string plain(std::string_view status, std::string_view extraHeader = {})
{
    return response(status, "text/plain; charset=utf-8", std::string(status) + "\n", extraHeader);
}

} // namespace

// One connection: reads a request head, writes one response, closes.
class HttpStatus::Exchange : public std::enable_shared_from_this<Exchange> {
public:
    Exchange(asio::ip::tcp::socket socket, HttpStatus& owner, uint64_t id)
        : m_socket(std::move(socket))
        , m_timer(m_socket.get_executor())
        , m_owner(owner)
        , m_id(id)
    {
        // Sized once, so the buffer never moves while a read is pending; m_have tells how much of
        // it is filled.
        m_head.resize(MaxHeadBytes);
    }

    // Kept out of the constructor because shared_from_this() needs a shared_ptr that already owns
    // the object.
    void start()
    {
        m_timer.expires_after(HeadTimeout);
        m_timer.async_wait([self = shared_from_this()](const std::error_code& error) {
            if (!error)
                self->finish();
        });
        read();
    }

    void finish()
    {
        // The timer, a failed read, the finished write and the owner's close() can all lead here;
        // the first one wins. Cancelling the timer also releases the reference its handler holds.
        if (m_done)
            return;
        m_done = true;
        std::error_code ignored;
        m_timer.cancel();
        m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        m_socket.close(ignored);
        m_owner.finished(m_id);
    }

private:
    void read()
    {
        m_socket.async_read_some(asio::buffer(m_head.data() + m_have, m_head.size() - m_have),
            [self = shared_from_this()](
                const std::error_code& error, size_t count) { self->onRead(error, count); });
    }

    void onRead(const std::error_code& error, size_t count)
    {
        // A read that completed just before finish() may still deliver its handler afterwards,
        // without an error.
        if (m_done)
            return;
        if (error) {
            finish();
            return;
        }
        m_have += count;
        const std::string_view head(m_head.data(), m_have);
        // Searches everything received so far, so an end mark split over two reads is still found.
        if (head.find("\r\n\r\n") != std::string_view::npos || head.find("\n\n") != std::string_view::npos) {
            write(answer(head));
            return;
        }
        // With no room left, another read would get an empty buffer and complete at once with
        // nothing, over and over.
        if (m_have == m_head.size()) {
            write(plain("431 Request Header Fields Too Large"));
            return;
        }
        read();
    }

    std::string answer(std::string_view head) const
    {
        // For "GET /stat?x=1 HTTP/1.1" the spaces are at 3 and 13, the target is the 9 characters
        // from 4 on, and the page function gets "/stat".
        const std::string_view line = head.substr(0, head.find_first_of("\r\n"));
        const size_t first = line.find(' ');
        const size_t second = first == std::string_view::npos ? first : line.find(' ', first + 1);
        if (second == std::string_view::npos || !line.substr(second + 1).starts_with("HTTP/1."))
            return plain("400 Bad Request");
        if (line.substr(0, first) != "GET")
            return plain("405 Method Not Allowed", "Allow: GET\r\n");
        std::string_view target = line.substr(first + 1, second - first - 1);
        target = target.substr(0, target.find('?'));
        const std::optional<Page> page = m_owner.m_pages(target);
        if (!page)
            return plain("404 Not Found");
        return response("200 OK", page->contentType, page->body);
    }

    void write(std::string text)
    {
        // The buffer passed to async_write only points at the text, so a member keeps it until the
        // write ends. The timer from start() is still running and limits the write too.
        m_response = std::move(text);
        asio::async_write(m_socket, asio::buffer(m_response),
            [self = shared_from_this()](const std::error_code&, size_t) { self->finish(); });
    }

    asio::ip::tcp::socket m_socket;
    asio::steady_timer m_timer;
    HttpStatus& m_owner;
    uint64_t m_id;
    std::string m_head;
    size_t m_have = 0;
    std::string m_response;
    bool m_done = false;
};

HttpStatus::HttpStatus(asio::io_context& io, Pages pages)
    : m_acceptor(io)
    , m_retry(io)
    , m_pages(std::move(pages))
{ }

HttpStatus::~HttpStatus() = default;

std::error_code HttpStatus::listen(const Endpoint& endpoint)
{
    if (const std::error_code error = openAcceptor(m_acceptor, endpoint))
        return error;
    accept();
    return {};
}

asio::ip::tcp::endpoint HttpStatus::localEndpoint() const
{
    std::error_code error;
    return m_acceptor.local_endpoint(error);
}

void HttpStatus::close()
{
    std::error_code ignored;
    m_acceptor.close(ignored);
    m_retry.cancel();
    // finish() calls back into finished(), which erases from m_exchanges; looping over a moved-out
    // map keeps that from invalidating the iterator.
    auto open = std::move(m_exchanges);
    m_exchanges.clear();
    for (auto& [id, exchange] : open)
        exchange->finish();
}

void HttpStatus::accept()
{
    m_acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
        // The abort is tested first, so a cancelled accept returns without touching any member.
        if (error == asio::error::operation_aborted || !m_acceptor.is_open())
            return;
        if (!error) {
            if (m_exchanges.size() >= MaxConnections) {
                std::error_code ignored;
                socket.close(ignored);
            } else {
                auto exchange = std::make_shared<Exchange>(std::move(socket), *this, ++m_lastId);
                m_exchanges.emplace(m_lastId, exchange);
                exchange->start();
            }
        } else {
            // Out of descriptors, most likely: pause rather than spin.
            logLine("[http] accept failed: " + error.message() + "; retrying in 100 ms");
            // No accept is pending during the pause; the timer's handler starts the next one, and
            // close() cancels it.
            m_retry.expires_after(std::chrono::milliseconds(100));
            m_retry.async_wait([this](const std::error_code& waitError) {
                if (!waitError)
                    accept();
            });
            return;
        }
        accept();
    });
}

void HttpStatus::finished(uint64_t id)
{
    m_exchanges.erase(id);
}

} // namespace server
