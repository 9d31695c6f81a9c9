/*
 * Drives a player through load and through events raised on its media client, then reads what is
 * visible, where it lies and which values the player keeps. A load sets size, border, overlays and
 * role tools and replaces the client; the client's events then switch overlays, count speakers and
 * fit the picture. The controller's fade moves only with the frames a test advances, while poster
 * and logo arrive through the event loop and need waitFor. After a second load or an error the
 * earlier client is gone, so tests fetch it again through video().
 */
#include "PlayerFixture.h"
#include "av/VideoSurface.h"
#include "media/ParticipantEvent.h"
#include "media/ShowMessageEvent.h"
#include "media/VideoPlaybackErrorEvent.h"
#include "widgets/detail/PlayerSkin.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QTemporaryDir>

#include <cmath>

namespace widgetstest {
namespace {

namespace skin = widgets::skin;

TEST_F(PlayerTest, ConstructorHidesControllerOverlaysAndBorder)
{
    for (const QString& path : {skin::Controller, skin::Spinner, skin::Start, skin::Error, skin::Border})
        EXPECT_FALSE(shown(path)) << path.toStdString();
    // The media client is made by load, so a player that has only been constructed has none.
    EXPECT_FALSE(player->_initialized);
    EXPECT_EQ(player->video(), nullptr);
}

// A skin without a child the player needs is a broken build: resolving it stops at once, in every
// build, and says which child is missing instead of running on with a null pointer.
TEST(PlayerSkinDeathTest, MissingChildStopsWithItsName)
{
    // The threadsafe style starts the test program afresh for the dying statement instead of only
    // forking, so threads already running here cannot disturb it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            display::Container bare;
            widgets::detail::PlayerSkin skin(bare);
        },
        "videoPlayMC: required child screen_mc is missing");
    // The screen and its background exist, so resolving gets as far as the video child. That child
    // is there under the right name but as a plain Container, which must be refused just like a
    // missing one.
    EXPECT_DEATH(
        {
            display::Container wrongKind;
            wrongKind.addNew<display::Container>(widgets::skin::leaf::Screen);
            wrongKind.find<display::Container>(widgets::skin::Screen)
                ->addNew<display::Container>(widgets::skin::leaf::Bkgd);
            wrongKind.find<display::Container>(widgets::skin::Screen)
                ->addNew<display::Container>(widgets::skin::leaf::Video);
            widgets::detail::PlayerSkin skin(wrongKind);
        },
        "videoPlayMC: required child screen_mc.video is missing or of another kind");
}

TEST_F(PlayerTest, LoadClampsTheSizeAndRoundsTheCentreHalfUp)
{
    struct Case {
        double width, height;
        double areaWidth, areaHeight, centreX, centreY;
        int cw, ch;
    };
    // Each axis is clamped on its own to at least 320 by 180, and NaN counts as too small: in the
    // last row the width becomes 320 and the height 179.9 becomes 180.
    const Case cases[] = {
        {100, 100, 320, 180, 160, 90, 320, 180},
        {321, 240, 321, 240, 161, 120, 321, 240}, // 160.5 goes up
        {1000.4, 601, 1000.4, 601, 500, 301, 1000, 601}, // 500.2 down, 300.5 up; fractions cut for _cw
        {std::nan(""), 179.9, 320, 180, 160, 90, 320, 180},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        join(c.width, c.height);
        EXPECT_EQ(player->_screenWidth, c.areaWidth);
        EXPECT_EQ(player->_screenHeight, c.areaHeight);
        EXPECT_EQ(player->_screenCenterX, c.centreX);
        EXPECT_EQ(player->_screenCenterY, c.centreY);
        EXPECT_EQ(player->_cw, c.cw);
        EXPECT_EQ(player->_ch, c.ch);
        // The area's parts follow the clamped size; overlays and controller stand on its centre and bottom.
        EXPECT_DOUBLE_EQ(part(skin::ScreenBkgd)->width(), c.areaWidth);
        EXPECT_DOUBLE_EQ(part(skin::ScreenVideo)->height(), c.areaHeight);
        EXPECT_EQ(part(skin::Controller)->position(), QPointF(c.centreX, c.areaHeight));
        EXPECT_EQ(part(skin::Spinner)->position(), QPointF(c.centreX, c.centreY));
        EXPECT_EQ(part(skin::Error)->position(), QPointF(c.centreX, c.centreY));
        EXPECT_EQ(part(skin::Wbtool)->y(), 20 - c.areaHeight);
        // Taken from the exact half width, not from the rounded centre: a width of 321 gives 160.5
        // - 60 = 100.5, although the centre is 161.
        EXPECT_EQ(part(skin::Savevideo)->x(), c.areaWidth / 2 - 60);
        EXPECT_EQ(part(skin::Jiao)->position(), QPointF(c.areaWidth - 50, 18));
    }
}

