/*
 * Runs a server in each test and connects clients over TCP to see which peers it drops, how soon,
 * and what their text does to its log. Limits are shortened so that timeouts pass within the test.
 * The server's own state is read through onServer. In each test the server is declared before its
 * clients, so the clients are destroyed first.
 */
#include "server/support/TestClient.h"
#include "server/support/TestServer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace server;
using namespace server::test;
using rtmp::AmfValue;

namespace {

// Puts the user into the room "meeting". A failed open ends it with false, and connect is then not
// tried.
bool joinRoom(TestClient& client, TestServer& server, const std::string& user)
{
    return client.open(server.room())
        && client.connect(
            "zendra", {AmfValue::string(user), AmfValue::string("meeting"), AmfValue::string("2")});
}

// True when the server closes a raw socket within `timeout`.
bool closedByServer(asio::ip::tcp::socket& socket, std::chrono::milliseconds timeout)
{
    // A blocking read on a connection that stays open would never return to check the deadline.
    socket.non_blocking(true);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    uint8_t buffer[8192];
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        socket.read_some(asio::buffer(buffer), error);
        // would_block only means that nothing has arrived yet; another error, such as end of file,
        // means the connection is gone. Bytes that do arrive are dropped, so that an end of file
        // behind them is reached.
        if (error && error != asio::error::would_block)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

} // namespace

TEST(Connection, APeerThatNeverConnectsIsDropped)
{
    ServerConfig config = TestServer::quickConfig();
    config.connectionLimits.connectTimeout = 200ms;
    TestServer server(config);

    // The context is never run, since the raw socket makes only synchronous calls.
    asio::io_context io;
    asio::ip::tcp::socket silent(io);
    silent.connect(server.live());
    TestClient handshaken; // completes the handshake but never calls connect
    ASSERT_TRUE(handshaken.open(server.live()));

    EXPECT_TRUE(closedByServer(silent, 2s));
    EXPECT_TRUE(handshaken.waitClosed(2s));
}

TEST(Connection, ASilentPeerIsPingedAndDroppedWhenItDoesNotAnswer)
{
    ServerConfig config = TestServer::quickConfig();
    config.connectionLimits.pingInterval = 200ms;
    config.connectionLimits.pingTimeout = 300ms;
    TestServer server(config);

    TestClient answering;
    TestClient halfOpen;
    ASSERT_TRUE(joinRoom(answering, server, "User-1"));
    ASSERT_TRUE(joinRoom(halfOpen, server, "User-2"));

    // Only this client is pumped, so the other leaves its pings unanswered. It is due to be
    // dropped after about 200 + 300 = 500 ms, well within the 1200 ms.
    answering.pumpFor(1200ms); // the client session answers pings by itself
    EXPECT_FALSE(answering.isClosed());
    // Shows that a ping did arrive, so the client stayed connected by answering and not because it
    // was never asked.
    EXPECT_TRUE(answering.next([](const rtmp::SessionEvent& e) {
        auto* control = std::get_if<rtmp::UserControlReceived>(&e);
        return control && control->event == rtmp::UserControlEvent::PingRequest;
    }));
    // The drop lies in the past by now, so a short wait is enough to notice it.
    EXPECT_TRUE(halfOpen.waitClosed(100ms)) << "no answer for pingInterval + pingTimeout";
    EXPECT_EQ(server.onServer([](Server& s) { return s.roomApp().room("meeting")->size(); }), 1u);
}

TEST(Connection, ConnectionsBeyondTheLimitAreClosedAtOnce)
{
    ServerConfig config = TestServer::quickConfig();
    config.connectionLimits.maxConnections = 2;
    TestServer server(config);

    TestClient first;
    TestClient second;
    ASSERT_TRUE(joinRoom(first, server, "User-1"));
    // One client on each listener fills the limit of two, which shows that both applications share
    // one count.
    ASSERT_TRUE(second.open(server.live()) && second.connect("hls"));

    asio::io_context io;
    asio::ip::tcp::socket third(io);
    third.connect(server.room());
    // The TCP connect itself may succeed, so the refusal shows only as a close afterwards.
    EXPECT_TRUE(closedByServer(third, 2s));
    EXPECT_FALSE(first.isClosed());
    EXPECT_EQ(server.onServer([](Server& s) { return s.connectionCount(); }), 2u);
}

TEST(Connection, PeerTextCannotForgeLogLines)
{
    // Names from the peer end up in the log; a line break in one must not start a line.
    const std::string forged = "x\r\nzendra-server: 00:00:00.000 [room #1 1.2.3.4:5] forged\x1b[2J";
    // Capture starts before the server does, and the block below ends the server before the log is
    // read, so lines from its shutdown are included.
    testing::internal::CaptureStderr();
    {
        TestServer server;
        TestClient refused;
        ASSERT_TRUE(refused.open(server.live()));
        // The text goes in twice by different ways: as an application name that is refused, then
        // as a stream name that is accepted.
        EXPECT_FALSE(refused.connect(forged));
        TestClient publisher;
        ASSERT_TRUE(publisher.open(server.live()));
        ASSERT_TRUE(publisher.connect("hls"));
        const uint32_t stream = publisher.createStream();
        EXPECT_TRUE(publisher.publish(stream, forged));
    }
    const std::string log = testing::internal::GetCapturedStderr();
    // Without this, a log that left the names out altogether would pass the checks below.
    EXPECT_NE(log.find("forged"), std::string::npos);
    size_t lineStart = 0;
    for (size_t end = log.find('\n'); end != std::string::npos;
         lineStart = end + 1, end = log.find('\n', lineStart)) {
        const std::string line = log.substr(lineStart, end - lineStart);
        // A search from position 0 backwards can match only at the start of the line, so a forged
        // line break would leave a line without the prefix.
        EXPECT_EQ(line.rfind("zendra-server: ", 0), 0u) << line;
        EXPECT_EQ(line.find_first_of("\r\x1b"), std::string::npos) << line;
    }
}
