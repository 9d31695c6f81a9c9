/*
 * Checks which client addresses may publish on the live port, by running a real server and client
 * over loopback. A helper builds a server with a given list, connects, publishes once and hands
 * back the status code, so each case gets a server of its own. The tests compare that code for
 * several ranges, then check that a refusal is counted and leaves the connection open.
 */
#include "server/support/TestClient.h"
#include "server/support/TestServer.h"

#include <gtest/gtest.h>

using namespace server;
using namespace server::test;

namespace {

// Publishes "meeting" from 127.0.0.1 on a server that lets `allowed` publish; the status.
std::string publishFromLoopback(const std::string& allowed, bool* playsAfter = nullptr)
{
    ServerConfig config = TestServer::quickConfig();
    if (!allowed.empty()) {
        const auto range = AddressRange::parse(allowed);
        EXPECT_TRUE(range) << allowed;
        config.publishAllow = {AddressRange::parse("192.0.2.0/24").value(), range.value()};
    }
    TestServer server(config);
    TestClient client;
    EXPECT_TRUE(client.open(server.live()));
    EXPECT_TRUE(client.connect("hls"));
    std::string code;
    client.publish(client.createStream(), "meeting", &code);
    if (playsAfter) {
        // A refused publisher keeps its connection and may still play.
        client.play(client.createStream(), "other");
        client.pumpFor(std::chrono::milliseconds(100));
        *playsAfter = !client.isClosed();
    }
    return code;
}

} // namespace

TEST(PublishAllow, OnlyTheListedNetworksPublish)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "NetStream.Publish.Start"}, // no list: everyone
        {"127.0.0.0/8", "NetStream.Publish.Start"},
        {"127.0.0.1", "NetStream.Publish.Start"},
        {"::ffff:127.0.0.0/104", "NetStream.Publish.Start"},
        {"10.0.0.0/8", "NetStream.Publish.BadName"},
        {"::1", "NetStream.Publish.BadName"},
    };
    for (const auto& [allowed, code] : cases)
        EXPECT_EQ(publishFromLoopback(allowed), code) << allowed;
}

TEST(PublishAllow, ARefusedPublisherIsCountedAndStays)
{
    bool playsAfter = false;
    EXPECT_EQ(publishFromLoopback("10.0.0.0/8", &playsAfter), "NetStream.Publish.BadName");
    EXPECT_TRUE(playsAfter);

    ServerConfig config = TestServer::quickConfig();
    config.publishAllow = {AddressRange::parse("10.0.0.0/8").value()};
    // A new server, whose count holds nothing from the helper's refusal above, so exactly 1 is
    // expected.
    TestServer server(config);
    TestClient client;
    ASSERT_TRUE(client.open(server.live()));
    ASSERT_TRUE(client.connect("hls"));
    EXPECT_FALSE(client.publish(client.createStream(), "meeting"));
    const uint64_t refused =
        server.onServer([](Server& s) { return s.metrics().refusals["publish_not_allowed"]; });
    EXPECT_EQ(refused, 1u);
}
