/*
 * Drives one non-blocking socket: reads feed the session, its events go to the handler, and output
 * stays in the session until a flush moves it to m_queue and on to the socket. Three running
 * counts tie this together: bytesSent() for what was queued, m_bytesTaken for what flushes took,
 * m_bytesWritten for what the socket accepted; backlogs and reply ranges are differences between
 * them. Nothing here locks, so all but the calls the header exempts must stay on the socket's
 * thread. Waiting handlers hold a shared_ptr and check m_open before using the socket, since a
 * close may come first.
 */
#include "server/Connection.h"

#include "server/ConnectionHandler.h"
#include "server/ConnectionSet.h"
#include "server/Log.h"

#include <algorithm>
#include <array>

namespace server {

namespace {

// Buffers per system call; Asio passes at most 64 to one sendmsg.
constexpr size_t MaxBuffersPerWrite = 64;
// Reads per readiness before other connections get their turn.
constexpr int MaxReadsPerWake = 8;

// A peer may be gone before this runs; the error_code overload then yields a default endpoint
// instead of throwing out of the constructor.
asio::ip::tcp::endpoint remoteOf(const asio::ip::tcp::socket& socket)
{
    std::error_code error;
    const auto endpoint = socket.remote_endpoint(error);
    return error ? asio::ip::tcp::endpoint() : endpoint;
}

} // namespace

Connection::Connection(asio::ip::tcp::socket socket, ConnectionHandler& handler, ConnectionSet& owner,
    const ConnectionLimits& limits, uint64_t id, std::string_view app)
    : m_socket(std::move(socket))
    , m_handler(handler)
    , m_owner(owner)
    , m_limits(limits)
    , m_id(id)
    , m_worker(owner.worker())
    , m_app(app)
    , m_remote(remoteOf(m_socket))
    , m_traffic(owner.metrics().trafficOf(app))
    , m_session(rtmp::Role::Server)
{
    m_tag = m_app + " #" + std::to_string(id) + " " + m_remote.address().to_string() + ":"
        + std::to_string(m_remote.port());
    // Silence is measured from the accept until the first bytes arrive.
    m_accepted = m_lastReceived = Clock::now();
}

Metrics& Connection::metrics() const
{
    return m_owner.metrics();
}

void Connection::start()
{
    std::error_code error;
    // Small writes (a call, a status) must not wait for the peer's delayed ACK.
    m_socket.set_option(asio::ip::tcp::no_delay(true), error);
    // The read and write loops run until would_block, so a blocking socket would stall every
    // connection of the thread. This call overwrites error, so a failed no_delay is tolerated.
    m_socket.non_blocking(true, error);
    if (error) {
        close("socket: " + error.message());
        return;
    }
    log("accepted");
    waitRead();
}

rtmp::Session& Connection::session()
{
    // Asking before the caller has queued anything works because the flush is posted and runs
    // after the current handler.
    scheduleFlush();
    return m_session;
}

rtmp::Session& Connection::mediaSession()
{
    const bool backingUp = m_waitingWritable || !m_queue.empty() || m_owner.isWriteLoaded();
    if (m_limits.mediaWriteDelay.count() == 0 || !backingUp) {
        // An immediate request also overrides a delayed one: flush() clears both flags, and the
        // later delayed flush finds nothing new to do.
        scheduleFlush();
    } else if (!m_delayedFlushScheduled && !m_flushScheduled && m_open) {
        m_delayedFlushScheduled = true;
        m_owner.requestDelayedFlush(shared_from_this());
    }
    return m_session;
}

size_t Connection::pendingBytes() const
{
    return static_cast<size_t>(m_session.bytesSent() - m_bytesWritten);
}

// Ranges are appended in ascending order, and touching ones merge: [100, 150) followed by a reply
// from 150 to 180 becomes [100, 180). A call that queued nothing adds no range.
void Connection::markReply(uint64_t begin)
{
    const uint64_t end = m_session.bytesSent();
    if (end <= begin)
        return;
    if (!m_replies.empty() && m_replies.back().second == begin)
        m_replies.back().second = end;
    else
        m_replies.emplace_back(begin, end);
    m_replyBytes += end - begin;
}

size_t Connection::pendingReplyBytes() const
{
    if (m_replies.empty())
        return 0;
    const uint64_t begin = m_replies.front().first;
    // Only the front range can be partly written, as whole ones are dropped after each write. With
    // [100, 150) and [200, 230) marked and 120 bytes written, 80 - 20 = 60 remain.
    return static_cast<size_t>(m_replyBytes - (m_bytesWritten > begin ? m_bytesWritten - begin : 0));
}

size_t Connection::trafficBacklogBytes() const
{
    // The replies queued since the last flush are not in the backlog yet: few, at the back.
    uint64_t notTaken = 0;
    // Walks back from the newest range and stops at the first one taken whole. Continuing that
    // example with 210 bytes taken, 20 reply bytes are not taken, the backlog is 90, replies hold
    // 60 - 20 = 40 of it, and 50 are traffic.
    for (auto it = m_replies.rbegin(); it != m_replies.rend() && it->second > m_bytesTaken; ++it)
        notTaken += it->second - std::max(it->first, m_bytesTaken);
    // The min keeps the unsigned subtraction from wrapping below zero.
    return backlogBytes()
        - std::min<size_t>(backlogBytes(), static_cast<size_t>(pendingReplyBytes() - notTaken));
}

// Must follow every advance of m_bytesWritten, since pendingReplyBytes() relies on the front range
// being unfinished. A partly written range still counts whole in m_replyBytes.
void Connection::forgetWrittenReplies()
{
    while (!m_replies.empty() && m_replies.front().second <= m_bytesWritten) {
        m_replyBytes -= m_replies.front().second - m_replies.front().first;
        m_replies.pop_front();
    }
}

void Connection::log(std::string_view text) const
{
    std::string line = "[";
    line += m_tag;
    line += "] ";
    line += text;
    logLine(line);
}

void Connection::close(std::string_view reason)
{
    if (!m_open)
        return;
    // Cleared first, so nested calls to close() return at once and no further flush is scheduled.
    m_open = false;
    log(std::string("closed: ") + std::string(reason));
    std::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_queue.clear();
    // The application hears of it after the handler that closed it has returned, so it
    // never has a member or player vanish in the middle of its own loop. That holds for
    // the probes too: a probe of a connection that closes has its answer, dead, and the
    // newcomer it answers may take the place of this one.
    asio::post(m_socket.get_executor(), [self = shared_from_this()] {
        self->settleProbes(Liveness::Dead);
        self->m_handler.onClosed(*self);
        // Last, because it drops the set's reference; self keeps the object alive until this
        // handler ends.
        self->m_owner.remove(self->m_id);
    });
}

void Connection::closeAfterFlush(std::string_view reason)
{
    if (!m_open || m_closeAfterFlush)
        return;
    m_closeAfterFlush = true;
    m_closeReason = reason;
    m_closingSince = Clock::now();
    // Needed even when nothing is queued, since the close itself happens at the end of writeNow().
    scheduleFlush();
}

void Connection::tick(Clock::time_point now)
{
    if (!m_open)
        return;
    // A peer that does not read the last bytes cannot hold the connection open longer than
    // probeTimeout, checked at tick granularity.
    if (m_closeAfterFlush && now - m_closingSince > m_limits.probeTimeout) {
        close(m_closeReason);
        return;
    }
    if (!m_connectSeen && now - m_accepted > m_limits.connectTimeout) {
        metrics().drop("connect_timeout");
        close("no connect call in time");
        return;
    }
    // The clock restarts with each new wait, so a slow peer that keeps taking some bytes is not
    // dropped here.
    if (m_waitingWritable && now - m_writeStarted > m_limits.sendTimeout) {
        metrics().drop("send_timeout");
        close("send timed out");
        return;
    }
    const auto silence = now - m_lastReceived;
    // With the defaults, a ping goes out after 30 s of silence and the drop comes after 45 s. Any
    // received bytes reset both, not just a ping response.
    if (silence > m_limits.pingInterval + m_limits.pingTimeout) {
        metrics().drop("ping_timeout");
        close("ping timed out");
        return;
    }
    if (silence > m_limits.pingInterval && !m_pingSent && m_session.isHandshakeComplete()) {
        m_pingSent = true;
        // The ping carries milliseconds since the accept, cut to 32 bits, so it wraps after about
        // 49.7 days.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_accepted).count();
        session().sendPingRequest(static_cast<uint32_t>(ms));
    }
    if (!m_probes.empty() && now > m_probeDeadline)
        settleProbes(Liveness::Dead);
}

void Connection::probe(std::function<void(Liveness)> done)
{
    if (!m_open) {
        done(Liveness::Dead);
        return;
    }
    const auto now = Clock::now();
    if (now - m_lastReceived < m_limits.probeAfter) {
        done(Liveness::Alive);
        return;
    }
    // Callers that arrive while a probe is running share its ping and its deadline, so repeated
    // claims cannot postpone the verdict.
    if (m_probes.empty()) {
        m_probeDeadline = now + m_limits.probeTimeout;
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_accepted).count();
        session().sendPingRequest(static_cast<uint32_t>(ms));
    }
    m_probes.push_back(std::move(done));
}

