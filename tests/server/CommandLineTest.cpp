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
