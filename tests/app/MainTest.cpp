/*
 * Runs the whole client on an offscreen stage: launches go in through Runtime, keys and pointer
 * moves through the stage host, and the results are read from the main view, the player and the
 * login screen. The main view exists only once the packs are loaded, so a test calls start()
 * before it touches the view. Settings live in static variables that outlast a test and are put
 * back afterwards. LoginTest begins with the login screen already open, on a larger stage.
 */
#include "Main.h"

#include "Config.h"
#include "InvokeEvent.h"
#include "Runtime.h"
#include "display/Clip.h"
#include "display/KeyEvent.h"
#include "display/Stage.h"
#include "media/VideoPlayback.h"
#include "mymain.h"
#include "support/OffscreenStage.h"
#include "ui/Box.h"
#include "ui/Button.h"
#include "ui/Image.h"
#include "ui/Kit.h"
#include "ui/Label.h"
#include "ui/StartupParameters.h"
#include "ui/TextInput.h"
#include "userLogin.h"
#include "widgets/VideoPlayer.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// A port nothing listens on: joins made here fail to connect and stay quiet.
const QString s_deadServer = QStringLiteral("127.0.0.1:9");

class MainTest : public testing::Test {
protected:
    explicit MainTest(QSize stageSize = {1280, 720})
        : m_host(stageSize)
        , m_kit(m_host.stage())
    { }

    // The packs the build draws, unless the arguments name another resPath.
    void start(const QStringList& arguments = {})
    {
        // Cuts six characters, the length of "assets", off the pack folder's path, so that resPath
        // names the folder above it.
        QStringList all {QStringLiteral("--resPath=%1/")
                             .arg(QStringLiteral(ZV_PACK_DIR).chopped(QStringLiteral("assets").size()))};
        // The test's own arguments come last, so that a second --resPath replaces the default one.
        all << arguments;
        // The stage owns the application; m_app is only a borrowed pointer.
        m_app = m_host.stage().addChild(
            std::make_unique<Main>(m_kit, m_runtime, ui::StartupParameters::fromArguments(all)));
        m_app->start();
        ASSERT_EQ(m_app->ui(), nullptr) << "the main view waits for the packs";
        // Runs the event loop while it waits, for up to ten seconds, so that loading can go on.
        ASSERT_TRUE(QTest::qWaitFor([this] { return m_app->ui() != nullptr; }, 10000));
    }

    void TearDown() override
    {
        // The application uses m_kit and m_runtime, which are destroyed before m_host, so it has
        // to leave the stage first. It is null in a test that never called start().
        if (m_app)
            m_host.stage().removeChild(m_app);
        Config::resPath.clear();
        Config::processorKind.clear();
        Config::liveHost = QStringLiteral("127.0.0.1");
        Config::camera.clear();
        Config::microphone.clear();
        VideoPlayback::setLiveHost(Config::liveHost);
        VideoPlayback::setCaptureSettings({});
    }

    void launch(QStringList arguments) { m_runtime.launch(std::move(arguments)); }

    // A path that finds nothing counts as not shown. Only the object's own flag is read, not those
    // of its parents.
    bool shown(const char* path) const
    {
        const display::DisplayObject* object = m_app->ui()->player()->find(QString::fromLatin1(path));
        return object && object->isVisible();
    }
    // Joined here means that an attempt was made: the spinner stands for connecting, the error
    // overlay for a join that could not go ahead. No server has to answer.
    bool joined() const { return shown("spinner_mc") || shown("error_mc"); }
    bool loginShown() const { return m_app->ui()->isLoginShown(); }

    // The order matters: m_kit is built from the stage that m_host holds.
    testsupport::OffscreenStage m_host;
    ui::Kit m_kit;
    Runtime m_runtime;
    Main* m_app = nullptr;
};

TEST_F(MainTest, StartsWithTheConnectingTextCentred)
{
    start();
    const ui::Label* text = m_app->ui()->loadtext();
    EXPECT_EQ(text->text(), QStringLiteral("正在连接服务器．．．"));
    EXPECT_DOUBLE_EQ(text->x(), (1280 - text->textWidth()) / 2);
    EXPECT_DOUBLE_EQ(text->y(), (720 - text->textHeight()) / 2);
    EXPECT_EQ(m_app->ui()->size(), QSizeF(1280, 720));
}

