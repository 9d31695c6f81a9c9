#pragma once

#include "rtmp/Session.h"
#include "server/Config.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace server {

class LiveStream;
class StreamService;

// One stream an edge pulls from its origin: an RTMP client connection that connects to the
// origin's live application, creates a stream and plays the name. What the origin sends on
// that stream feeds the local stream of the same name as a local publisher's frames would
// (LiveStream::startFeed), so its keyframe cache and every relay bound apply unchanged.
//
// The origin's input is bounded as a publisher's is: the same session limits, the same
// cache limits behind the stream, and the same time-outs (setup within connectTimeout, a
// pending write within sendTimeout, silence pinged after pingInterval and dropped after
// pingTimeout more). A failed attempt (refused, StreamNotFound, lost, silent) ends the
// feed, so the players wait as for a stream nobody publishes, and is retried after
// OriginConfig::retryFirst, doubling up to retryMax; media from the origin resets the wait.
//
// It never touches a stream that has a local publisher. Everything of it runs on the main
// thread (OriginPulls hands a relay thread's wish for it there), holding `control`, the lock
// of the streams it feeds; its own completions take that lock. tick() drives the retries and
// time-outs.
class OriginPull : public std::enable_shared_from_this<OriginPull> {
public:
    using Clock = std::chrono::steady_clock;

    OriginPull(asio::io_context& io, const OriginConfig& origin, const ConnectionLimits& limits,
        StreamService& streams, std::mutex& control, std::string name);
    OriginPull(const OriginPull&) = delete;
    OriginPull& operator=(const OriginPull&) = delete;

    // Connects unless it is already connected or waiting to retry.
    void start();
    // Closes the connection and ends the feed; start() begins afresh.
    void stop();
    void tick(Clock::time_point now);

    bool isStopped() const { return m_state == State::Stopped; }

private:
    enum class State { Stopped, Waiting, Connecting, Opening, Playing };

    void connect();
    void onConnected(const std::error_code& error);
    void read();
    void onRead(const std::error_code& error, size_t count);
    void onEvent(const rtmp::SessionEvent& event);
    void write();
    void fail(const std::string& reason);
    void close();
    LiveStream* feed();
    void endFeed();
    void log(const std::string& text) const;

    const OriginConfig& m_origin;
    const ConnectionLimits& m_limits;
    StreamService& m_streams;
    std::mutex& m_control;
    std::string m_name;

    State m_state = State::Stopped;
    // Each attempt has its own number: completions of an earlier attempt's operations find
    // a newer one and do nothing.
    uint64_t m_attempt = 0;
    asio::ip::tcp::resolver m_resolver;
    asio::ip::tcp::socket m_socket;
    std::optional<rtmp::Session> m_session; // one per attempt
    uint32_t m_streamId = 0;
    std::vector<uint8_t> m_readBuffer;
    bool m_writePending = false;

    std::chrono::milliseconds m_retryDelay;
    Clock::time_point m_retryAt;
    Clock::time_point m_attemptStarted;
    Clock::time_point m_lastReceived;
    Clock::time_point m_writeStarted;
    bool m_pingSent = false;
};

} // namespace server