void Connection::settleProbes(Liveness liveness)
{
    // Moved out first, so a callback that starts another probe does not change the vector being
    // iterated.
    auto probes = std::move(m_probes);
    m_probes.clear();
    for (auto& done : probes)
        done(liveness);
}

void Connection::waitRead()
{
    m_socket.async_wait(asio::ip::tcp::socket::wait_read,
        [self = shared_from_this()](const std::error_code& error) { self->onReadable(error); });
}

void Connection::onReadable(const std::error_code& error)
{
    if (!m_open)
        return;
    if (error) {
        close("read: " + error.message());
        return;
    }
    // One buffer for every connection of this thread: a connection holds no read buffer of
    // its own, since the session keeps what a partial message needs.
    thread_local std::array<uint8_t, 64 * 1024> buffer;
    // At most 8 reads of 64 KiB, 512 KiB in all, before other handlers run. The view passed on is
    // valid only until the next read into the shared buffer.
    for (int reads = 0; reads < MaxReadsPerWake; ++reads) {
        std::error_code readError;
        const size_t count = m_socket.read_some(asio::buffer(buffer), readError);
        if (readError == asio::error::would_block || readError == asio::error::try_again) {
            // The wait is renewed only once the socket is drained; the other exits either close
            // the connection or post another turn.
            waitRead();
            return;
        }
        if (readError == asio::error::eof) {
            close("peer closed the connection");
            return;
        }
        if (readError) {
            close("read: " + readError.message());
            return;
        }
        if (!receive(rtmp::ByteView(buffer.data(), count)))
            return;
    }
    // The socket may hold more; the edge-triggered reactor would not say so again.
    asio::post(m_socket.get_executor(), [self = shared_from_this()] { self->onReadable({}); });
}