// The values go in as arguments and are read back from VideoPlayback, so the test covers the way
// through Config as well.
TEST_F(MainTest, HandsTheMediaSettingsToTheMediaClient)
{
    start({QStringLiteral("--liveHost=127.0.9.9"), QStringLiteral("--camera=test"),
        QStringLiteral("--microphone=pulse-mic")});
    EXPECT_EQ(VideoPlayback::liveHost(), QStringLiteral("127.0.9.9"));
    EXPECT_EQ(VideoPlayback::captureSettings().camera, "test");
    EXPECT_EQ(VideoPlayback::captureSettings().microphone, "pulse-mic");
}

TEST_F(MainTest, WithoutALiveHostSettingTheLiveHostFollowsTheRoomServer)
{
    // A different address is set first, so that the check proves start-up replaces it and does not
    // merely find it untouched.
    VideoPlayback::setLiveHost(QStringLiteral("127.0.9.9"));
    start();
    EXPECT_EQ(VideoPlayback::liveHost(), QString());
}

TEST_F(MainTest, StartUpLaunchIsHeldUntilTheMainViewIsThere)
{
    // Sent before Main exists, so the launch has to be kept until the view can take it. A launch
    // without arguments opens the login screen.
    launch({});
    start();
    EXPECT_TRUE(loginShown());
    EXPECT_FALSE(joined());
}

TEST_F(MainTest, LaunchesJoinOrAreIgnoredByTheirLink)
{
    start();
    struct Case {
        QString link;
        bool joins;
        bool withServer;
        QString vType;
    };
    // An empty link is ignored, unlike a launch with no arguments, which opens the login screen.
    // The scheme is recorded in vType even when the link is then ignored, as with the undecodable
    // %zz. A link needs the right scheme and a separator to join; without a server it joins but
    // ends in the error overlay.
    const Case cases[] = {
        {QString(), false, false, QStringLiteral("")},
        {QStringLiteral("otherscheme://mediaServer=h:1987"), false, false, QStringLiteral("otherscheme")},
        {QStringLiteral("zendraview"), false, false, QStringLiteral("zendraview")},
        {QStringLiteral("zendraview://mediaServer=%zz"), false, false, QStringLiteral("zendraview")},
        {QStringLiteral("zendraview://"), true, false, QStringLiteral("zendraview")},
        {QStringLiteral("zendraview://mediaServer=") + s_deadServer, true, true,
            QStringLiteral("zendraview")},
    };
    for (const Case& c : cases) {
        // Clears what the previous row left behind; otherwise joined() could still be true from an
        // earlier link.
        m_app->ui()->player()->dispose();
        m_app->ui()->player()->find(QStringLiteral("error_mc"))->setVisible(false);
        launch({c.link});
        EXPECT_EQ(m_app->vType(), c.vType) << c.link.toStdString();
        EXPECT_EQ(joined(), c.joins) << c.link.toStdString();
        if (c.joins) {
            // With a server the spinner shows; without one joined() can be true only through the
            // error overlay.
            EXPECT_EQ(shown("spinner_mc"), c.withServer) << c.link.toStdString();
        }
        EXPECT_FALSE(loginShown());
    }
}

TEST_F(MainTest, LinkWhileTheLoginScreenIsShownJoinsAndRemovesIt)
{
    start();
    launch({});
    ASSERT_TRUE(loginShown());
    launch({QStringLiteral("zendraview://mediaServer=") + s_deadServer});
    EXPECT_FALSE(loginShown());
    EXPECT_TRUE(shown("spinner_mc"));

    launch({});
    ASSERT_TRUE(loginShown());
    // The last child is drawn on top, so the reopened login screen must be the last one even
    // though the player was there before.
    mymain* view = m_app->ui();
    EXPECT_EQ(view->childAt(view->numChildren() - 1), view->userlogin())
        << "the login screen lies over the player";
}

// The results fit 100000 plus the draw times 999999, rounded down: 0.5 gives 499999.5 and so
// 599999. The last argument is the largest double below 1, the upper end of a draw that never
// reaches 1.
TEST_F(MainTest, GeneratedUserNamesStayInTheirRange)
{
    EXPECT_EQ(mymain::generateUserName(0), QStringLiteral("User-100000"));
    EXPECT_EQ(mymain::generateUserName(0.5), QStringLiteral("User-599999"));
    EXPECT_EQ(mymain::generateUserName(std::nextafter(1.0, 0.0)), QStringLiteral("User-1099998"));
}