TEST_F(PlayerTest, AspectRatioIsNormalised)
{
    // Only "stretch", in any letter case, selects stretching; unknown, empty and null texts fall
    // back to "maintain".
    const std::pair<QString, QString> cases[] = {
        {"STRETCH", "stretch"},
        {"Maintain", "maintain"},
        {"", "maintain"},
        {"fill", "maintain"},
        {QString(), "maintain"},
    };
    for (const auto& [given, expected] : cases) {
        join(960, 540, 2, given);
        EXPECT_EQ(player->_aspectRatio, expected) << given.toStdString();
    }
}

TEST_F(PlayerTest, BorderIsShownAndTintedOnlyForAColour)
{
    const auto load = [&](double colour) {
        player->load(RoomServer, "User-1", "meeting", 640, 360, {}, false, 0, false, {}, colour, {}, 2);
    };
    // Zero is a real colour, black, and must not be read as "no border"; NaN is the value that
    // means none.
    load(0);
    EXPECT_TRUE(player->_hasBorder);
    EXPECT_TRUE(shown(skin::Border));
    EXPECT_EQ(part(skin::Border)->tint(), QColor(Qt::black));
    EXPECT_EQ(part(skin::BorderRight)->position(), QPointF(640, 0));
    EXPECT_EQ(part(skin::BorderBottom)->position(), QPointF(0, 360));
    EXPECT_DOUBLE_EQ(part(skin::BorderTop)->width(), 640);
    EXPECT_DOUBLE_EQ(part(skin::BorderLeft)->height(), 360);

    // The tint colours the drawn edge: a pixel of the top edge is the border colour.
    load(0x3366CC);
    // The player stands at the stage's origin, so (320, 0) in the rendered picture is the middle
    // of its 640 pixel wide top edge.
    const QImage shot = host.render();
    EXPECT_EQ(shot.pixelColor(320, 0), QColor(0x33, 0x66, 0xCC));

    // Loaded after a coloured border on the same player, so this also shows that a load takes an
    // earlier border away.
    load(std::nan(""));
    EXPECT_FALSE(player->_hasBorder);
    EXPECT_FALSE(shown(skin::Border));
}

TEST_F(PlayerTest, LoadWithoutServerAddressShowsOnlyTheErrorOverlay)
{
    // The address is optional, and an absent one stops the load before a client is built.
    player->load(std::nullopt, "User-1", "meeting", 640, 360, {}, true, 0, true, {}, std::nan(""), {}, 2);
    EXPECT_TRUE(shown(skin::Error));
    EXPECT_FALSE(shown(skin::Spinner));
    EXPECT_FALSE(shown(skin::Start));
    EXPECT_FALSE(shown(skin::Controller));
    EXPECT_FALSE(player->_initialized);
    EXPECT_EQ(player->video(), nullptr);

    // Pointer moves do not reach the controller, and the transport handlers call nothing.
    host.pointerMove({100, 100});
    host.advanceFrames(3);
    EXPECT_FALSE(shown(skin::Controller));

    // An empty address is an address: the widget builds a media client for it.
    player->load(QString(), "User-1", "meeting", 640, 360);
    // A null QString still fills the optional, so this load goes the normal way. It also shows
    // that the same player recovers from the error state without being replaced.
    EXPECT_NE(player->video(), nullptr);
    EXPECT_FALSE(shown(skin::Error));
}

TEST_F(PlayerTest, AutomaticPlayShowsTheSpinnerAndOtherwiseTheStartOverlay)
{
    join();
    EXPECT_TRUE(shown(skin::Spinner));
    EXPECT_TRUE(part<display::Clip>(skin::Spinner)->isPlaying());
    EXPECT_FALSE(shown(skin::Start));
    EXPECT_FALSE(shown(skin::ScreenVideo));
    EXPECT_TRUE(player->_initialized);

    // The arguments left out here include automatic play, which is then off. The video surface
    // stays hidden either way until playback starts.
    player->load(RoomServer, "User-1", "meeting", 960, 540);
    EXPECT_FALSE(shown(skin::Spinner));
    EXPECT_TRUE(shown(skin::Start));
    EXPECT_FALSE(shown(skin::ScreenVideo));
}

