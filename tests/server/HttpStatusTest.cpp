/*
 * Runs the server with its HTTP status listener on and checks its pages from outside. Requests go
 * in as raw text, which allows malformed ones, while RTMP clients create the load that the figures
 * must match. Each step of that load is confirmed by what the clients receive before the pages are
 * read. Departures are polled for, because the server notices them a little later. The escaping of
 * JSON strings is tested directly, without a server.
 */
#include "server/StatusPages.h"
#include "server/support/HttpGet.h"
#include "server/support/MediaHelpers.h"
#include "server/support/TestClient.h"
#include "server/support/TestServer.h"

#include <gtest/gtest.h>

#include <memory>

using namespace server;
using namespace server::test;
using rtmp::AmfValue;

namespace {

// Port 0 lets the system pick a free port, so tests do not collide; each test asks the running
// server for the real one.
ServerConfig withHttp()
{
    ServerConfig config = TestServer::quickConfig();
    config.http = Endpoint {"127.0.0.1", 0};
    return config;
}

// Joins the room "meeting". The client is returned by pointer so that a test can make it leave
// early by destroying it.
std::unique_ptr<TestClient> member(TestServer& server, const std::string& user)
{
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->open(server.room()));
    EXPECT_TRUE(client->connect(
        "zendra", {AmfValue::string(user), AmfValue::string("meeting"), AmfValue::string("2")}));
    return client;
}

// Stops after connect, so the caller decides whether the client publishes or plays.
std::unique_ptr<TestClient> live(TestServer& server)
{
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->open(server.live()));
    EXPECT_TRUE(client->connect("hls"));
    return client;
}

} // namespace

TEST(HttpStatus, IsOffUnlessAskedFor)
{
    TestServer server;
    // Port 0 in the running server's endpoint means that nothing is listening.
    EXPECT_EQ(server.onServer([](Server& s) { return s.httpEndpoint().port(); }), 0);
}