// The counts are running totals: Enter adds nothing, Back makes one, and the deactivation makes
// two.
TEST_F(MainTest, OnArmTheBackKeyAndDeactivationQuit)
{
    start({QStringLiteral("--processorKind=ARM")});
    QSignalSpy quits(&m_runtime, &Runtime::quitRequested);
    m_host.keyDown(display::KeyEvent::Enter);
    EXPECT_EQ(quits.size(), 0);
    m_host.keyDown(display::KeyEvent::Back);
    EXPECT_EQ(quits.size(), 1);
    display::Event deactivate(Runtime::DEACTIVATE);
    m_runtime.dispatchEvent(deactivate);
    EXPECT_EQ(quits.size(), 2);
}

// Sends the same two triggers as the ARM test, so that only the processorKind setting makes the
// difference.
TEST_F(MainTest, ElsewhereTheBackKeyDoesNotQuit)
{
    start({QStringLiteral("--processorKind=x86")});
    QSignalSpy quits(&m_runtime, &Runtime::quitRequested);
    m_host.keyDown(display::KeyEvent::Back);
    display::Event deactivate(Runtime::DEACTIVATE);
    m_runtime.dispatchEvent(deactivate);
    EXPECT_EQ(quits.size(), 0);
}

TEST_F(MainTest, WindowKeysDriveFullScreenAndThePlayersVolume)
{
    start();
    display::Stage& stage = m_host.stage();
    // Reads the mute state from the volume icon, whose second frame is the muted one.
    auto muted = [this] {
        return m_app->ui()
                   ->player()
                   ->find<display::Clip>(QStringLiteral("controller_mc.volume_mc.toggle_mc.icon_mc"))
                   ->currentFrame()
            == 2;
    };
    m_host.keyDown(Qt::Key_F11);
    EXPECT_EQ(stage.displayState(), display::DisplayState::FullScreen);
    m_host.keyDown(Qt::Key_F11);
    EXPECT_EQ(stage.displayState(), display::DisplayState::Normal);
    m_host.keyDown(Qt::Key_F11);
    // Escape only leaves full screen, whereas F11 switches both ways.
    m_host.keyDown(display::KeyEvent::Escape);
    EXPECT_EQ(stage.displayState(), display::DisplayState::Normal);
    m_host.keyDown(display::KeyEvent::Escape); // stays normal
    EXPECT_EQ(stage.displayState(), display::DisplayState::Normal);

    // If this key were remembered, the player would be muted right after the join and the next
    // check would fail.
    m_host.keyDown('M'); // not joined: nothing to mute
    launch({QStringLiteral("zendraview://mediaServer=") + s_deadServer});
    EXPECT_FALSE(muted());
    m_host.keyDown('M');
    EXPECT_TRUE(muted());
    m_host.keyDown('M');
    EXPECT_FALSE(muted());
    // Subtracting 0.1 ten times from 1.0 in doubles leaves about 1.4e-16, not 0, so the volume
    // needs steps that land on zero exactly for the icon to show silence.
    for (int i = 0; i < 10; ++i)
        m_host.keyDown(40); // Down
    EXPECT_TRUE(muted()) << "ten steps of 0.1 reach silence exactly";
    // One more step down must not go below zero: from -0.1 a single step up would only get back to
    // 0, and the icon would still show mute.
    m_host.keyDown(40);
    m_host.keyDown(38); // Up
    EXPECT_FALSE(muted());
}

// F11 sets the display state the player's pointer rule reads: the pointer goes with the controller.
TEST_F(MainTest, AfterF11ThePointerHidesWithTheController)
{
    start();
    launch({QStringLiteral("zendraview://mediaServer=") + s_deadServer});
    // The window state is tested first and full screen second, in the same session, so the pointer
    // has to be shown again by the move before it can hide.
    for (const bool fullScreen : {false, true}) {
        if (fullScreen)
            m_host.keyDown(Qt::Key_F11);
        m_host.pointerMove({200, 200});
        // A hundred frames without pointer movement are enough for the controller to go; the
        // pointer may follow it only in full screen.
        m_host.advanceFrames(100);
        EXPECT_EQ(m_host.stage().isPointerVisible(), !fullScreen) << fullScreen;
    }
}

