/*
 * Feeds argument lists to the command line parser and checks the action, configuration and error
 * text that come back. The tests look at the action first, then at the configuration of a run or
 * the message of an error. Nothing is started here: addresses are only parsed and compared. Bad
 * values mostly come one to a list, so that a refusal can be laid to that one option.
 */
#include "server/CommandLine.h"

#include <gtest/gtest.h>

#include <vector>

using namespace server;

namespace {

// Taking the vector by value lets a test pass a braced list directly. Its elements are views, so
// text built at run time must stay alive through the call.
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
    // The addresses, the ports and the choice for unpublished streams all differ from the defaults
    // tested above, so an ignored option would show.
    const CommandLine result = parse({"--room=0.0.0.0:2000", "--live=[::1]:2001", "--not-found",
        "--max-connections=3000", "--media-write-delay=0", "--relay-threads=3"});
    ASSERT_EQ(result.action, CommandLine::Action::Run) << result.error;
    EXPECT_EQ(result.config.room.host, "0.0.0.0");
    EXPECT_EQ(result.config.room.port, 2000);
    // The brackets only keep the colons of an IPv6 address apart from the one before the port; the
    // stored host has none.
    EXPECT_EQ(result.config.live.host, "::1");
    EXPECT_EQ(result.config.live.port, 2001);
    EXPECT_EQ(result.config.unpublishedPlay, UnpublishedPlay::NotFound);
    EXPECT_EQ(result.config.connectionLimits.maxConnections, 3000u);
    // Zero is a valid delay, whereas zero connections or zero relay threads are refused in the bad
    // input below.
    EXPECT_EQ(result.config.connectionLimits.mediaWriteDelay.count(), 0);
    EXPECT_EQ(result.config.relayThreads, 3u);
    // Without the option: a thread a core, within bounds whatever the machine.
    const size_t threads = parse({}).config.relayThreads;
    EXPECT_GE(threads, 1u);
    EXPECT_LE(threads, 8u);
}

