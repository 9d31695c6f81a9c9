#include "Config.h"

#include <gtest/gtest.h>

namespace {

class ConfigTest : public testing::Test {
protected:
    void TearDown() override
    {
        Config::GAME_FPS = 50;
        Config::tipFollowMove = true;
        Config::resPath.clear();
        Config::liveHost = QStringLiteral("127.0.0.1");
    }
};

TEST_F(ConfigTest, ParametersReplaceValuesConvertedToTheirType)
{
    const QStringList rest =
        Config::applyArguments({QStringLiteral("--GAME_FPS=30"), QStringLiteral("--tipFollowMove=false"),
            QStringLiteral("--resPath=http://cdn/x/"), QStringLiteral("--liveHost=10.0.0.5"),
            QStringLiteral("zendraview://mediaServer=h:1987"), QStringLiteral("--unknown=1")});
    EXPECT_EQ(Config::GAME_FPS, 30);
    EXPECT_FALSE(Config::tipFollowMove);
    EXPECT_EQ(Config::resPath, QStringLiteral("http://cdn/x/"));
    EXPECT_EQ(Config::liveHost, QStringLiteral("10.0.0.5"));
    EXPECT_EQ(rest, QStringList {QStringLiteral("zendraview://mediaServer=h:1987")});
}

TEST_F(ConfigTest, ValueThatDoesNotConvertKeepsTheOldOne)
{
    EXPECT_FALSE(Config::apply(QStringLiteral("GAME_FPS"), QStringLiteral("fast")));
    EXPECT_FALSE(Config::apply(QStringLiteral("tipFollowMove"), QStringLiteral("maybe")));
    EXPECT_EQ(Config::GAME_FPS, 50);
    EXPECT_TRUE(Config::tipFollowMove);
}

} // namespace