TEST_F(MainTest, KeysTypedIntoATextFieldAreTheFields)
{
    start();
    launch({});
    ui::TextInput* field = m_app->ui()->userlogin()->userName();
    // While a text field has the focus, window keys such as F11 must do nothing; once the focus is
    // dropped, the same key works again.
    m_host.stage().setFocus(field);
    m_host.keyDown(Qt::Key_F11);
    EXPECT_EQ(m_host.stage().displayState(), display::DisplayState::Normal);
    m_host.stage().setFocus(nullptr);
    m_host.keyDown(Qt::Key_F11);
    EXPECT_EQ(m_host.stage().displayState(), display::DisplayState::FullScreen);
}

TEST_F(MainTest, TheWindowTitleNamesTheRoomOnceJoined)
{
    start();
    QWidget* window = m_host.stage().nativeWidget()->window();
    launch({QStringLiteral("zendraview://mediaServer=") + s_deadServer});
    EXPECT_EQ(window->windowTitle(), QStringLiteral("zendraview — meeting @ 127.0.0.1:9"));
    // The second launch replaces the first join, so the room must also vanish from the title
    // again.
    launch({QStringLiteral("zendraview://")}); // joined without a server: the error overlay
    EXPECT_EQ(window->windowTitle(), QStringLiteral("zendraview"));
}

// Opens the login screen before each test by launching without arguments, and keeps a pointer to
// it that is valid only while the screen is shown.
class LoginTest : public MainTest {
protected:
    LoginTest()
        : MainTest({1400, 900})
    { }
    void SetUp() override
    {
        start();
        launch({});
        m_login = m_app->ui()->userlogin();
        ASSERT_TRUE(loginShown());
    }
    void clickLogin() { m_host.clickOn(*m_login->userLoad()); }

    userLogin* m_login = nullptr;
};

// The box is centred and then raised by 20. The hint and the footer are checked against fixed
// positions for this 1400 by 900 stage.
TEST_F(LoginTest, LaysOutTheBoxCentredAndLeavesHintAndFooter)
{
    const QSizeF box = m_login->loginBox()->measuredSize();
    EXPECT_DOUBLE_EQ(m_login->loginBox()->x(), (1400 - box.width()) / 2);
    EXPECT_DOUBLE_EQ(m_login->loginBox()->y(), (900 - box.height()) / 2 - 20);
    EXPECT_EQ(m_login->loginBg()->size(), QSizeF(1400, 900));
    EXPECT_EQ(m_login->noti()->position(), QPointF(175, 534));
    EXPECT_EQ(m_login->logom()->position(), QPointF(218.5, 560));
    EXPECT_FALSE(m_login->back()->isVisible());
}

TEST_F(LoginTest, PrefillsItsFields)
{
    EXPECT_EQ(m_login->userName()->text(), QStringLiteral("111"));
    EXPECT_EQ(m_login->passWd()->text(), QStringLiteral("604"));
    // Only the display is masked; the text read from the field is the plain one.
    EXPECT_EQ(m_login->passWd()->echo(), ui::Echo::Masked);
    EXPECT_EQ(m_login->roomId()->text(), QStringLiteral("127.0.0.1:1987"));
}

// With both fields empty the user name is reported first. Three spaces count as a name, so the
// second click gets as far as the address. An empty password does not stop the login.
TEST_F(LoginTest, ChecksTheUserNameFirstThenTheServerAddress)
{
    m_login->userName()->setText({});
    m_login->roomId()->setText({});
    clickLogin();
    EXPECT_TRUE(m_login->noti()->isVisible());
    EXPECT_EQ(m_login->noti()->text(), QStringLiteral("提示：用户名不能为空!"));

    m_login->userName()->setText(QStringLiteral("   "));
    clickLogin();
    EXPECT_EQ(m_login->noti()->text(), QStringLiteral("提示：服务器地址不能为空!"));
    EXPECT_TRUE(loginShown());
    EXPECT_FALSE(joined());

    m_login->roomId()->setText(s_deadServer);
    m_login->passWd()->setText({});
    clickLogin();
    EXPECT_FALSE(loginShown());
    EXPECT_TRUE(shown("spinner_mc"));
}

