// A newcomer's whole road: the client launched with a room link joins the room server, plays
// the room's live stream and shows it; what it shows is read off its own screenshot.
#include "support/ChildProcess.h"
#include "support/EventLoopPause.h"
#include "support/LoopbackAddress.h"
#include "support/NginxRtmp.h"

#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using testsupport::ChildProcess;
using testsupport::NginxRtmp;
using testsupport::ownLoopbackAddress;
using testsupport::runEventLoop;
using namespace std::chrono_literals;

// The client's window, and a smaller stream of the same shape that "maintain" fits to fill it
// (small, so that a busy machine keeps up with encoding and decoding it live).
constexpr int s_width = 1280;
constexpr int s_height = 720;
constexpr int s_streamWidth = 640;
constexpr int s_streamHeight = 360;

// The ffmpeg colour bars: red, green, yellow, blue, magenta, cyan, each a sixth of the width.
const QColor s_bars[] = {Qt::red, Qt::green, Qt::yellow, Qt::blue, Qt::magenta, Qt::cyan};

bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 60 && std::abs(a.green() - b.green()) < 60
        && std::abs(a.blue() - b.blue()) < 60;
}

// Which of the bars show at the given height, sampled in the middle of each.
int barsShownAt(const QImage& shot, double yFraction)
{
    int shown = 0;
    for (int i = 0; i < 6; ++i) {
        const QPoint at(int((i + 0.5) / 6 * shot.width()), int(yFraction * shot.height()));
        shown += near(shot.pixelColor(at), s_bars[i]);
    }
    return shown;
}

// The controller bar is dark, and the colour bars have no dark pixels: while the bar shows, most
// of the bottom strip is dark.
int darkPixelsAlongTheBottom(const QImage& shot)
{
    int count = 0;
    for (int y = shot.height() - 50; y < shot.height() - 10; ++y) {
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            count += c.red() < 60 && c.green() < 60 && c.blue() < 60;
        }
    }
    return count;
}

// The red mark of the error overlay, around the middle of the video area.
int reddishPixelsInTheMiddle(const QImage& shot)
{
    int count = 0;
    for (int y = shot.height() / 2 - 80; y < shot.height() / 2 + 20; ++y) {
        for (int x = shot.width() / 2 - 50; x < shot.width() / 2 + 50; ++x) {
            const QColor c = shot.pixelColor(x, y);
            count += c.red() > 180 && c.green() < 120 && c.blue() < 120;
        }
    }
    return count;
}

class JoinE2eTest : public testing::Test {
protected:
    void SetUp() override
    {
        if (testsupport::findProgram("ffmpeg").empty())
            GTEST_SKIP() << "ffmpeg is not installed";
    }

    void startServer(const std::string& address, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> argv {
            ZENDRA_SERVER_BINARY, "--room=" + address + ":1987", "--live=" + address + ":1937"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(m_server.start(argv));
        QTest::qWait(300);
    }

    void publish(const std::string& liveUrl)
    {
        ASSERT_TRUE(m_publisher.start({"ffmpeg", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(s_streamWidth) + "x" + std::to_string(s_streamHeight)
                + ":rate=25",
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "60", "-c:v", "libx264",
            "-profile:v", "main", "-tune", "zerolatency", "-g", "25", "-c:a", "aac", "-ar", "22050", "-f",
            "flv", liveUrl + "meeting"}));
        QTest::qWait(1500);
    }

    // Runs the client joined by the link until it writes its screenshot after `ms`.
    QImage runClient(const std::string& liveHost, const std::string& link, int ms)
    {
        const QString shot = m_dir.filePath(QStringLiteral("shot.png"));
        ChildProcess client(runEventLoop);
        EXPECT_TRUE(client.start({ZENDRAVIEW_BINARY, "--liveHost=" + liveHost,
            "--screenshot=" + shot.toStdString(), "--quit-after=" + std::to_string(ms), link}));
        EXPECT_TRUE(client.wait(std::chrono::milliseconds(ms + 30000)));
        EXPECT_EQ(client.exitStatus(), 0) << client.errors();
        return QImage(shot);
    }

    QTemporaryDir m_dir;
    ChildProcess m_server {runEventLoop};
    ChildProcess m_publisher {runEventLoop};
};

TEST_F(JoinE2eTest, JoinsTheRoomAndShowsThePublishedPictureFillingTheVideoArea)
{
    const std::string address = ownLoopbackAddress();
    startServer(address);
    publish("rtmp://" + address + ":1937/hls/");

    const QImage shot =
        runClient(address, "zendraview://mediaServer=" + address + ":1987&userName=ann", 8000);
    ASSERT_EQ(shot.size(), QSize(s_width, s_height));
    EXPECT_EQ(barsShownAt(shot, 0.25), 6) << "the picture fills the video area";
    EXPECT_LT(darkPixelsAlongTheBottom(shot), shot.width() * 40 / 10) << "the controller has faded out";

    m_server.stop();
    const QString log = QString::fromStdString(m_server.errors());
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("joined room meeting as User-\\d{6,7}\\b"))))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("as ann")));
}

TEST_F(JoinE2eTest, PlaysThroughNginxAsTheLiveServer)
{
    if (const std::string missing = NginxRtmp::missing(); !missing.empty())
        GTEST_SKIP() << missing;
    const std::string roomAddress = ownLoopbackAddress();
    const std::string liveAddress = ownLoopbackAddress(1);
    startServer(roomAddress);
    NginxRtmp nginx(runEventLoop);
    ASSERT_TRUE(nginx.start(liveAddress, NginxRtmp::Config::Default));
    publish(nginx.url());

    const QImage shot = runClient(liveAddress, "zendraview://mediaServer=" + roomAddress + ":1987", 8000);
    EXPECT_EQ(barsShownAt(shot, 0.25), 6);
}

TEST_F(JoinE2eTest, AStreamNobodyPublishesShowsTheErrorOverlay)
{
    const std::string address = ownLoopbackAddress();
    startServer(address, {"--not-found"});

    const QImage shot = runClient(address, "zendraview://mediaServer=" + address + ":1987", 2500);
    EXPECT_EQ(barsShownAt(shot, 0.25), 0);
    EXPECT_GT(reddishPixelsInTheMiddle(shot), 100);
}

TEST_F(JoinE2eTest, ALaunchWhileTheAppRunsIsHandedToTheRunningInstance)
{
    // A runtime folder of this test's own, so no other client here takes the hand-over.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString shot = m_dir.filePath(QStringLiteral("running.png"));
    ChildProcess running(runEventLoop);
    ASSERT_TRUE(
        running.start({ZENDRAVIEW_BINARY, "--screenshot=" + shot.toStdString(), "--quit-after=5000"}));
    QTest::qWait(2000);

    ChildProcess second(runEventLoop);
    ASSERT_TRUE(second.start({ZENDRAVIEW_BINARY, "zendraview://"}));
    ASSERT_TRUE(second.wait(10s));
    EXPECT_EQ(second.exitStatus(), 0);

    ASSERT_TRUE(running.wait(30s));
    // The running instance took the link: its login screen made way for the player's error
    // overlay (the link names no server).
    EXPECT_GT(reddishPixelsInTheMiddle(QImage(shot)), 100);
}

} // namespace
