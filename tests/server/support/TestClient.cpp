/*
 * Runs a client RTMP session over a TCP socket on the caller's own thread, so data moves only
 * while a method is being called. Outgoing bytes are queued by the session and written by flush;
 * incoming bytes are read by readOnce, parsed by the session and stored as events in m_events. The
 * waiting methods all loop over readOnce against a deadline. Once m_closed is set, by close, a
 * socket error or input the session rejects, reading stops but events already kept can still be
 * taken. A successful open has to come before any request.
 */
#include "server/support/TestClient.h"

#include <gtest/gtest.h>

#include <poll.h>

namespace server::test {

using rtmp::AmfValue;
using rtmp::SessionEvent;
using Clock = std::chrono::steady_clock;

std::string statusCode(const SessionEvent& event)
{
    if (auto* status = std::get_if<rtmp::StatusReceived>(&event))
        return std::string(status->code());
    return {};
}

TestClient::TestClient()
    : m_socket(m_io)
    , m_session(rtmp::Role::Client)
{ }

TestClient::~TestClient()
{
    close();
}

bool TestClient::open(const asio::ip::tcp::endpoint& server, int receiveBuffer)
{
    std::error_code error;
    m_socket.open(server.protocol(), error);
    // The size must be set before connecting, because TCP settles its window scaling during the
    // connection handshake.
    if (receiveBuffer > 0)
        m_socket.set_option(asio::socket_base::receive_buffer_size(receiveBuffer), error);
    m_socket.connect(server, error);
    if (error)
        return false;
    // Sends small messages at once instead of letting the system hold them back to merge them.
    m_socket.set_option(asio::ip::tcp::no_delay(true), error);
    flush();
    return true;
}

void TestClient::flush()
{
    if (m_closed || !m_session.hasOutput())
        return;
    const rtmp::Bytes bytes = m_session.takeOutputBytes();
    writeRaw(bytes);
}

void TestClient::writeRaw(const rtmp::Bytes& bytes)
{
    std::error_code error;
    // Blocks until every byte is handed to the system or an error occurs, so it can stall while
    // the peer does not read.
    asio::write(m_socket, asio::buffer(bytes), error);
    if (error)
        m_closed = true;
}

void TestClient::close()
{
    // Errors are ignored so that closing twice works, as when the destructor follows an explicit
    // close.
    std::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_closed = true;
}

// A time-out returns true as well: false means only that the connection is closed, and callers
// check their own deadlines.
bool TestClient::readOnce(std::chrono::milliseconds timeout)
{
    if (m_closed)
        return false;
    pollfd descriptor {m_socket.native_handle(), POLLIN, 0};
    // Waiting happens here because read_some on a blocking socket has no time limit.
    if (::poll(&descriptor, 1, static_cast<int>(timeout.count())) <= 0)
        return true;
    uint8_t buffer[65536];
    std::error_code error;
    const size_t count = m_socket.read_some(asio::buffer(buffer), error);
    // The peer's orderly close arrives here too, as an end-of-file error.
    if (error) {
        m_closed = true;
        return false;
    }
    if (m_session.receive(rtmp::ByteView(buffer, count)) == rtmp::Session::ReceiveStatus::Failed) {
        ADD_FAILURE_AT(__FILE__, __LINE__);
        m_closed = true;
        return false;
    }
    // One read may complete several messages or none, so the session is drained until it has no
    // more events.
    while (auto event = m_session.pollEvent())
        m_events.push_back(std::move(*event));
    flush(); // acknowledgements and ping answers
    return true;
}

// Each round searches all kept events before reading more, so an event that came earlier is found
// without waiting. With a status and then a data event kept, asking for data returns the second
// and leaves the status for a later call.
std::optional<SessionEvent> TestClient::next(const Predicate& predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            if (predicate(*it)) {
                // The event is moved out first because erase destroys the element.
                SessionEvent found = std::move(*it);
                m_events.erase(it);
                return found;
            }
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || !readOnce(left))
            break;
    }
    // A last look: the final read may have brought it.
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
        if (predicate(*it)) {
            SessionEvent found = std::move(*it);
            m_events.erase(it);
            return found;
        }
    }
    return std::nullopt;
}

std::optional<std::string> TestClient::nextStatus(std::chrono::milliseconds timeout)
{
    auto event =
        next([](const SessionEvent& e) { return std::holds_alternative<rtmp::StatusReceived>(e); }, timeout);
    if (!event)
        return std::nullopt;
    return statusCode(*event);
}

std::optional<rtmp::CallRequest> TestClient::nextCall(
    const std::string& name, std::chrono::milliseconds timeout)
{
    auto event = next(
        [&](const SessionEvent& e) {
            auto* call = std::get_if<rtmp::CallRequest>(&e);
            return call && call->name == name;
        },
        timeout);
    if (!event)
        return std::nullopt;
    return std::get<rtmp::CallRequest>(std::move(*event));
}

void TestClient::pumpFor(std::chrono::milliseconds duration)
{
    const auto deadline = Clock::now() + duration;
    for (;;) {
        // Each read may return early, so the time left is worked out anew: if data comes after 20
        // of 50 ms, the next wait is about 30 ms. Less than a whole millisecond left counts as
        // none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms || !readOnce(left))
            return;
    }
}

bool TestClient::waitClosed(std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!m_closed) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return false;
        // The result can be ignored, since the loop tests m_closed itself. Events that arrive
        // meanwhile are kept.
        readOnce(left);
    }
    return true;
}

bool TestClient::connect(const std::string& app, std::vector<AmfValue> arguments)
{
    m_session.connect(rtmp::makeConnectObject(app, "rtmp://127.0.0.1/" + app), std::move(arguments));
    flush();
    auto result = next([](const SessionEvent& e) { return std::holds_alternative<rtmp::ConnectResult>(e); });
    // A refusal and no answer within the default time-out both give false.
    return result && std::get<rtmp::ConnectResult>(*result).accepted;
}

uint32_t TestClient::createStream()
{
    const double transaction = m_session.createStream();
    flush();
    // Matching the transaction keeps a late answer to an earlier request from being taken for this
    // one.
    auto created = next([&](const SessionEvent& e) {
        auto* c = std::get_if<rtmp::StreamCreated>(&e);
        return c && c->transactionId == transaction;
    });
    return created ? std::get<rtmp::StreamCreated>(*created).streamId : 0;
}

void TestClient::play(uint32_t streamId, const std::string& name)
{
    m_session.play(streamId, name);
    flush();
}

bool TestClient::publish(uint32_t streamId, const std::string& name, std::string* code)
{
    m_session.publish(streamId, name, "live");
    flush();
    // Other statuses, such as those for playing, stay kept. Events that are no status give an
    // empty code and do not match.
    auto status = next([](const SessionEvent& e) {
        const std::string c = statusCode(e);
        return c.starts_with("NetStream.Publish.");
    });
    // Stays empty when no publish status came in time, which lets a caller tell silence from a
    // refusal through `code`.
    const std::string got = status ? statusCode(*status) : std::string();
    if (code)
        *code = got;
    return got == "NetStream.Publish.Start";
}

} // namespace server::test
