// The real window on a real X server (Xvfb): the client joined to a room whose stream a synthetic
// publisher feeds, its window resized to other shapes, and the screen read back. The whole stage
// must fill the window, aspect kept, with black bars on the two sides it does not reach.
#include "support/ChildProcess.h"
#include "support/EventLoopPause.h"
#include "support/LoopbackAddress.h"

#include <QColor>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

using testsupport::ChildProcess;
using testsupport::findProgram;
using testsupport::ownLoopbackAddress;
using testsupport::runEventLoop;
using namespace std::chrono_literals;

// The ffmpeg colour bars: red, green, yellow, blue, magenta, cyan, each a sixth of the width.
const QColor s_bars[] = {Qt::red, Qt::green, Qt::yellow, Qt::blue, Qt::magenta, Qt::cyan};

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60
        && std::abs(a.blue() - b.blue()) < 60;
}

// Sets an environment variable for the programs the test starts, and puts it back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value);
    }
    ~ScopedEnv()
    {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

class WindowE2eTest : public testing::Test {
protected:
    void SetUp() override
    {
        for (const char* program : {"Xvfb", "python3", "ffmpeg"}) {
            if (findProgram(program).empty())
                GTEST_SKIP() << program << " is not installed (Debian: xvfb, python3, ffmpeg)";
        }
        startX();
    }

    // Xvfb on the first display number from one of this process's own that nobody holds.
    void startX()
    {
        for (int n = 100 + getpid() % 500; n < 1100; ++n) {
            if (QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n))
                || QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
                continue;
            auto x = std::make_unique<ChildProcess>(runEventLoop);
            if (!x->start(
                    {"Xvfb", ":" + std::to_string(n), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"}))
                continue;
            if (QTest::qWaitFor(
                    [&] { return QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); }, 5000)
                && !x->wait(0ms)) {
                m_x = std::move(x);
                m_display = ":" + std::to_string(n);
                return;
            }
        }
        FAIL() << "no free X display number";
    }

    bool x(const std::vector<std::string>& arguments, std::string* output = nullptr)
    {
        std::vector<std::string> argv {"python3", ZV_XWINDOW_SCRIPT};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess helper(runEventLoop);
        ScopedEnv display("DISPLAY", QByteArray::fromStdString(m_display));
        EXPECT_TRUE(helper.start(argv));
        const std::optional<int> status = helper.wait(20s);
        EXPECT_EQ(status, 0) << helper.errors();
        if (output)
            *output = helper.output();
        return status == 0;
    }

    QImage screen()
    {
        const std::string path = m_dir.filePath(QStringLiteral("screen.ppm")).toStdString();
        if (!x({"grab", path}))
            return {};
        return QImage(QString::fromStdString(path)).convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<ChildProcess> m_x;
    std::string m_display;
};

TEST_F(WindowE2eTest, ThePictureFillsTheResizedWindowLetterboxed)
{
    const std::string address = ownLoopbackAddress();
    ChildProcess server(runEventLoop);
    ASSERT_TRUE(
        server.start({ZENDRA_SERVER_BINARY, "--room=" + address + ":1987", "--live=" + address + ":1937"}));
    ASSERT_TRUE(testsupport::waitForListener(address, 1937, 5000ms, runEventLoop));
    ChildProcess publisher(runEventLoop);
    ASSERT_TRUE(publisher.start({"ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
        "testsrc2=size=640x360:rate=25", "-t", "60", "-c:v", "libx264", "-profile:v", "main", "-tune",
        "zerolatency", "-g", "25", "-f", "flv", "rtmp://" + address + ":1937/hls/meeting"}));
    QTest::qWait(1500);

    // A runtime folder of its own, so that no running client here takes the link instead.
    QTemporaryDir runtime;
    ChildProcess client(runEventLoop);
    {
        ScopedEnv display("DISPLAY", QByteArray::fromStdString(m_display));
        ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
        ScopedEnv folder("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
        ASSERT_TRUE(client.start(
            {ZENDRAVIEW_BINARY, "--liveHost=" + address, "zendraview://mediaServer=" + address + ":1987"}));
    }
    QTest::qWait(4000);

    // The application icon reaches the window (window managers and task bars show it).
    std::string icon;
    EXPECT_TRUE(x({"icon"}, &icon));
    EXPECT_FALSE(icon.empty());

    struct Case {
        QSize window;
        QRect stage; // where the 1280 × 720 stage must land
    };
    const Case cases[] = {
        {{1280, 360}, {320, 0, 640, 360}}, // wide: bars left and right
        {{640, 720}, {0, 180, 640, 360}}, // tall: bars above and below
        {{1600, 900}, {0, 0, 1600, 900}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.window.width()) + "x" + std::to_string(c.window.height()));
        ASSERT_TRUE(x({"resize", std::to_string(c.window.width()), std::to_string(c.window.height())}));
        QTest::qWait(1000);
        const QImage shot = screen();
        ASSERT_FALSE(shot.isNull());
        // Kept beside the test binary, to look at when a check fails.
        shot.save(QStringLiteral(ZV_TEST_OUTPUT_DIR "/window-%1x%2.png")
                      .arg(c.window.width())
                      .arg(c.window.height()));
        const QRect& s = c.stage;
        // The pattern's moving parts may cover one sample of a bar, never three.
        int bars = 0;
        for (int i = 0; i < 6; ++i) {
            bool seen = false;
            for (const double height : {0.15, 0.25, 0.85})
                seen = seen
                    || near(shot.pixelColor(
                                s.x() + int((i + 0.5) / 6 * s.width()), s.y() + int(height * s.height())),
                        s_bars[i]);
            bars += seen;
        }
        EXPECT_EQ(bars, 6) << "the picture fills the stage, the stage fills the window";
        const QColor black(Qt::black);
        if (s.x() > 0) {
            EXPECT_EQ(shot.pixelColor(s.x() / 2, s.center().y()), black);
            EXPECT_EQ(shot.pixelColor(c.window.width() - s.x() / 2, s.center().y()), black);
        }
        if (s.y() > 0) {
            EXPECT_EQ(shot.pixelColor(s.center().x(), s.y() / 2), black);
            EXPECT_EQ(shot.pixelColor(s.center().x(), c.window.height() - s.y() / 2), black);
        }
    }
    EXPECT_FALSE(client.wait(0ms)) << client.errors();
}

} // namespace