bool Connection::receive(rtmp::ByteView bytes)
{
    m_lastReceived = Clock::now();
    m_pingSent = false;
    if (!m_probes.empty())
        settleProbes(Liveness::Alive);
    m_traffic.bytesIn += bytes.size();
    if (m_session.receive(bytes) == rtmp::Session::ReceiveStatus::Failed) {
        metrics().drop("protocol_error");
        close("protocol error: " + m_session.failureReason());
        return false;
    }
    while (auto event = m_session.pollEvent()) {
        // Set before the handler runs, so a refused connect call also ends the connect time-out.
        if (std::holds_alternative<rtmp::ConnectRequest>(*event))
            m_connectSeen = true;
        m_handler.onEvent(*this, *event);
        // The handler may have closed this connection; the remaining events are then dropped and
        // the caller must stop reading.
        if (!m_open)
            return false;
    }
    // The session answers the handshake, pings and acknowledgements by itself.
    if (m_session.hasOutput())
        scheduleFlush();
    return true;
}

void Connection::scheduleFlush()
{
    if (m_flushScheduled || !m_open)
        return;
    // Keeps the connection from being listed twice in one round, however many messages are queued.
    m_flushScheduled = true;
    m_owner.requestFlush(shared_from_this());
}

void Connection::flush()
{
    m_flushScheduled = false;
    m_delayedFlushScheduled = false;
    if (!m_open)
        return;
    if (m_session.hasOutput()) {
        for (rtmp::SharedBytes& bytes : m_session.takeOutput()) {
            m_bytesTaken += bytes->size();
            m_queue.push_back(std::move(bytes));
        }
    }
    // Checked even while waiting for a writable socket, so memory held for a stuck peer stays
    // bounded.
    if (pendingBytes() > m_limits.hardQueueLimit) {
        metrics().drop("send_queue");
        close("send queue over its bound");
        return;
    }
    // During a wait the buffers just stay queued; its handler calls flush() again.
    if (!m_waitingWritable)
        writeNow();
}

void Connection::writeNow()
{
    // Straight into the socket while it takes bytes; only a full socket costs a wait.
    std::array<asio::const_buffer, MaxBuffersPerWrite> buffers;
    while (!m_queue.empty()) {
        size_t count = 0;
        size_t offset = m_frontOffset;
        // Only the first buffer can be partly written, so the offset applies to it alone and is
        // zero for the rest.
        for (auto it = m_queue.begin(); it != m_queue.end() && count < buffers.size(); ++it, offset = 0)
            buffers[count++] = asio::const_buffer((*it)->data() + offset, (*it)->size() - offset);
        std::error_code error;
        size_t written = m_socket.write_some(std::span(buffers.data(), count), error);
        if (error == asio::error::would_block || error == asio::error::try_again) {
            waitWritable();
            return;
        }
        if (error) {
            close("write: " + error.message());
            return;
        }
        m_bytesWritten += written;
        m_traffic.bytesOut += written;
        forgetWrittenReplies();
        // One write may end inside any buffer. With sizes 100, 50 and 80, an offset of 30 and 130
        // bytes written, the first takes 70, the second 50, and the third becomes the front with
        // offset 10.
        while (written > 0) {
            const size_t left = m_queue.front()->size() - m_frontOffset;
            if (written < left) {
                m_frontOffset += written;
                break;
            }
            written -= left;
            m_frontOffset = 0;
            m_queue.pop_front();
        }
    }
    // Reached only with an empty queue, so the refusal or other last message has gone to the
    // socket.
    if (m_closeAfterFlush)
        close(m_closeReason);
}

void Connection::waitWritable()
{
    m_waitingWritable = true;
    m_writeStarted = Clock::now();
    m_socket.async_wait(
        asio::ip::tcp::socket::wait_write, [self = shared_from_this()](const std::error_code& error) {
            // Cleared before the flush, which would otherwise skip writing and leave the queue
            // without a wait to resume it.
            self->m_waitingWritable = false;
            if (!self->m_open)
                return;
            if (error) {
                self->close("write: " + error.message());
                return;
            }
            self->flush();
        });
}

} // namespace server