TEST_F(PlayerTest, OverlaysFollowThePlaybackEvents)
{
    join();
    struct Step {
        QString event;
        bool start, spinner, video;
        int playIcon;
    };
    // Each row: the event, then what shows after it.
    const Step steps[] = {
        {VideoPlaybackEvent::PLAY, false, true, false, 2},
        {VideoPlaybackEvent::START, false, false, true, 2},
        {VideoPlaybackEvent::BUFFER_EMPTY, false, true, true, 2},
        {VideoPlaybackEvent::BUFFER_FULL, false, false, true, 2},
        {VideoPlaybackEvent::PAUSE, true, false, true, 1},
        {VideoPlaybackEvent::PLAY, false, false, true, 2},
        {VideoPlaybackEvent::COMPLETE, true, false, false, 1},
    };
    // The rows run in order on one player, so each starts from what the previous one left. That is
    // why PLAY gives two results: the first shows the spinner, as no picture is up yet, while
    // after PAUSE the picture is still visible and no spinner is needed.
    for (const Step& s : steps) {
        SCOPED_TRACE(s.event.toStdString());
        raise(s.event);
        EXPECT_EQ(shown(skin::Start), s.start);
        EXPECT_EQ(shown(skin::Spinner), s.spinner);
        // The spinner's animation must stop whenever it is hidden, not just disappear from view.
        EXPECT_EQ(part<display::Clip>(skin::Spinner)->isPlaying(), s.spinner);
        EXPECT_EQ(shown(skin::ScreenVideo), s.video);
        // Frame 2 goes with running playback, frame 1 with paused or finished playback.
        EXPECT_EQ(frameOf(skin::PlayIcon), s.playIcon);
    }
}

TEST_F(PlayerTest, ErrorDisposesAndShowsTheErrorOverlay)
{
    join();
    // Brings up the video and lets the controller fade in, so that the error has something visible
    // to hide.
    raise(VideoPlaybackEvent::START);
    host.pointerMove({50, 50});
    host.advanceFrames(5);
    ASSERT_TRUE(shown(skin::Controller));

    // A weak reference, because the error handling destroys the client: it turns empty, where a
    // raw pointer would dangle.
    display::WeakRef<VideoPlayback> client(player->video());
    VideoPlaybackErrorEvent error(
        VideoPlaybackErrorEvent::ERROR, false, false, QStringLiteral("Stream Not Found"));
    // The client is gone by the time its own dispatch returns, so nothing after this line may
    // reach it except through the weak reference.
    player->video()->dispatchEvent(error);

    EXPECT_FALSE(client);
    EXPECT_FALSE(player->_initialized);
    EXPECT_TRUE(shown(skin::Error));
    for (const QString& path : {skin::Controller, skin::Spinner, skin::Start})
        EXPECT_FALSE(shown(path)) << path.toStdString();

    // Pointer moves no longer bring the controller back; frames call into nothing.
    host.pointerMove({60, 60});
    host.advanceFrames(20);
    EXPECT_FALSE(shown(skin::Controller));
}

TEST_F(PlayerTest, LoadSubscribesFifteenEventsAndASecondLoadEndsTheFirstClient)
{
    join();
    VideoPlayback* first = player->video();
    const QString types[] = {"play", "pause", "start", "complete", "bufferEmpty", "bufferFull",
        "volumeChange", "metaData", "error", "add", "remove", "change", "txtmessage", "wbmessage",
        "tmmessage"};
    // This proves only that somebody listens for each type; that events really arrive, and once,
    // is checked with the second client below.
    for (const QString& type : types)
        EXPECT_TRUE(first->hasEventListener(type)) << type.toStdString();

    testsupport::EventLog log;
    // The listener must be attached before the second load, since the first client closes during
    // it.
    log.listen(*first, VideoPlaybackEvent::CLOSE);
    display::WeakRef<VideoPlayback> firstRef(first);

    join();
    EXPECT_EQ(log.entries().size(), 1); // closed once, by the dispose of the second load
    EXPECT_FALSE(firstRef); // and dropped: nothing of it can reach the widget any more
    ASSERT_NE(player->video(), nullptr);
    EXPECT_TRUE(player->_initialized);

    // The new client's events reach the widget once each (no second copy of any handler).
    raise(VideoPlaybackEvent::START);
    EXPECT_TRUE(shown(skin::ScreenVideo));
    // START could not reveal a doubled handler, because showing the video twice looks the same. An
    // "add" can: two handlers would count 2.
    ParticipantEvent add(ParticipantEvent::ADD, nullptr);
    player->video()->dispatchEvent(add);
    EXPECT_EQ(player->spkc, 1);
}

