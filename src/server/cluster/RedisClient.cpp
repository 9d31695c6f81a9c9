/*
 * Drives a hiredis async connection from an Asio loop and reconnects it after failures. connect()
 * creates a hiredis context and a Link whose hooks turn hiredis's wish to read or write into waits
 * on the socket; readiness is handed back to hiredis, which then runs the reply callbacks. A new
 * connection goes through onConnect(), and AUTH when there is a password, to connected(); a lost
 * one goes through lost() to retryLater() and back to connect(). The flag m_stopped silences
 * callbacks that hiredis still delivers during shutdown.
 */
#include "server/cluster/RedisClient.h"

#include "server/Log.h"

#include <hiredis/async.h>
#include <hiredis/hiredis.h>

namespace server {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds FirstRetry = 250ms;
constexpr std::chrono::milliseconds LastRetry = 4s;

} // namespace

// What hiredis's event hooks reach: the context, its socket as an Asio descriptor, and
// which readiness hiredis wants. Shared with the waits in flight, so that hiredis may free
// the context (and clean this up) from inside a handler.
struct RedisClient::Link : std::enable_shared_from_this<RedisClient::Link> {
    Link(asio::io_context& io, redisAsyncContext* hiredis, RedisClient* client)
        : context(hiredis)
        , socket(io, hiredis->c.fd)
        , owner(client)
    { }

    // Keeps at most one wait in flight per direction. An Asio wait fires once, so the handler arms
    // the next while hiredis still wants it. The two flags are members of this Link, and the
    // captured self keeps them alive.
    void watch(asio::posix::stream_descriptor::wait_type type, bool& wanted, bool& waiting)
    {
        if (!context || !wanted || waiting)
            return;
        waiting = true;
        socket.async_wait(
            type, [self = shared_from_this(), type, &wanted, &waiting](const std::error_code& error) {
                // Cleared before hiredis runs, because handling the event may call addRead or
                // addWrite, which must be able to arm a new wait; the watch() at the end then
                // finds it waiting and returns.
                waiting = false;
                if (error || !self->context)
                    return;
                if (type == asio::posix::stream_descriptor::wait_read)
                    redisAsyncHandleRead(self->context);
                else
                    redisAsyncHandleWrite(self->context);
                self->watch(type, wanted, waiting);
            });
    }
    void watchRead() { watch(asio::posix::stream_descriptor::wait_read, wantRead, reading); }
    void watchWrite() { watch(asio::posix::stream_descriptor::wait_write, wantWrite, writing); }

    // hiredis frees the context: its descriptor is hiredis's to close, not ours.
    void cleanup()
    {
        // A wait that completed before the cancel reports no error, so the null context is what
        // stops its handler.
        context = nullptr;
        wantRead = wantWrite = false;
        std::error_code ignored;
        socket.cancel(ignored);
        // Without this the descriptor's destructor would close the number again, when another
        // socket may already have it.
        socket.release();
    }

    redisAsyncContext* context;
    asio::posix::stream_descriptor socket;
    RedisClient* owner;
    bool wantRead = false;
    bool wantWrite = false;
    bool reading = false;
    bool writing = false;
};

namespace {

RedisClient::Link& linkOf(void* data)
{
    return *static_cast<RedisClient::Link*>(data);
}

// A one-shot command's callback; deleted after its one call.
struct Pending {
    // Points at the client's m_stopped. The destructor sets that flag before freeing the context,
    // so callbacks flushed by the free still read a live member.
    const bool* stopped;
    RedisClient::Reply reply;
};

void onReply(redisAsyncContext*, void* reply, void* data)
{
    // Takes ownership first, so the object is freed even when the client has stopped and the reply
    // is skipped.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    if (!*pending->stopped && pending->reply)
        pending->reply(static_cast<const redisReply*>(reply));
}

struct Subscription {
    const bool* stopped;
    RedisClient::Reply* message;
};

void onSubscribed(redisAsyncContext*, void* reply, void* data)
{
    auto* subscription = static_cast<Subscription*>(data);
    if (!reply) {
        delete subscription; // hiredis calls with no reply once, when it drops the pattern
        return;
    }
    if (!*subscription->stopped)
        (*subscription->message)(static_cast<const redisReply*>(reply));
}

} // namespace

RedisClient::RedisClient(asio::io_context& io, RedisAddress address, std::string label)
    : m_io(io)
    , m_address(std::move(address))
    , m_label(std::move(label))
    , m_retry(io)
    , m_backoff(FirstRetry)
{ }

RedisClient::~RedisClient()
{
    // Must come before redisAsyncFree, which runs the outstanding callbacks and the disconnect
    // callback; lost() would otherwise start a new retry on a dying object.
    m_stopped = true;
    m_retry.cancel();
    if (m_link && m_link->context)
        redisAsyncFree(m_link->context);
}

void RedisClient::start(std::function<void()> onUp, std::function<void()> onDown)
{
    m_onUp = std::move(onUp);
    m_onDown = std::move(onDown);
    connect();
}

void RedisClient::stop()
{
    m_stopped = true;
    // Refuses new commands from here on, while hiredis still flushes those already queued.
    m_up = false;
    m_retry.cancel();
    if (m_link && m_link->context)
        redisAsyncDisconnect(m_link->context);
}

