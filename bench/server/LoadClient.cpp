/*
 * Runs a client RTMP session over an asynchronous socket. Once connected, a read loop feeds
 * incoming bytes to the session, passes its events to the owner and then sends whatever the
 * session queued in response. Each pending operation holds a shared pointer to the client, so it
 * must be owned by a shared_ptr before start() is called.
 */
#include "LoadClient.h"

namespace bench {

LoadClient::LoadClient(
    asio::io_context& io, asio::ip::tcp::endpoint server, EventHandler onEvent, ClosedHandler onClosed)
    : m_socket(io)
    , m_server(server)
    , m_session(rtmp::Role::Client)
    , m_onEvent(std::move(onEvent))
    , m_onClosed(std::move(onClosed))
{ }

void LoadClient::start(std::function<void(LoadClient&)> ready)
{
    m_socket.async_connect(m_server, [self = shared_from_this(), ready](const std::error_code& error) {
        if (error) {
            self->fail("connect: " + error.message());
            return;
        }
        // Set before `ready` runs, since flush() does nothing while the client is not open.
        self->m_open = true;
        std::error_code ignored;
        self->m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        ready(*self);
        self->flush();
        self->read();
    });
}

void LoadClient::flush()
{
    if (!m_open || !m_session.hasOutput())
        return;
    const rtmp::Bytes out = m_session.takeOutputBytes();
    m_pending.insert(m_pending.end(), out.begin(), out.end());
    // A non-empty m_writing means that a write is in flight; its handler will pick up the new
    // bytes.
    if (m_writing.empty())
        write();
}

void LoadClient::write()
{
    if (m_pending.empty())
        return;
    // Asio needs the buffer unchanged until the write completes, so later output gathers in the
    // other one.
    m_writing.swap(m_pending);
    asio::async_write(
        m_socket, asio::buffer(m_writing), [self = shared_from_this()](const std::error_code& error, size_t) {
            self->m_writing.clear();
            if (error) {
                self->fail("write: " + error.message());
                return;
            }
            self->write();
        });
}

void LoadClient::read()
{
    m_socket.async_read_some(
        asio::buffer(m_buffer), [self = shared_from_this()](const std::error_code& error, size_t count) {
            // After close() the cancelled read ends here, without a call to m_onClosed.
            if (!self->m_open)
                return;
            if (error) {
                self->fail(error == asio::error::eof ? "closed by the server" : "read: " + error.message());
                return;
            }
            if (self->m_session.receive(rtmp::ByteView(self->m_buffer.data(), count))
                == rtmp::Session::ReceiveStatus::Failed) {
                self->fail("protocol: " + self->m_session.failureReason());
                return;
            }
            while (auto event = self->m_session.pollEvent())
                self->m_onEvent(*self, *event);
            self->flush();
            self->read();
        });
}

void LoadClient::close()
{
    m_open = false;
    std::error_code ignored;
    m_socket.close(ignored);
}

void LoadClient::fail(const std::string& reason)
{
    // Reports a broken connection once, even if read and write both fail. A failed connect comes
    // before m_open is ever set, hence the exception for its prefix.
    if (!m_open && reason.rfind("connect", 0) != 0)
        return;
    m_open = false;
    std::error_code ignored;
    m_socket.close(ignored);
    m_onClosed(*this, reason);
}

} // namespace bench