TEST_F(PlayerTest, RoleDecidesThePresenterControls)
{
    struct Case {
        int role;
        bool presenter;
    };
    // Roles 2 and 3 get the presenter tools, 4 and 5 are viewers. Viewers and presenters
    // alternate, so a player kept from one case to the next would carry hidden tools over.
    for (const Case c : {Case {2, true}, Case {4, false}, Case {3, true}, Case {5, false}}) {
        SCOPED_TRACE(c.role);
        // The skin shows the presenter tools; only a viewer's load hides them (a later load does not undo
        // it).
        freshPlayer();
        join(960, 540, c.role);
        for (const QString& path : {skin::Jiao, skin::Wbtool, skin::Savevideo, skin::AudioSelect})
            EXPECT_EQ(shown(path), c.presenter) << path.toStdString();
        EXPECT_EQ(shown(skin::DurationText), !c.presenter);
        EXPECT_FALSE(shown(skin::ScreenAudioshow)); // no speaker counted yet
        EXPECT_EQ(frameOf(skin::Savevideo), 1);
    }
}

TEST_F(PlayerTest, SpeakerIndicatorFollowsTheCount)
{
    join();
    // Raises one roster event and returns whether the indicator shows afterwards. The event
    // carries no participant, so only its type can move the count.
    const auto roster = [&](const QString& type) {
        ParticipantEvent event(type, nullptr);
        player->video()->dispatchEvent(event);
        return shown(skin::ScreenAudioshow);
    };
    // The count runs 1, 2, 1, 1, 0, -1, 0: "change" leaves it alone, and the indicator shows only
    // while it is above zero. It may go negative, and then one "add" brings it back to 0, which
    // still shows nothing.
    EXPECT_TRUE(roster(ParticipantEvent::ADD));
    EXPECT_TRUE(roster(ParticipantEvent::ADD));
    EXPECT_TRUE(roster(ParticipantEvent::REMOVE));
    EXPECT_TRUE(roster(ParticipantEvent::CHANGE));
    EXPECT_FALSE(roster(ParticipantEvent::REMOVE));
    EXPECT_FALSE(roster(ParticipantEvent::REMOVE));
    EXPECT_EQ(player->spkc, -1);
    EXPECT_FALSE(roster(ParticipantEvent::ADD));

    // The count survives a load; a viewer's load hides the indicator, a later "add" shows it anyway.
    roster(ParticipantEvent::ADD);
    join(960, 540, 4);
    EXPECT_FALSE(shown(skin::ScreenAudioshow));
    EXPECT_TRUE(roster(ParticipantEvent::ADD));
}

// A new media client's roster starts empty, so its first reply raises "add" again for every member
// already on air: the count must hold each of them once, and follow them when they stop.
TEST_F(PlayerTest, SpeakerCountStaysRightAcrossASecondLoad)
{
    // Hands the client a complete member list, as a reply from the room would. The client works
    // out from it who started or stopped, and the player counts from the events that follow.
    const auto roster = [&](std::initializer_list<std::pair<const char*, const char*>> members) {
        std::vector<rtmp::AmfValue> list;
        for (const auto& [name, status] : members)
            list.push_back(rtmp::AmfValue::object(
                {{"userName", rtmp::AmfValue::string(name)}, {"status", rtmp::AmfValue::string(status)}}));
        player->video()->participantsReceived(rtmp::AmfValue::strictArray(std::move(list)));
    };
    join();
    // Only members with status "pub" are on air, so User-2 adds nothing.
    roster({{"User-1", "pub"}, {"User-2", "free"}});
    ASSERT_EQ(player->spkc, 1);

    join();
    roster({{"User-1", "pub"}, {"User-2", "free"}});
    // Adding User-1 again on top of the count of the first load would give 2.
    EXPECT_EQ(player->spkc, 1);
    EXPECT_TRUE(shown(skin::ScreenAudioshow));
    roster({{"User-1", "free"}, {"User-2", "free"}});
    EXPECT_EQ(player->spkc, 0);
    EXPECT_FALSE(shown(skin::ScreenAudioshow)) << "nobody speaks";

    // A speaker who stopped while the widget loaded again is not counted either.
    roster({{"User-2", "pub"}});
    join();
    // The new client has never seen User-2 on air, so it has no stop to report; the count must
    // come down to 0 all the same.
    roster({{"User-2", "free"}});
    EXPECT_EQ(player->spkc, 0);
    EXPECT_FALSE(shown(skin::ScreenAudioshow));
}