TEST(HttpStatus, AnswersGetOfItsPagesAndRefusesEverythingElse)
{
    TestServer server(withHttp());
    const auto http = server.onServer([](Server& s) { return s.httpEndpoint(); });
    ASSERT_NE(http.port(), 0);
    // A query after the path is ignored, but a trailing slash makes it another path. Bare newlines
    // are accepted as line ends, while a request line without a version is not. The last request
    // never ends its head and is 5 bytes longer than the limit, so it is answered by size alone.
    const struct {
        std::string request;
        std::string status;
        std::string contains;
    } cases[] = {
        {"GET /healthz HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 200 OK", "\r\n\r\nok\n"},
        {"GET /healthz HTTP/1.0\n\n", "HTTP/1.1 200 OK", "ok"},
        {"GET /metrics?name[]=x HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "text/plain; version=0.0.4"},
        {"GET /stat HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK", "application/json"},
        {"GET /nothing HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", "Connection: close"},
        {"GET /healthz/ HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found", ""},
        {"POST /stat HTTP/1.1\r\nContent-Length: 2\r\n\r\n{}", "HTTP/1.1 405 Method Not Allowed",
            "Allow: GET"},
        {"HEAD /healthz HTTP/1.1\r\n\r\n", "HTTP/1.1 405 Method Not Allowed", "Allow: GET"},
        {"GET /healthz\r\n\r\n", "HTTP/1.1 400 Bad Request", ""},
        {"\x16\x03\x01\x02\x01\r\n\r\n", "HTTP/1.1 400 Bad Request", ""}, // TLS
        {"GET /" + std::string(HttpStatus::MaxHeadBytes, 'a'), "HTTP/1.1 431", ""},
    };
    for (const auto& c : cases) {
        const std::string response = httpExchange(http, c.request);
        // The 431 row gives only the code, so a reason may follow it after a space; requiring a
        // separator keeps a partial status from matching.
        EXPECT_TRUE(response.starts_with(c.status + "\r\n") || response.starts_with(c.status + " "))
            << c.request.substr(0, 40) << " → " << response.substr(0, 60);
        EXPECT_NE(response.find(c.contains), std::string::npos) << c.request.substr(0, 40);
    }
}

TEST(HttpStatus, BoundsTheConnectionsItHoldsOpen)
{
    TestServer server(withHttp());
    const auto http = server.onServer([](Server& s) { return s.httpEndpoint(); });
    // Clients that send nothing hold every place; the next is closed unanswered, and a place
    // frees when one of them goes.
    asio::io_context io;
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> idle;
    for (size_t i = 0; i < HttpStatus::MaxConnections; ++i) {
        idle.push_back(std::make_unique<asio::ip::tcp::socket>(io));
        idle.back()->connect(http);
    }
    server.onServer([](Server&) {}); // the accepts ran
    EXPECT_EQ(httpExchange(http, "GET /healthz HTTP/1.1\r\n\r\n"), "");
    idle.front()->close();
    idle.erase(idle.begin());
    std::string answer;
    // The server learns of the closed socket some time later, so a few requests may still be
    // turned away before the place is free.
    for (int attempt = 0; attempt < 50 && answer.empty(); ++attempt)
        answer = httpGet(http, "/healthz");
    EXPECT_EQ(answer, "ok\n");
}

TEST(HttpStatus, FiguresFollowAKnownLoad)
{
    TestServer server(withHttp());
    const auto http = server.onServer([](Server& s) { return s.httpEndpoint(); });
    auto a = member(server, "User-A");
    auto b = member(server, "User-B");
    // A quote, a backslash and a byte that is not valid UTF-8, all of which /stat must escape.
    auto c = member(server, "Eve \"x\\y\xff");
    auto source = live(server);
    const uint32_t published = source->createStream();
    // The stream has the same name as the room, yet the two are counted apart: the room
    // application still shows no streams below.
    ASSERT_TRUE(source->publish(published, "meeting"));
    std::vector<std::unique_ptr<TestClient>> players;
    for (int i = 0; i < 2; ++i) {
        players.push_back(live(server));
        players.back()->play(players.back()->createStream(), "meeting");
    }
    // Waiting for this status makes sure that both players have been taken on before any media is
    // sent.
    for (auto& player : players)
        ASSERT_EQ(player->nextStatus(), "NetStream.Play.Reset");
    source->session().sendVideo(published, 0, videoConfig());
    source->session().sendVideo(published, 0, keyframe(1));
    source->session().sendVideo(published, 33, interframe(2));
    source->flush();
    a->session().call("sendMessage",
        {AmfValue::string("meeting"), AmfValue::string("User-A"),
            AmfValue::object({{"a", AmfValue::string("x")}})});
    a->flush();
    // Both players must have their three frames, and a member its message, before the figures are
    // read; otherwise the counts could still be rising.
    for (auto& player : players)
        takeLines(*player, 3);
    ASSERT_TRUE(b->nextCall("onMessage"));

    const auto figures = metricSamples(httpGet(http, "/metrics"));
    // The live application has one publisher and two players, hence 3 connections. Three video
    // messages to two players make 6 relayed frames, and one room message to three members, the
    // sender included, makes 3. Refusals and drops must be listed even at zero.
    const std::pair<std::string, double> expected[] = {
        {"zendra_connections{app=\"room\"}", 3},
        {"zendra_connections{app=\"live\"}", 3},
        {"zendra_connections_accepted_total{app=\"live\"}", 3},
        {"zendra_rooms", 1},
        {"zendra_room_members", 3},
        {"zendra_streams{app=\"live\"}", 1},
        {"zendra_stream_publishers{app=\"live\"}", 1},
        {"zendra_stream_players{app=\"live\"}", 2},
        {"zendra_streams{app=\"room\"}", 0},
        {"zendra_messages_relayed_total{kind=\"media_frame\"}", 6},
        {"zendra_messages_relayed_total{kind=\"room_message\"}", 3},
        {"zendra_refusals_total{reason=\"publish_not_allowed\"}", 0},
        {"zendra_drops_total{reason=\"slow_member\"}", 0},
    };
    for (const auto& [name, value] : expected) {
        // Checked first because at() throws on a missing name and would hide which one it was.
        ASSERT_TRUE(figures.contains(name)) << name;
        EXPECT_EQ(figures.at(name), value) << name;
    }
    // Only lower bounds, since commands and protocol overhead add to the bytes. Three frames come
    // in once and go out to two players, hence the factor of 2 in the second line.
    EXPECT_GT(figures.at("zendra_received_bytes_total{app=\"live\"}"), 3 * 64);
    EXPECT_GT(figures.at("zendra_sent_bytes_total{app=\"live\"}"), 2 * 3 * 64);

    const std::string stat = httpGet(http, "/stat");
    for (const std::string& part :
        {std::string("{\"name\":\"meeting\",\"members\":[{\"userName\":\"User-A\""),
            std::string("\"userName\":\"Eve \\\"x\\\\y\\ufffd\""), std::string("\"status\":\"free\""),
            std::string("{\"app\":\"live\",\"name\":\"meeting\",\"publisher\":{\"id\":")})
        EXPECT_NE(stat.find(part), std::string::npos) << part << " in " << stat;
    const size_t players_ = stat.find("\"players\":[");
    ASSERT_NE(players_, std::string::npos);
    // From the players' list to the end of the text, each opening brace begins one player. This
    // holds only while no other object follows the list.
    EXPECT_EQ(std::count(stat.begin() + players_, stat.end(), '{'), 2) << stat;

    // The figures follow the load down.
    players.clear();
    c.reset();
    // Up to 100 tries with 20 ms between them allow at least two seconds for the departures to be
    // noticed.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const auto now = metricSamples(httpGet(http, "/metrics"));
        // User-A and User-B are still in the room, so the members go down to 2 and not to 0.
        if (now.at("zendra_stream_players{app=\"live\"}") == 0 && now.at("zendra_room_members") == 2)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "players and members that left are still counted";
}

TEST(HttpStatus, JsonStringsEscapeWhatPeersSend)
{
    // Valid multi-byte characters pass unchanged, and each byte of a broken sequence gets its own
    // replacement: the cut character leaves two bytes and so two marks, the encoded surrogate
    // three. An overlong form of a slash is replaced, not decoded. The last row gives its length,
    // because a view made from the literal alone would end before the zero byte.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"plain", "\"plain\""},
        {"a\"b\\c", "\"a\\\"b\\\\c\""},
        {"line\nfeed\x01\x7f", "\"line\\u000afeed\\u0001\\u007f\""},
        {"会议", "\"会议\""},
        {"bad\xff\xfe", "\"bad\\ufffd\\ufffd\""},
        {"cut\xe4\xbc", "\"cut\\ufffd\\ufffd\""},
        {"over\xc0\xaf", "\"over\\ufffd\\ufffd\""},
        {"surrogate\xed\xa0\x80", "\"surrogate\\ufffd\\ufffd\\ufffd\""},
        {std::string_view("nul\0", 4), "\"nul\\u0000\""},
    };
    for (const auto& [text, json] : cases)
        EXPECT_EQ(jsonString(text), json) << text;
}
