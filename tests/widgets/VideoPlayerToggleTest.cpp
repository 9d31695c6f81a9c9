// The camera and voice toggles as one state machine: every state reached by real clicks, each of the
// two inputs applied, and the statuses sent. No live server listens, so a stream that is asked to
// play shows nothing; the broadcast shows its preview on the surface at once.

#include "PlayerFixture.h"
#include "av/PublishSettings.h"
#include "av/VideoSurface.h"

#include <QStringList>

namespace widgetstest {
namespace {

namespace skin = widgets::skin;

struct ToggleState {
    bool broadcasting;
    bool setAudio;
    int audioFrame;
    int cameraFrame;
};

// The seven states, and a way to reach each from the join's state 1 ('c' camera click, 'v' voice release).
const ToggleState States[] = {
    {false, true, 1, 1}, // 1 watching
    {true, true, 1, 2}, // 2 broadcasting
    {false, false, 2, 1}, // 3 watching, voice on
    {true, false, 1, 2}, // 4 broadcasting, voice counted on
    {false, false, 1, 1}, // 5 watching, voice counted on
    {false, false, 2, 1}, // 6 not watching, voice on
    {false, true, 1, 1}, // 7 not watching
};
const char* const PathTo[] = {"", "c", "v", "vc", "vcc", "cv", "vcv"};

class ToggleTest : public PlayerTest {
protected:
    void SetUp() override { VideoPlayback::setCaptureSettings({av::kSyntheticDevice, av::kSyntheticDevice}); }
    void TearDown() override { VideoPlayback::setCaptureSettings({}); }

    void input(char which)
    {
        showControllerFully();
        host.clickOn(*part(which == 'c' ? skin::Savevideo : skin::AudioSelect));
    }
    void expectState(int number)
    {
        SCOPED_TRACE(number);
        const ToggleState& s = States[number - 1];
        EXPECT_EQ(player->video()->_pubvideo, s.broadcasting);
        EXPECT_EQ(player->setAudio, s.setAudio);
        EXPECT_EQ(frameOf(skin::AudioSelect), s.audioFrame);
        EXPECT_EQ(frameOf(skin::Savevideo), s.cameraFrame);
        const av::VideoSurface* surface = part<av::VideoSurface>(skin::ScreenVideo);
        EXPECT_EQ(surface->isVisible(), s.broadcasting);
        EXPECT_EQ(surface->source() != nullptr, s.broadcasting);
    }
    QString statuses()
    {
        QStringList out;
        for (bool pub : player->statuses)
            out << (pub ? "pub" : "free");
        player->statuses.clear();
        return out.join(u' ');
    }
};

TEST_F(ToggleTest, SevenStatesAndTheirTwoInputs)
{
    struct Case {
        int from;
        char input;
        int to;
        const char* status;
        int closes; // playback streams closed by the input
    };
    const Case cases[] = {
        {1, 'c', 2, "pub", 1},
        {1, 'v', 3, "pub", 0},
        {2, 'c', 1, "free", 0},
        {2, 'v', 6, "pub", 0},
        {3, 'c', 4, "pub", 2},
        {3, 'v', 1, "free", 0},
        {4, 'c', 5, "free", 1},
        {4, 'v', 7, "free", 0},
        {5, 'c', 4, "pub", 2},
        {5, 'v', 1, "free", 0},
        {6, 'c', 4, "pub", 2},
        {6, 'v', 7, "free", 0},
        {7, 'c', 2, "pub", 1},
        {7, 'v', 6, "pub", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "state " << c.from << " input " << c.input);
        freshPlayer();
        join();
        for (const char* step = PathTo[c.from - 1]; *step; ++step)
            input(*step);
        expectState(c.from);
        statuses();

        int closes = 0;
        const auto counter =
            player->video()->addListener(VideoPlaybackEvent::CLOSE, [&](display::Event&) { ++closes; });
        input(c.input);
        player->video()->removeListener(counter);
        expectState(c.to);
        EXPECT_EQ(statuses(), c.status);
        EXPECT_EQ(closes, c.closes);
    }
}

TEST_F(ToggleTest, NextLoadStartsAfreshButKeepsTheVoiceMode)
{
    join();
    input('v');
    input('c'); // state 4
    join();
    expectState(5);

    // Without a media client the toggles do nothing.
    player->dispose();
    part(skin::Controller)->setVisible(true);
    part(skin::Controller)->setAlpha(1);
    statuses();
    host.clickOn(*part(skin::Savevideo));
    host.clickOn(*part(skin::AudioSelect));
    EXPECT_EQ(statuses(), "");
    EXPECT_EQ(frameOf(skin::Savevideo), 1);
    EXPECT_EQ(frameOf(skin::AudioSelect), 1);
    EXPECT_FALSE(player->setAudio);
}

} // namespace
} // namespace widgetstest