// The fade: frames counted from the pointer move to the frame on which the controller is hidden.
TEST_F(PlayerTest, ControllerFadesWithTheExactFrameCounts)
{
    // Frame numbers count from the pointer move: the first frame at full opacity (0 if it is
    // opaque already), the first frame of the fade-out, and the frame that hides the controller.
    struct Case {
        const char* from;
        bool startHidden;
        bool panelOpen;
        int fullFrom, fadeFrom, hiddenOn;
    };
    // From hidden, ten steps of 0.1 reach full opacity at frame 10, and it holds through frame 91.
    // Steps of 0.2 then give 0.8 at frame 92 and 0 at frame 96, and frame 97 hides it. Starting
    // fully shown saves the first ten frames; an open panel makes the hold 10800 instead of 80,
    // which moves 82 to 10802.
    const Case cases[] = {
        {"hidden, one move", true, false, 10, 92, 97},
        {"fully shown, then rest", false, false, 0, 82, 87},
        {"fully shown, panel open", false, true, 0, 10802, 10807},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        join();
        if (c.panelOpen) {
            showControllerFully();
            host.clickOn(*part(skin::Setmsg));
            ASSERT_EQ(player->timec, 10800);
        }
        // The load itself starts a fade-in, so 200 frames are enough for the controller to come,
        // rest and hide again, while 20 leave it fully shown.
        host.advanceFrames(c.startHidden ? 200 : 20);
        ASSERT_EQ(shown(skin::Controller), !c.startHidden);
        host.pointerMove({200, 200});

        auto* controller = part(skin::Controller);
        int frame = 0;
        // Targets are absolute frame numbers since the pointer move, and they must not decrease
        // from one call to the next.
        const auto stepTo = [&](int target) {
            host.advanceFrames(target - frame);
            frame = target;
        };
        if (c.startHidden) {
            stepTo(1);
            EXPECT_DOUBLE_EQ(controller->alpha(), 0.1);
        }
        // At least one frame has to pass, even when the controller is already opaque, to see that
        // the move does not restart the fade from below.
        stepTo(std::max(c.fullFrom, 1));
        EXPECT_EQ(controller->alpha(), 1.0);
        stepTo(c.fadeFrom - 1);
        EXPECT_EQ(controller->alpha(), 1.0);
        stepTo(c.fadeFrom);
        EXPECT_DOUBLE_EQ(controller->alpha(), 0.8);
        stepTo(c.hiddenOn - 1);
        // Opacity reaches 0 one frame before the controller is made invisible, so both states are
        // checked separately.
        EXPECT_TRUE(controller->isVisible());
        EXPECT_EQ(controller->alpha(), 0.0);
        stepTo(c.hiddenOn);
        EXPECT_FALSE(controller->isVisible());
    }
}

TEST_F(PlayerTest, MoveDuringFadeOutClimbsBackFromWhereItStands)
{
    join();
    host.advanceFrames(10 + 81 + 2); // two fade-out steps: 0.6
    auto* controller = part(skin::Controller);
    ASSERT_DOUBLE_EQ(controller->alpha(), 0.6);
    // The climb starts at 0.6 and not at 0: 0.7, 0.8, 0.9 and 1.0 take four frames instead of ten.
    host.pointerMove({300, 300});
    host.advanceFrames(1);
    EXPECT_DOUBLE_EQ(controller->alpha(), 0.7);
    host.advanceFrames(3);
    EXPECT_EQ(controller->alpha(), 1.0);
}

