/*
 * Calls the player's key handlers directly, then reads the level from the media client, the
 * player's own _volume and the marker; the same calls are also made before a join and after
 * dispose.
 */
#include "PlayerFixture.h"

namespace {

using namespace widgetstest;

class KeysTest : public PlayerTest { };

TEST_F(KeysTest, MuteAndVolumeKeysGoThroughTheVolumeHandlers)
{
    join();
    player->video()->setVolume(0.6);
    player->muteKey();
    EXPECT_EQ(player->video()->volume(), 0);
    player->muteKey();
    EXPECT_DOUBLE_EQ(player->video()->volume(), 0.6);
    const double marker = part(QStringLiteral("controller_mc.volume_mc.marker_mc"))->x();
    player->volumeKey(0.1);
    EXPECT_DOUBLE_EQ(player->video()->volume(), 0.7);
    EXPECT_DOUBLE_EQ(player->_volume, 0.7) << "through volumeChange";
    EXPECT_GT(part(QStringLiteral("controller_mc.volume_mc.marker_mc"))->x(), marker);
    // From 0.7, five steps up would reach 1.2, and twelve down from 1 would reach -0.2, so both
    // runs must stop at the ends of the range 0 to 1.
    for (int i = 0; i < 5; ++i)
        player->volumeKey(0.1);
    EXPECT_EQ(player->video()->volume(), 1);
    for (int i = 0; i < 12; ++i)
        player->volumeKey(-0.1);
    EXPECT_EQ(player->video()->volume(), 0);
}

TEST_F(KeysTest, WithoutAMediaClientKeysDoNothing)
{
    player->playKey();
    player->muteKey();
    player->volumeKey(0.1);
    join();
    player->dispose();
    player->playKey();
    player->muteKey();
    player->volumeKey(-0.1);
    EXPECT_EQ(player->video(), nullptr);
}

} // namespace
