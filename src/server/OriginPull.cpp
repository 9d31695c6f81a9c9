/*
 * Plays one stream from an origin over RTMP and feeds it into the local stream of the same name.
 * An attempt runs from connect() through resolving and onConnected() into a loop of read() and
 * onRead(), whose events reach onEvent() and, for media and metadata, the stream that feed()
 * returns. Output queued in the session leaves through write(). Errors and time-outs end in
 * fail(), which schedules the next attempt for tick() to begin. Completions take the control lock
 * and compare their attempt number before they touch any state, since close() may have ended their
 * attempt meanwhile.
 */
#include "server/OriginPull.h"

#include "rtmp/Overloaded.h"
#include "server/CommandLine.h"
#include "server/LiveStream.h"
#include "server/Log.h"
#include "server/StreamService.h"

#include <algorithm>

namespace server {

namespace {

// As much as a server connection reads at once.
constexpr size_t ReadBufferSize = 64 * 1024;

std::string originUrl(const OriginConfig& origin)
{
    return "rtmp://" + endpointText(origin.host, origin.port) + "/" + origin.app;
}

} // namespace

OriginPull::OriginPull(asio::io_context& io, const OriginConfig& origin, const ConnectionLimits& limits,
    StreamService& streams, std::mutex& control, std::string name)
    : m_origin(origin)
    , m_limits(limits)
    , m_streams(streams)
    , m_control(control)
    , m_name(std::move(name))
    , m_resolver(io)
    , m_socket(io)
    , m_readBuffer(ReadBufferSize)
    , m_retryDelay(origin.retryFirst)
{ }

// Only a stopped pull connects here. One that is waiting keeps its retry time, so repeated calls
// cannot shorten the delay.
void OriginPull::start()
{
    if (m_state == State::Stopped)
        connect();
}

void OriginPull::stop()
{
    if (m_state == State::Stopped)
        return;
    // Closing raises the attempt number, so completions still under way find themselves outdated
    // and cannot revive a stopped pull.
    close();
    m_state = State::Stopped;
    m_retryDelay = m_origin.retryFirst;
    endFeed();
}

void OriginPull::tick(Clock::time_point now)
{
    switch (m_state) {
    case State::Stopped:
        return;
    case State::Waiting:
        if (now >= m_retryAt)
            connect();
        return;
    case State::Connecting:
    case State::Opening:
        // Both states share one limit counted from connect(), so resolving, connecting and the
        // RTMP setup together have to fit in connectTimeout.
        if (now - m_attemptStarted > m_limits.connectTimeout) {
            fail("not playing within " + std::to_string(m_limits.connectTimeout.count())
                + " ms of the attempt");
            return;
        }
        break;
    case State::Playing:
        break;
    }
    if (m_writePending && now - m_writeStarted > m_limits.sendTimeout) {
        fail("send timed out");
        return;
    }
    // An origin without a publisher for the name is silent: only a ping tells that it is
    // still there.
    const auto silence = now - m_lastReceived;
    // The drop is tested before the ping. With an interval of 30 s and a time-out of 10 s, a ping
    // goes out at the first tick after 30 s of silence and the connection is dropped at the first
    // one after 40 s. m_pingSent keeps the ticks between from pinging again.
    if (m_state == State::Playing && silence > m_limits.pingInterval + m_limits.pingTimeout) {
        fail("ping timed out");
        return;
    }
    if (m_state == State::Playing && silence > m_limits.pingInterval && !m_pingSent) {
        m_pingSent = true;
        // The ping's timestamp is the age of the attempt in milliseconds, cut to the 32 bits that
        // the call takes.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - m_attemptStarted).count();
        m_session->sendPingRequest(static_cast<uint32_t>(ms));
        write();
    }
}

void OriginPull::connect()
{
    // close() comes first because it raises m_attempt: the handlers below must capture the new
    // number, or they would take themselves for outdated.
    close();
    m_state = State::Connecting;
    m_attemptStarted = m_lastReceived = Clock::now();
    m_pingSent = false;
    m_resolver.async_resolve(m_origin.host, std::to_string(m_origin.port),
        [self = shared_from_this(), attempt = m_attempt](
            const std::error_code& error, const asio::ip::tcp::resolver::results_type& results) {
            // The lock comes before the comparison, as m_attempt changes under it. The captured
            // self keeps the pull alive until the handler has run, even if its owner has let go of
            // it.
            const std::lock_guard lock(self->m_control);
            if (attempt != self->m_attempt)
                return;
            if (error) {
                self->fail("cannot resolve " + self->m_origin.host + ": " + error.message());
                return;
            }
            asio::async_connect(self->m_socket, results,
                [self, attempt](const std::error_code& connectError, const asio::ip::tcp::endpoint&) {
                    const std::lock_guard connectedLock(self->m_control);
                    if (attempt == self->m_attempt)
                        self->onConnected(connectError);
                });
        });
}

void OriginPull::onConnected(const std::error_code& error)
{
    if (error) {
        fail("cannot connect: " + error.message());
        return;
    }
    std::error_code ignored;
    // Small writes (the calls, acknowledgements) must not wait for the origin's delayed ACK.
    m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    m_state = State::Opening;
    // A new session for each attempt leaves no half-parsed input or handshake state from the last
    // one.
    m_session.emplace(rtmp::Role::Client);
    const std::string url = originUrl(m_origin);
    m_session->connect(rtmp::makeConnectObject(m_origin.app, url));
    write();
    read();
}

void OriginPull::read()
{
    m_socket.async_read_some(asio::buffer(m_readBuffer),
        [self = shared_from_this(), attempt = m_attempt](const std::error_code& error, size_t count) {
            const std::lock_guard lock(self->m_control);
            if (attempt == self->m_attempt)
                self->onRead(error, count);
        });
}

void OriginPull::onRead(const std::error_code& error, size_t count)
{
    if (error) {
        fail(error == asio::error::eof ? std::string("the origin closed the connection")
                                       : "read: " + error.message());
        return;
    }
    m_lastReceived = Clock::now();
    // Any bytes count as a sign of life, not just the answer to the ping, and allow a new ping
    // after the next silence.
    m_pingSent = false;
    if (m_session->receive(rtmp::ByteView(m_readBuffer.data(), count))
        == rtmp::Session::ReceiveStatus::Failed) {
        fail("protocol error: " + m_session->failureReason());
        return;
    }
    // An event may call fail(), whose close() destroys the session. The number is noted beforehand
    // so that the loop stops there instead of polling an empty m_session, and no read is started
    // for the ended attempt.
    const uint64_t attempt = m_attempt;
    while (auto event = m_session->pollEvent()) {
        onEvent(*event);
        if (attempt != m_attempt)
            return; // the event ended this attempt
    }
    // Sends what receive() and the events have queued, such as the createStream and play calls,
    // which only add to the session's output.
    write();
    read();
}

void OriginPull::onEvent(const rtmp::SessionEvent& event)
{
    std::visit(
        rtmp::Overloaded {
            [&](const rtmp::ConnectResult& result) {
                if (!result.accepted) {
                    fail("connect refused: " + std::string(result.info.stringAt("description")));
                    return;
                }
                m_session->createStream();
            },
            [&](const rtmp::StreamCreated& created) {
                if (created.streamId == 0) {
                    fail("createStream refused");
                    return;
                }
                m_streamId = created.streamId;
                m_session->play(m_streamId, m_name);
                // Set up: an origin like this relay tells nothing of a name nobody publishes
                // until its publisher comes, so from here on only pings tell a silent origin
                // from a dead one.
                m_state = State::Playing;
            },
            [&](const rtmp::StatusReceived& status) {
                if (status.streamId != m_streamId)
                    return;
                const std::string_view code = status.code();
                if (code == "NetStream.Play.Start") {
                    log("playing from " + originUrl(m_origin));
                } else if (code == "NetStream.Play.UnpublishNotify") {
                    // Only the feed ends here. The connection stays in Playing, so when media
                    // comes again on this stream, feed() starts the feed anew without a reconnect.
                    endFeed();
                } else if (status.level() == "error") {
                    // StreamNotFound from an origin that refuses unpublished names, among others.
                    fail("the origin answered " + std::string(code));
                }
            },
            [&](const rtmp::UserControlReceived& control) {
                if (control.event == rtmp::UserControlEvent::StreamEof && control.streamId == m_streamId)
                    endFeed(); // nginx-rtmp's only sign that the publisher left
            },
            [&](const rtmp::DataReceived& data) {
                if (data.streamId != m_streamId)
                    return;
                const rtmp::AmfValue* record = metadataRecord(data);
                if (!record)
                    return;
                if (LiveStream* stream = feed())
                    stream->setMetadata(*record);
            },
            [&](const rtmp::MediaReceived& media) {
                if (media.streamId != m_streamId)
                    return;
                m_retryDelay = m_origin.retryFirst; // the origin works: a later loss retries soon
                if (LiveStream* stream = feed())
                    stream->addMedia(media.type, media.timestamp, media.payload);
            },
            [](const auto&) {}, // onBWDone and the like: nothing an edge needs
        },
        event);
}

void OriginPull::write()
{
    // At most one write is under way, as two composed writes on a socket could interleave their
    // bytes. Output that arrives meanwhile stays in the session until the completion handler calls
    // write() again.
    if (m_writePending || !m_session || !m_session->hasOutput())
        return;
    std::vector<rtmp::SharedBytes> output = m_session->takeOutput();
    std::vector<asio::const_buffer> buffers;
    buffers.reserve(output.size());
    // The buffers point into the shared byte blocks, not into the vector, so they stay valid when
    // the vector is moved into the handler.
    for (const rtmp::SharedBytes& bytes : output)
        buffers.emplace_back(bytes->data(), bytes->size());
    m_writePending = true;
    m_writeStarted = Clock::now();
    // The handler holds the bytes until the write is over, whichever attempt it belongs to.
    asio::async_write(m_socket, buffers,
        [self = shared_from_this(), attempt = m_attempt, output = std::move(output)](
            const std::error_code& error, size_t) {
            const std::lock_guard lock(self->m_control);
            if (attempt != self->m_attempt)
                return;
            self->m_writePending = false;
            if (error) {
                self->fail("write: " + error.message());
                return;
            }
            self->write();
        });
}

// Ends the attempt and waits for the next. The delay is used and logged before it is doubled: with
// retryFirst 1000 ms and retryMax 5000 ms, failures in a row wait 1000, 2000, 4000, 5000 and then
// 5000 ms each.
void OriginPull::fail(const std::string& reason)
{
    close();
    endFeed();
    m_state = State::Waiting;
    m_retryAt = Clock::now() + m_retryDelay;
    log(reason + "; retrying in " + std::to_string(m_retryDelay.count()) + " ms");
    m_retryDelay = std::min(m_retryDelay * 2, m_origin.retryMax);
}

void OriginPull::close()
{
    // Cancelling does not recall a completion that is already queued, perhaps with success; the
    // raised number is what makes it return early.
    ++m_attempt;
    m_resolver.cancel();
    std::error_code ignored;
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_session.reset();
    m_streamId = 0;
    // The aborted write's handler returns before it would clear this flag, so it is cleared here;
    // otherwise the next attempt could not write at all.
    m_writePending = false;
}

LiveStream* OriginPull::feed()
{
    // Looked up for each message rather than kept, because the stream may be dropped or gain a
    // local publisher between two messages.
    LiveStream* stream = m_streams.find(m_name);
    // Nobody plays it any more, or someone publishes it here: that publisher has the stream.
    if (!stream || stream->publisher())
        return nullptr;
    if (!stream->isFed())
        stream->startFeed();
    return stream;
}

void OriginPull::endFeed()
{
    // The isFed() test makes this harmless when no media ever arrived, and leaves a stream with a
    // feed not begun untouched.
    if (LiveStream* stream = m_streams.find(m_name); stream && stream->isFed())
        stream->endFeed();
}

void OriginPull::log(const std::string& text) const
{
    logLine("[pull " + m_name + "] " + text);
}

} // namespace server