TEST_F(PlayerTest, PointerModeKeepsTheSystemPointerHidden)
{
    join();
    host.stage().setPointerVisible(false);
    // A pointer move normally brings the system pointer back; with panType 4 it must stay hidden,
    // with 3 it returns.
    player->panType = 4;
    host.pointerMove({40, 40});
    EXPECT_FALSE(host.stage().isPointerVisible());
    player->panType = 3;
    host.pointerMove({41, 41});
    EXPECT_TRUE(host.stage().isPointerVisible());
}

TEST_F(PlayerTest, MetaDataFitsTheVideoSurface)
{
    struct Case {
        double areaW, areaH;
        QString aspect;
        double picW, picH;
        QRectF expected;
    };
    // The smaller of the two scales wins, then size and offset are rounded half up. In the first
    // row 1000 / 1280 = 0.78125 gives a height of 562.5, rounded to 563, and (600 - 563) / 2 =
    // 18.5 puts the top at 19.
    const Case cases[] = {
        {1000, 600, "maintain", 1280, 720, {0, 19, 1000, 563}},
        {1024, 768, "maintain", 1280, 720, {0, 96, 1024, 576}},
        {1024, 768, "stretch", 1280, 720, {0, 0, 1024, 768}},
        {960, 540, "maintain", 640, 480, {120, 0, 720, 540}},
        {1366, 768, "maintain", 1920, 1080, {0, 0, 1366, 768}}, // 1365.33 up; 768 stays 768
        {1280, 720, "maintain", 1001, 1000, {280, 0, 721, 720}}, // 720.72 up; 279.5 rounds up
        {960, 540, "maintain", 0, 0, {0, 0, 960, 540}}, // no picture size: the whole area
        {960, 540, "maintain", 1280, 0, {0, 0, 960, 540}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.areaW << "x" << c.areaH << " " << c.aspect.toStdString() << " " << c.picW << "x" << c.picH);
        join(c.areaW, c.areaH, 2, c.aspect);
        std::vector<rtmp::AmfProperty> fields;
        // A size of 0 in the table means that the field is left out of the metadata. One missing
        // side is enough to fill the whole area, as the last row shows.
        if (c.picW > 0)
            fields.push_back(field("width", c.picW));
        if (c.picH > 0)
            fields.push_back(field("height", c.picH));
        metaData(fields);
        auto* video = part(skin::ScreenVideo);
        EXPECT_EQ(QRectF(video->x(), video->y(), video->width(), video->height()), c.expected);
    }
}

TEST_F(PlayerTest, FullScreenButtonAppliesTheNormalLayoutOnEverySecondClick)
{
    // The load remembers this position, and the normal layout goes back to it later.
    player->setPosition(30, 40);
    join(960, 540, 2, {}, true);
    // Set against the value given to the load, so that its return to true shows the normal layout
    // being applied.
    player->video()->setSmoothing(false);
    player->setPosition(100, 120); // moved after the load
    showControllerFully();

    host.clickOn(*part(skin::FullScreen));
    // The first click only flips the state: position and smoothing stay as they were changed after
    // the load.
    EXPECT_TRUE(player->_screenstate);
    EXPECT_EQ(player->position(), QPointF(100, 120));
    EXPECT_FALSE(player->video()->smoothing());

    host.clickOn(*part(skin::FullScreen));
    EXPECT_FALSE(player->_screenstate);
    // Back to the position at the time of the load, not to (100, 120).
    EXPECT_EQ(player->position(), QPointF(30, 40));
    EXPECT_TRUE(player->video()->smoothing());
    EXPECT_FALSE(shown(skin::Backdrop));
    EXPECT_EQ(part(skin::Controller)->position(), QPointF(480, 540));
    EXPECT_EQ(part(skin::Jiao)->position(), QPointF(910, 18));
    EXPECT_EQ(frameOf(skin::FullScreenIcon), 1);

    // The button stays wired after a dispose.
    player->dispose();
    // Sets the state by hand so that the next click takes the branch that restores the normal
    // layout, now without a client.
    player->_screenstate = true;
    host.stage().setPointerVisible(false);
    display::PointerEvent click(display::PointerEvent::Click, QPointF(), display::PointerEvent::Button::Up);
    // Sent straight to the button without a pointer hit, so it does not matter whether the
    // controller is visible.
    part(skin::FullScreen)->dispatchEvent(click);
    EXPECT_FALSE(player->_screenstate);
    EXPECT_TRUE(host.stage().isPointerVisible());
}

