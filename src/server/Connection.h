#pragma once

#include "rtmp/Session.h"
#include "server/Config.h"
#include "server/Metrics.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class ConnectionHandler;
class ConnectionSet;

// One accepted TCP connection and its server session: reads feed the session, its events
// go to the application, and everything the session queues is written with scatter-gather
// writes of the session's buffers, so a buffer shared by many connections is never copied.
//
// Writes are coalesced: session() marks the connection for a flush that runs once the
// current handler returns, so a fan-out that sends to thousands of connections makes one
// system call per connection, carrying every message queued meanwhile. The flush writes
// straight into the socket (non-blocking) and waits for it only when it is full.
//
// Time-outs are checked by tick(): the connect call must come within connectTimeout, a
// write may stay pending for sendTimeout, and a peer silent for pingInterval is pinged and
// dropped after pingTimeout more. close() logs one line and closes the socket at once; the
// application hears of it through ConnectionHandler::onClosed() after the current handler.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Clock = std::chrono::steady_clock;
    enum class Liveness { Alive, Dead };

    Connection(asio::ip::tcp::socket socket, ConnectionHandler& handler, ConnectionSet& owner,
        const ConnectionLimits& limits, uint64_t id, std::string_view app);
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Begins reading. Call once, after the connection is owned by a shared_ptr.
    void start();

    // id(), app(), remote() and log() never change and may be used from any thread;
    // everything else only on the thread of the connection's set.
    uint64_t id() const { return m_id; }
    const std::string& app() const { return m_app; }
    // The peer's address; unspecified when the socket could not tell it.
    const asio::ip::tcp::endpoint& remote() const { return m_remote; }
    // The relay worker whose thread runs this connection (ConnectionSet::worker).
    size_t worker() const { return m_worker; }
    // Runs `work` on the connection's thread, after the current handler there.
    template<class Work> void post(Work work) { asio::post(m_socket.get_executor(), std::move(work)); }
    // The counters of the connection's thread.
    Metrics& metrics() const;
    bool isOpen() const { return m_open; }
    // The session, for sending; marks the connection for a flush.
    rtmp::Session& session();
    // The same, for relayed media. While writes back up (bytes are still queued here, the
    // socket is full, or the whole server's writes are loaded: ConnectionSet::
    // isWriteLoaded) the flush may wait up to mediaWriteDelay, gathering more frames into
    // one write, unless something else is sent meanwhile; otherwise media goes out with the
    // next flush like everything else, adding no delay.
    rtmp::Session& mediaSession();
    // Bytes the session queued that have not reached the socket yet.
    size_t pendingBytes() const;
    // Of those, the bytes that earlier flushes could not write: what a peer that does not
    // keep up leaves behind. Unlike pendingBytes() it does not count what the current
    // handler queued, which the next flush will most likely write at once.
    size_t backlogBytes() const { return static_cast<size_t>(m_bytesTaken - m_bytesWritten); }

    // Marks what the session queued since `begin` (an earlier session().bytesSent()) as the
    // answer to the peer's own request, so that an application can bound what a peer fails
    // to read of its traffic apart from what it asked for.
    void markReply(uint64_t begin);
    // Of pendingBytes(), the bytes of marked replies.
    size_t pendingReplyBytes() const;
    // backlogBytes() without the bytes of marked replies.
    size_t trafficBacklogBytes() const;

    // Closes now (idempotent): one log line with the reason.
    void close(std::string_view reason);
    // Closes once everything queued so far is written (a refusal the peer should read).
    void closeAfterFlush(std::string_view reason);

    // Moves what the session queued to the socket; the owner calls it after the handler
    // that asked for it (session()).
    void flush();

    // Checks the time-outs; the owner calls it every tick.
    void tick(Clock::time_point now);

    // Finds out whether the peer is alive: at once when it sent something within
    // probeAfter, otherwise by a ping answered within probeTimeout. `done` runs once,
    // at once or from a later handler; a close answers Dead.
    void probe(std::function<void(Liveness)> done);

    // One log line tagged with the application, the connection number and the peer.
    void log(std::string_view text) const;

private:
    void waitRead();
    void onReadable(const std::error_code& error);
    bool receive(rtmp::ByteView bytes);
    void scheduleFlush();
    void writeNow();
    void waitWritable();
    void settleProbes(Liveness liveness);
    void forgetWrittenReplies();

    asio::ip::tcp::socket m_socket;
    ConnectionHandler& m_handler;
    ConnectionSet& m_owner;
    const ConnectionLimits& m_limits;
    uint64_t m_id;
    size_t m_worker;
    std::string m_app;
    asio::ip::tcp::endpoint m_remote;
    Metrics::Traffic& m_traffic;
    std::string m_tag; // "room #12 127.0.0.1:40312"
    rtmp::Session m_session;

    bool m_open = true;
    bool m_connectSeen = false;
    bool m_flushScheduled = false;
    bool m_delayedFlushScheduled = false;
    bool m_waitingWritable = false;
    bool m_closeAfterFlush = false;
    std::string m_closeReason;

    std::deque<rtmp::SharedBytes> m_queue; // taken from the session, not yet written
    size_t m_frontOffset = 0; // bytes of the first buffer already written
    uint64_t m_bytesTaken = 0; // taken from the session
    uint64_t m_bytesWritten = 0;
    // Marked replies not yet written whole, as [begin, end) in bytesSent() numbering, and
    // the sum of their lengths.
    std::deque<std::pair<uint64_t, uint64_t>> m_replies;
    uint64_t m_replyBytes = 0;

    Clock::time_point m_accepted;
    Clock::time_point m_lastReceived;
    Clock::time_point m_writeStarted;
    Clock::time_point m_closingSince;
    bool m_pingSent = false;

    std::vector<std::function<void(Liveness)>> m_probes;
    Clock::time_point m_probeDeadline;
};

} // namespace server