// Pixels of the region that are close to the colour.
int pixelsLike(const QImage& image, const QRect& region, QColor colour)
{
    int count = 0;
    // The bottom and right of a QRect are the last pixels inside it, so both loops include them.
    for (int y = region.top(); y <= region.bottom(); ++y) {
        for (int x = region.left(); x <= region.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // The comparison adds 0 or 1. Each channel may differ by up to 49, so for pure red
            // (255, 0, 0) a pixel of (206, 49, 49) still counts, which takes in part of the
            // smoothed text edges.
            count += std::abs(c.red() - colour.red()) < 50 && std::abs(c.green() - colour.green()) < 50
                && std::abs(c.blue() - colour.blue()) < 50;
        }
    }
    return count;
}

// Rounds outwards to whole pixels, so that an object at a fractional position, such as one centred
// on 375.5, is not cut.
QRect stageRect(const display::DisplayObject& object)
{
    return object.bounds(nullptr).toAlignedRect();
}

// Tries both ways a key can arrive: through the stage, and straight into the native line edit.
TEST_F(LoginTest, EnterInAFieldSubmitsNothing)
{
    m_host.clickOn(*m_login->roomId());
    m_host.keyDown(display::KeyEvent::Enter);
    QTest::keyClick(m_login->roomId()->lineEdit(), Qt::Key_Return);
    EXPECT_TRUE(loginShown());
    EXPECT_FALSE(joined());
}

TEST_F(LoginTest, ShowsItsChineseTextsAndSkins)
{
    // Clicking with an empty name brings up the red hint, which the picture has to contain.
    m_login->userName()->setText({});
    clickLogin();
    // Lets the stage run a frame after the click before the picture is taken.
    m_host.advanceFrames(1);
    const QImage shot = m_host.render();
    shot.save(QStringLiteral(ZV_TEST_OUTPUT_DIR "/login.png"));

    const QRect hint = stageRect(*m_login->noti());
    // The thresholds in this test are lower bounds, so that small differences in how fonts are
    // drawn do not matter.
    EXPECT_GT(pixelsLike(shot, hint, Qt::red), 300) << "the red hint is drawn";
    const QRect button = stageRect(*m_login->userLoad());
    EXPECT_GT(pixelsLike(shot, button, Qt::white), 150) << "the button's white label is drawn";
    // The adjustment takes half the height off the bottom, so only the button's upper half is
    // searched.
    EXPECT_GT(pixelsLike(shot, button.adjusted(0, 0, 0, -button.height() / 2), QColor(0x4a, 0x90, 0xf0)), 500)
        << "the button's blue skin is drawn";
    const QRect field = stageRect(*m_login->roomId());
    EXPECT_GT(pixelsLike(shot, field, Qt::black), 100) << "the address is drawn in its field";
    EXPECT_GT(pixelsLike(shot, stageRect(*m_login->loginBox()), QColor(0xf4, 0xf7, 0xfc)), 20000)
        << "the panel picture lies behind the fields";
}

// Adds nothing to the fixture; it only gives the test a suite name of its own.
class MissingPacksTest : public MainTest { };

TEST_F(MissingPacksTest, LeaveTheImagesEmptyWhileFieldsAndButtonWork)
{
    QTemporaryDir empty;
    // Takes effect over the default path because start() appends it. The view must still appear
    // although the folder holds no packs.
    start({QStringLiteral("--resPath=%1/").arg(empty.path())});
    launch({});
    userLogin* login = m_app->ui()->userlogin();
    ASSERT_TRUE(loginShown());
    EXPECT_TRUE(login->loginBg()->picture().isNull());
    // Without pictures the box reaches as far as its fields and the login button; the hidden
    // cancel button, which reaches farther down, does not count.
    EXPECT_EQ(login->loginBox()->measuredSize(), QSizeF(529, 370));
    // On the 1280 by 720 stage this is x 375.5 and y 155.
    EXPECT_EQ(login->loginBox()->position(), QPointF((1280 - 529) / 2.0, (720 - 370) / 2.0 - 20));

    login->roomId()->setText(s_deadServer);
    m_host.clickOn(*login->userLoad());
    EXPECT_FALSE(loginShown());
    EXPECT_TRUE(shown("spinner_mc"));
}

} // namespace