// Waits for a picture loader's completion, which comes from the event loop.
bool waitFor(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // Asked once more because the last round of events may have met the condition just as the time
    // ran out. A timeout returns false and leaves the failing to the caller.
    return done();
}

TEST_F(PlayerTest, PosterIsFittedBeneathTheVideoAndLogoSitsTopRight)
{
    QTemporaryDir dir;
    QImage poster(400, 300, QImage::Format_ARGB32);
    poster.fill(Qt::darkGreen);
    QImage logo(60, 20, QImage::Format_ARGB32);
    logo.fill(Qt::yellow);
    ASSERT_TRUE(poster.save(dir.filePath("poster.png")));
    ASSERT_TRUE(logo.save(dir.filePath("logo.png")));

    player->load(RoomServer, "User-1", "meeting", 960, 540, dir.filePath("poster.png"), false, 0, true, {},
        std::nan(""), dir.filePath("logo.png"), 4);
    // Both holders stay hidden until their picture has loaded; no event loop has run since the
    // load.
    EXPECT_FALSE(shown(skin::ScreenPoster));
    EXPECT_FALSE(shown(skin::Logo));
    ASSERT_TRUE(waitFor([&] { return shown(skin::ScreenPoster) && shown(skin::Logo); }));

    auto* posterMc = part(skin::ScreenPoster);
    // Fitted like the video: the scale is the smaller of 960 / 400 = 2.4 and 540 / 300 = 1.8,
    // which gives 720 by 540 with 120 pixels free at the left.
    EXPECT_EQ(QRectF(posterMc->x(), posterMc->y(), posterMc->width(), posterMc->height()),
        QRectF(120, 0, 720, 540));
    EXPECT_EQ(part(skin::Logo)->position(), QPointF(960 - 60 - 10, 10));

    // The poster lies beneath the video surface; dispose removes both pictures.
    auto* screen = part<display::Container>(skin::Screen);
    // Children with a higher index are painted later, so the video covers the poster once it
    // shows.
    EXPECT_LT(screen->childIndex(posterMc), screen->childIndex(part(skin::ScreenVideo)));
    player->dispose();
    // The holders belong to the skin and stay; only the pictures inside them are removed.
    EXPECT_EQ(part<display::Container>(skin::ScreenPoster)->numChildren(), 0);
    EXPECT_EQ(part<display::Container>(skin::Logo)->numChildren(), 0);
}

TEST_F(PlayerTest, FailedPosterStaysHidden)
{
    player->load(RoomServer, "User-1", "meeting", 960, 540, "/nonexistent/poster.png", false);
    waitFor([] { return false; }, 300); // let the loader finish and fail
    EXPECT_FALSE(shown(skin::ScreenPoster));
}

} // namespace
} // namespace widgetstest

namespace {

using namespace widgetstest;

// Adds nothing to the fixture; it gives the notice tests a suite name of their own.
class RoomNoticeTest : public PlayerTest { };

// Chat and strokes that reach nobody must not look sent: the player says the room is gone.
TEST_F(RoomNoticeTest, ALostRoomConnectionIsSaidUntilItConnectsAgain)
{
    join();
    EXPECT_FALSE(shown(QStringLiteral("roomNotice")));
    raise(VideoPlaybackEvent::ROOM_CLOSE);
    EXPECT_TRUE(shown(QStringLiteral("roomNotice")));
    const display::DisplayObject* notice = part(QStringLiteral("roomNotice"));
    EXPECT_LT(notice->bounds(player).bottom(), 60) << "small, at the top of the video area";
    EXPECT_LT(notice->bounds(player).width(), 960 / 2);
    raise(VideoPlaybackEvent::ROOM_CONNECT);
    EXPECT_FALSE(shown(QStringLiteral("roomNotice")));

    // The notice is raised again so that dispose has to take it down itself, without a
    // ROOM_CONNECT.
    raise(VideoPlaybackEvent::ROOM_CLOSE);
    player->dispose();
    EXPECT_FALSE(shown(QStringLiteral("roomNotice")));
    join();
    EXPECT_FALSE(shown(QStringLiteral("roomNotice"))) << "a new join starts without it";
}

} // namespace
