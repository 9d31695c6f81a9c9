/*
 * Applies start-up arguments to the static Config values and checks the conversion to number,
 * truth value and text, with a link among the arguments that must not disturb them.
 */
#include "Config.h"

#include "ui/StartupParameters.h"

#include <gtest/gtest.h>

namespace {

TEST(Config, ParametersReplaceValuesOfTheirNameConvertedToTheirType)
{
    // Config is shared by the whole process, so the values changed here are saved and put back;
    // tipDelay is not saved because it must stay unchanged.
    const auto saved =
        std::make_tuple(Config::GAME_FPS, Config::tipFollowMove, Config::resPath, Config::liveHost);
    Config::applyParameters(ui::StartupParameters::fromArguments(
        {QStringLiteral("--GAME_FPS=30"), QStringLiteral("--tipFollowMove=false"),
            QStringLiteral("--resPath=http://cdn/x/"), QStringLiteral("--tipDelay=soon"),
            QStringLiteral("zendraview://mediaServer=h:1987"), QStringLiteral("--liveHost=10.0.0.5")}));
    EXPECT_EQ(Config::GAME_FPS, 30);
    EXPECT_FALSE(Config::tipFollowMove);
    EXPECT_EQ(Config::resPath, QStringLiteral("http://cdn/x/"));
    EXPECT_EQ(Config::liveHost, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(Config::tipDelay, 200) << "a value that does not convert keeps the old one";
    std::tie(Config::GAME_FPS, Config::tipFollowMove, Config::resPath, Config::liveHost) = saved;
}

} // namespace
