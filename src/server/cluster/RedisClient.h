#pragma once

#include "server/cluster/RedisAddress.h"

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct redisAsyncContext;
struct redisReply;

namespace server {

// One hiredis async connection driven by our Asio loop: hiredis asks to watch its socket
// for reading or writing, an Asio descriptor waits, and hiredis handles what is ready.
//
// The connection keeps itself up: a failed connect or a lost connection is retried after
// a wait that starts at 250 ms and doubles to 4 s; onUp runs each time it is connected
// (after AUTH, when the address carries a password), onDown each time it was up and is
// lost. Commands go out in the order given and their callbacks run in that order; a
// callback gets the reply, or nullptr when the connection was lost before the reply. A
// reply is only valid during its callback. Nothing is called after stop() or destruction.
class RedisClient {
public:
    using Reply = std::function<void(const redisReply*)>;

    RedisClient(asio::io_context& io, RedisAddress address, std::string label);
    ~RedisClient();
    RedisClient(const RedisClient&) = delete;
    RedisClient& operator=(const RedisClient&) = delete;

    void start(std::function<void()> onUp, std::function<void()> onDown);
    // Sends what was queued, then closes for good.
    void stop();
    bool isUp() const { return m_up; }

    // False, calling nothing, while the connection is down.
    bool command(const std::vector<std::string_view>& arguments, Reply reply = {});
    // PSUBSCRIBE `pattern` on this connection, which then carries nothing else; `message`
    // gets every reply the subscription brings (the confirmation and each pmessage).
    bool subscribe(std::string_view pattern, Reply message);

    struct Link;

private:
    void connect();
    void retryLater();
    void connected();
    void lost();
    static void onConnect(const redisAsyncContext* context, int status);
    static void onDisconnect(const redisAsyncContext* context, int status);

    asio::io_context& m_io;
    RedisAddress m_address;
    std::string m_label;
    std::function<void()> m_onUp;
    std::function<void()> m_onDown;
    std::shared_ptr<Link> m_link;
    asio::steady_timer m_retry;
    std::chrono::milliseconds m_backoff;
    std::unique_ptr<Reply> m_subscription; // hiredis keeps calling it, so it lives here
    bool m_up = false;
    bool m_stopped = false;
    bool m_loggedDown = false; // one line per outage, not one per retry
};

} // namespace server