TEST(CommandLine, HelpWinsAndBadInputIsAnError)
{
    // Help decides the action even when it comes after another option.
    EXPECT_EQ(parse({"--room=x:1", "--help"}).action, CommandLine::Action::Help);
    EXPECT_NE(helpText().find("--not-found"), std::string::npos);

    // The rows cover a missing port, host or value, numbers out of range, text that is no number,
    // and arguments the parser does not know. Port 70000 must be refused by range, since cut to 16
    // bits it would quietly become 4464. Relay threads are tried beyond both ends of their range.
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
        {"--relay-threads=0"},
        {"--relay-threads=100000"},
    };
    for (const auto& arguments : bad) {
        const CommandLine result = parse(arguments);
        EXPECT_EQ(result.action, CommandLine::Action::Error) << arguments[0];
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(CommandLine, EitherApplicationMayBeOff)
{
    // The word "off" stands where an address would, and it shows in the serving setting, not in
    // the endpoint.
    const CommandLine roomOnly = parse({"--live=off"});
    ASSERT_EQ(roomOnly.action, CommandLine::Action::Run) << roomOnly.error;
    EXPECT_EQ(roomOnly.config.liveServing, Serving::Off);
    EXPECT_EQ(roomOnly.config.roomServing, Serving::On);

    // Turning one application off leaves the other's own address option in force.
    const CommandLine liveOnly = parse({"--room=off", "--live=127.0.0.2:1937"});
    ASSERT_EQ(liveOnly.action, CommandLine::Action::Run) << liveOnly.error;
    EXPECT_EQ(liveOnly.config.roomServing, Serving::Off);
    EXPECT_EQ(liveOnly.config.liveServing, Serving::On);
    EXPECT_EQ(liveOnly.config.live.host, "127.0.0.2");

    EXPECT_EQ(parse({}).config.roomServing, Serving::On);
    EXPECT_EQ(parse({}).config.liveServing, Serving::On);
    EXPECT_FALSE(parse({}).config.origin);
    // With both applications off there would be no listener left, so this is an error and not an
    // idle run.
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
    // The application is stored without its slashes, so "/live/" gives "live", and an IPv6 host is
    // stored without its brackets.
    const Good good[] = {
        {"rtmp://127.0.0.9:1937/hls", "127.0.0.9", 1937, "hls"},
        {"rtmp://origin.example:1935/live/", "origin.example", 1935, "live"},
        {"rtmp://[::1]:1937/hls", "::1", 1937, "hls"},
    };
    for (const Good& expected : good) {
        // The parser gets a view of this text, so it needs a named string that lives past the
        // parse call.
        const std::string option = "--origin=" + std::string(expected.url);
        // The room application is off here, which shows that an origin does not depend on it.
        const CommandLine result = parse({"--room=off", option});
        ASSERT_EQ(result.action, CommandLine::Action::Run) << expected.url << ": " << result.error;
        // An empty origin must end the test here, because the next lines dereference it.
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
        // Whatever part of the URL is wrong, the message repeats the full expected form.
        EXPECT_NE(result.error.find("rtmp://HOST:PORT/APP"), std::string::npos) << result.error;
        // The search is case-sensitive, so HOST and PORT in that form do not satisfy "host" or
        // "port"; the message has to name the faulty part itself.
        EXPECT_NE(result.error.find(word), std::string::npos) << url << ": " << result.error;
    }
}

TEST(CommandLine, AnEdgeNeedsItsLiveApplicationAnotherServerAndWaitingPlayers)
{
    // The vector type is spelled out because a range-for cannot deduce it from nested braces. Each
    // list pairs an origin with one conflicting setting: no live application to serve from,
    // players turned away instead of waiting, or an origin that is the server's own live listener,
    // so that it would fetch from itself.
    for (const auto& arguments :
        {std::vector<std::string_view> {"--origin=rtmp://127.0.0.9:1937/hls", "--live=off"},
            std::vector<std::string_view> {"--origin=rtmp://127.0.0.9:1937/hls", "--not-found"},
            std::vector<std::string_view> {"--origin=rtmp://127.0.0.1:1937/hls", "--live=127.0.0.1:1937"}}) {
        const CommandLine result = parse(arguments);
        // The second argument tells the three cases apart, as the first is an origin in each.
        EXPECT_EQ(result.action, CommandLine::Action::Error) << arguments[1];
        EXPECT_NE(result.error.find("edge"), std::string::npos) << result.error;
    }
    EXPECT_NE(helpText().find("--origin=rtmp://HOST:PORT/APP"), std::string::npos);
    EXPECT_NE(helpText().find("off"), std::string::npos);
}

TEST(CommandLine, AValueMayFollowItsOptionAsTheNextArgument)
{
    // Each row holds the same options twice, first with the value as a separate argument, then
    // joined by an equals sign. The second row has two such pairs in a line, so the parser must
    // step over exactly one value before it reads the next option.
    const std::pair<std::vector<std::string_view>, std::vector<std::string_view>> forms[] = {
        {{"--room", "0.0.0.0:2000"}, {"--room=0.0.0.0:2000"}},
        {{"--live", "off", "--room", "127.0.0.3:1"}, {"--live=off", "--room=127.0.0.3:1"}},
        {{"--max-connections", "12", "--not-found"}, {"--max-connections=12", "--not-found"}},
        {{"--http", "127.0.0.1:9100"}, {"--http=127.0.0.1:9100"}},
        {{"--publish-allow", "10.0.0.0/8"}, {"--publish-allow=10.0.0.0/8"}},
        {{"--cluster", "redis://127.0.0.1:6379", "--node", "n1"},
            {"--cluster=redis://127.0.0.1:6379", "--node=n1"}},
    };
    for (const auto& [spaced, joined] : forms) {
        const CommandLine a = parse(spaced);
        const CommandLine b = parse(joined);
        // Only the spaced form's action is asserted; the joined form serves as the reference for
        // the fields below.
        ASSERT_EQ(a.action, CommandLine::Action::Run) << spaced[0] << ": " << a.error;
        EXPECT_EQ(a.config.room.host, b.config.room.host) << spaced[0];
        EXPECT_EQ(a.config.room.port, b.config.room.port) << spaced[0];
        EXPECT_EQ(a.config.liveServing, b.config.liveServing) << spaced[0];
        EXPECT_EQ(a.config.connectionLimits.maxConnections, b.config.connectionLimits.maxConnections);
        EXPECT_EQ(a.config.unpublishedPlay, b.config.unpublishedPlay);
        EXPECT_EQ(a.config.http.has_value(), b.config.http.has_value()) << spaced[0];
        EXPECT_EQ(a.config.publishAllow.size(), b.config.publishAllow.size()) << spaced[0];
        EXPECT_EQ(a.config.cluster.has_value(), b.config.cluster.has_value()) << spaced[0];
    }
    // A missing value is named; a flag takes none.
    const CommandLine missing = parse({"--not-found", "--live"});
    EXPECT_EQ(missing.action, CommandLine::Action::Error);
    EXPECT_NE(missing.error.find("--live wants a value"), std::string::npos) << missing.error;
    // A flag does not swallow the argument after it, so the address is left standing alone and
    // refused.
    EXPECT_EQ(parse({"--not-found", "127.0.0.1:1"}).action, CommandLine::Action::Error);
    EXPECT_EQ(parse({"--not-found=yes"}).action, CommandLine::Action::Error);
}

TEST(CommandLine, VersionHttpAndPublishAllow)
{
    EXPECT_EQ(parse({"--version"}).action, CommandLine::Action::Version);
    // Like help, the version option decides the action from behind another option.
    EXPECT_EQ(parse({"--room=x:1", "--version"}).action, CommandLine::Action::Version);
    EXPECT_FALSE(parse({}).config.http) << "off unless asked for";
    EXPECT_TRUE(parse({}).config.publishAllow.empty()) << "everyone may publish unless limited";

    // Commas separate the ranges, and a bare address counts as one, which makes three entries.
    const CommandLine result =
        parse({"--http=[::1]:9100", "--publish-allow=192.0.2.0/24,2001:db8::/32,127.0.0.1"});
    ASSERT_EQ(result.action, CommandLine::Action::Run) << result.error;
    ASSERT_TRUE(result.config.http);
    EXPECT_EQ(result.config.http->host, "::1");
    EXPECT_EQ(result.config.http->port, 9100);
    EXPECT_EQ(result.config.publishAllow.size(), 3u);

    // Port 0 is refused on the command line, although a configuration built in code may use it. A
    // trailing comma leaves an empty entry, which is an error and is not skipped; a host name is
    // no range.
    for (std::string_view bad : {"--http=127.0.0.1", "--http=127.0.0.1:0", "--http=:80", "--publish-allow=",
             "--publish-allow=10.0.0.0/8,", "--publish-allow=10.0.0.0/33", "--publish-allow=example.org"}) {
        const CommandLine refused = parse({bad});
        EXPECT_EQ(refused.action, CommandLine::Action::Error) << bad;
        // The part before the equals sign is the option's name, such as "--http", and the message
        // has to contain it.
        EXPECT_NE(refused.error.find(bad.substr(0, bad.find('='))), std::string::npos) << refused.error;
    }
    for (std::string_view option : {"--http=HOST:PORT", "--publish-allow=CIDR", "--version"})
        EXPECT_NE(helpText().find(option), std::string::npos) << option;
}