void RedisClient::connect()
{
    redisAsyncContext* context = redisAsyncConnect(m_address.host.c_str(), m_address.port);
    if (!context)
        return retryLater();
    if (context->err) {
        if (!m_loggedDown)
            logLine("redis " + m_label + " at " + m_address.text() + ": " + context->errstr);
        m_loggedDown = true;
        redisAsyncFree(context);
        return retryLater();
    }
    // hiredis gets raw pointers to the Link, so m_link has to hold it until the context is freed.
    // A retry comes after that: the old context is gone before the timer leads back here.
    m_link = std::make_shared<Link>(m_io, context, this);
    context->data = m_link.get();
    context->ev.data = m_link.get();
    context->ev.addRead = [](void* data) {
        linkOf(data).wantRead = true;
        linkOf(data).watchRead();
    };
    // Clears the wish without cancelling the wait in flight, which then is not renewed.
    context->ev.delRead = [](void* data) { linkOf(data).wantRead = false; };
    context->ev.addWrite = [](void* data) {
        linkOf(data).wantWrite = true;
        linkOf(data).watchWrite();
    };
    context->ev.delWrite = [](void* data) { linkOf(data).wantWrite = false; };
    context->ev.cleanup = [](void* data) { linkOf(data).cleanup(); };
    // Set after the event hooks, because registering this callback makes hiredis ask for the write
    // event that reveals the connection's outcome.
    redisAsyncSetConnectCallback(context, &RedisClient::onConnect);
    redisAsyncSetDisconnectCallback(context, &RedisClient::onDisconnect);
}

void RedisClient::onConnect(const redisAsyncContext* context, int status)
{
    RedisClient& self = *linkOf(context->data).owner;
    if (status != REDIS_OK) {
        // hiredis frees the context on return.
        if (!self.m_loggedDown)
            logLine("redis " + self.m_label + " at " + self.m_address.text() + ": cannot connect ("
                + (context->errstr ? context->errstr : "") + "); retrying");
        self.m_loggedDown = true;
        if (!self.m_stopped)
            self.retryLater();
        return;
    }
    if (self.m_address.password.empty()) {
        self.connected();
        return;
    }
    std::vector<std::string_view> auth {"AUTH"};
    if (!self.m_address.user.empty())
        auth.push_back(self.m_address.user);
    auth.push_back(self.m_address.password);
    self.m_up = true; // for command(); onUp waits for the answer
    // A null reply means the connection was lost during AUTH. Clearing m_up here, before lost()
    // runs, keeps onDown from being called for a connection that had no onUp.
    self.command(auth, [&self](const redisReply* reply) {
        if (reply && reply->type == REDIS_REPLY_STATUS) {
            self.connected();
            return;
        }
        self.m_up = false;
        if (!self.m_loggedDown)
            logLine("redis " + self.m_label + " at " + self.m_address.text()
                + " refused the credentials; retrying");
        self.m_loggedDown = true;
        // The retry comes from the disconnect: onDisconnect() calls lost(), which schedules it.
        // The backoff keeps growing, since connected() has not reset it.
        if (self.m_link && self.m_link->context)
            redisAsyncDisconnect(self.m_link->context);
    });
}

void RedisClient::connected()
{
    // Set before onUp, which may send commands or subscribe at once.
    m_up = true;
    m_backoff = FirstRetry;
    logLine("redis " + m_label + " at " + m_address.text() + ": connected");
    m_loggedDown = false;
    if (m_onUp)
        m_onUp();
}

void RedisClient::onDisconnect(const redisAsyncContext* context, int)
{
    RedisClient& self = *linkOf(context->data).owner;
    self.lost();
}

void RedisClient::lost()
{
    const bool wasUp = m_up;
    // Cleared before onDown, so a command sent from that hook returns false.
    m_up = false;
    if (m_stopped)
        return;
    if (wasUp) {
        logLine("redis " + m_label + " at " + m_address.text() + ": connection lost; retrying");
        m_loggedDown = true;
        if (m_onDown)
            m_onDown();
    }
    retryLater();
}

void RedisClient::retryLater()
{
    m_retry.expires_after(m_backoff);
    // Doubled after the timer is set, so successive waits are 250, 500, 1000, 2000 and then 4000
    // ms until connected() resets it.
    m_backoff = std::min(m_backoff * 2, LastRetry);
    m_retry.async_wait([this](const std::error_code& error) {
        if (!error && !m_stopped)
            connect();
    });
}

bool RedisClient::command(const std::vector<std::string_view>& arguments, Reply reply)
{
    if (!m_up || !m_link || !m_link->context)
        return false;
    // Lengths go with the pointers because a string_view need not end in a null byte. hiredis
    // copies the arguments into its output buffer, so the views need to last just for this call.
    std::vector<const char*> argv;
    std::vector<size_t> lengths;
    for (std::string_view argument : arguments) {
        argv.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    auto* pending = new Pending {&m_stopped, std::move(reply)};
    if (redisAsyncCommandArgv(
            m_link->context, onReply, pending, static_cast<int>(argv.size()), argv.data(), lengths.data())
        != REDIS_OK) {
        // A refused command was not registered, so onReply will not run to free this.
        delete pending;
        return false;
    }
    return true;
}

bool RedisClient::subscribe(std::string_view pattern, Reply message)
{
    if (!m_up || !m_link || !m_link->context)
        return false;
    // Frees the previous callback, to which an earlier Subscription still points, so call this
    // once per connection.
    m_subscription = std::make_unique<Reply>(std::move(message));
    const char* argv[] = {"PSUBSCRIBE", pattern.data()};
    const size_t lengths[] = {10, pattern.size()};
    auto* subscription = new Subscription {&m_stopped, m_subscription.get()};
    if (redisAsyncCommandArgv(m_link->context, onSubscribed, subscription, 2, argv, lengths) != REDIS_OK) {
        delete subscription;
        return false;
    }
    return true;
}

} // namespace server
