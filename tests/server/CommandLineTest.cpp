#include "server/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace server;

namespace {

CommandLine parse(std::vector<std::string_view> arguments)
{
    return parseCommandLine(arguments);
}

} // namespace

TEST(CommandLine, DefaultsAreTheLoopbackListeners)
{
    const CommandLine result = parse({});
    ASSERT_EQ(result.action, CommandLine::Action::Run);
    EXPECT_EQ(result.config.room.host, "127.0.0.1");
    EXPECT_EQ(result.config.room.port, 1987);
    EXPECT_EQ(result.config.live.host, "127.0.0.1");
    EXPECT_EQ(result.config.live.port, 1937);
    EXPECT_EQ(result.config.unpublishedPlay, UnpublishedPlay::Wait);
}

TEST(CommandLine, ReadsEveryOption)
{
    const CommandLine result = parse({"--room=0.0.0.0:2000", "--live=[::1]:2001", "--not-found",
        "--max-connections=3000", "--media-write-delay=0"});
    ASSERT_EQ(result.action, CommandLine::Action::Run) << result.error;
    EXPECT_EQ(result.config.room.host, "0.0.0.0");
    EXPECT_EQ(result.config.room.port, 2000);
    EXPECT_EQ(result.config.live.host, "::1");
    EXPECT_EQ(result.config.live.port, 2001);
    EXPECT_EQ(result.config.unpublishedPlay, UnpublishedPlay::NotFound);
    EXPECT_EQ(result.config.connectionLimits.maxConnections, 3000u);
    EXPECT_EQ(result.config.connectionLimits.mediaWriteDelay.count(), 0);
}

TEST(CommandLine, HelpWinsAndBadInputIsAnError)
{
    EXPECT_EQ(parse({"--room=x:1", "--help"}).action, CommandLine::Action::Help);
    EXPECT_NE(helpText().find("--not-found"), std::string::npos);

    const std::vector<std::string_view> bad[] = {
        {"--room=127.0.0.1"},
        {"--room=127.0.0.1:70000"},
        {"--live=:1937"},
        {"--live=host:19x7"},
        {"--room"},
        {"--max-connections=0"},
        {"--max-connections=ten"},
        {"--bogus"},
        {"extra"},
        {"--media-write-delay=5000"},
    };
    for (const auto& arguments : bad) {
        const CommandLine result = parse(arguments);
        EXPECT_EQ(result.action, CommandLine::Action::Error) << arguments[0];
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(CommandLine, EitherApplicationMayBeOff)
{
    const CommandLine roomOnly = parse({"--live=off"});
    ASSERT_EQ(roomOnly.action, CommandLine::Action::Run) << roomOnly.error;
    EXPECT_EQ(roomOnly.config.liveServing, Serving::Off);
    EXPECT_EQ(roomOnly.config.roomServing, Serving::On);

    const CommandLine liveOnly = parse({"--room=off", "--live=127.0.0.2:1937"});
    ASSERT_EQ(liveOnly.action, CommandLine::Action::Run) << liveOnly.error;
    EXPECT_EQ(liveOnly.config.roomServing, Serving::Off);
    EXPECT_EQ(liveOnly.config.liveServing, Serving::On);
    EXPECT_EQ(liveOnly.config.live.host, "127.0.0.2");

    EXPECT_EQ(parse({}).config.roomServing, Serving::On);
    EXPECT_EQ(parse({}).config.liveServing, Serving::On);
    EXPECT_FALSE(parse({}).config.origin);
    const CommandLine nothing = parse({"--room=off", "--live=off"});
    EXPECT_EQ(nothing.action, CommandLine::Action::Error);
    EXPECT_NE(nothing.error.find("nothing to serve"), std::string::npos) << nothing.error;
}

TEST(CommandLine, TheOriginIsAnRtmpUrlOfHostPortAndApplication)
{
    struct Good {
        std::string_view url;
        std::string host;
        uint16_t port;
        std::string app;
    };
    const Good good[] = {
        {"rtmp://127.0.0.9:1937/hls", "127.0.0.9", 1937, "hls"},
        {"rtmp://origin.example:1935/live/", "origin.example", 1935, "live"},
        {"rtmp://[::1]:1937/hls", "::1", 1937, "hls"},
    };
    for (const Good& expected : good) {
        const std::string option = "--origin=" + std::string(expected.url);
        const CommandLine result = parse({"--room=off", option});
        ASSERT_EQ(result.action, CommandLine::Action::Run) << expected.url << ": " << result.error;
        ASSERT_TRUE(result.config.origin);
        EXPECT_EQ(result.config.origin->host, expected.host);
        EXPECT_EQ(result.config.origin->port, expected.port);
        EXPECT_EQ(result.config.origin->app, expected.app);
    }

    // Each bad URL with a word its error must contain, so the operator sees what to fix.
    const std::pair<std::string_view, std::string_view> bad[] = {
        {"http://127.0.0.9:1937/hls", "rtmp://"},
        {"127.0.0.9:1937/hls", "rtmp://"},
        {"rtmp://127.0.0.9/hls", "port"},
        {"rtmp://127.0.0.9:0/hls", "port"},
        {"rtmp://127.0.0.9:99999/hls", "port"},
        {"rtmp://:1937/hls", "host"},
        {"rtmp://127.0.0.9:1937", "application"},
        {"rtmp://127.0.0.9:1937/", "application"},
        {"rtmp://127.0.0.9:1937/hls/meeting", "without a stream"},
        {"rtmp://127.0.0.9:1937/hls?x=1", "without a stream"},
        {"rtmp://127.0.0.9:1937/h ls", "spaces"},
        {"rtmp://", "host"},
    };
    for (const auto& [url, word] : bad) {
        const std::string option = "--origin=" + std::string(url);
        const CommandLine result = parse({option});
        EXPECT_EQ(result.action, CommandLine::Action::Error) << url;
        EXPECT_NE(result.error.find("rtmp://HOST:PORT/APP"), std::string::npos) << result.error;
        EXPECT_NE(result.error.find(word), std::string::npos) << url << ": " << result.error;
    }
}

TEST(CommandLine, AnEdgeNeedsItsLiveApplicationAnotherServerAndWaitingPlayers)
{
    for (const auto& arguments :
        {std::vector<std::string_view> {"--origin=rtmp://127.0.0.9:1937/hls", "--live=off"},
            std::vector<std::string_view> {"--origin=rtmp://127.0.0.9:1937/hls", "--not-found"},
            std::vector<std::string_view> {"--origin=rtmp://127.0.0.1:1937/hls", "--live=127.0.0.1:1937"}}) {
        const CommandLine result = parse(arguments);
        EXPECT_EQ(result.action, CommandLine::Action::Error) << arguments[1];
        EXPECT_NE(result.error.find("edge"), std::string::npos) << result.error;
    }
    EXPECT_NE(helpText().find("--origin=rtmp://HOST:PORT/APP"), std::string::npos);
    EXPECT_NE(helpText().find("off"), std::string::npos);
}
