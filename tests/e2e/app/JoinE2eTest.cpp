// A newcomer's whole road: the client launched with a room link joins the room server, plays
// the room's live stream and shows it; what it shows is read off its own screenshot.
#include "e2e/net/support/Nginx.h"
#include "e2e/net/support/Peer.h"

#include <QColor>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using net::e2e::Nginx;
using net::e2e::Peer;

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
        if (net::e2e::findProgram(QStringLiteral("ffmpeg")).isEmpty())
            GTEST_SKIP() << "ffmpeg is not installed";
    }

    void startServer(const QString& address, const QStringList& extra = {})
    {
        QStringList arguments {
            QStringLiteral("--room=%1:1987").arg(address), QStringLiteral("--live=%1:1937").arg(address)};
        ASSERT_TRUE(m_server.start(QStringLiteral(ZENDRA_SERVER_BINARY), arguments + extra));
        QTest::qWait(300);
    }

    void publish(const QString& liveUrl)
    {
        ASSERT_TRUE(m_publisher.start(QStringLiteral("ffmpeg"),
            {QStringLiteral("-loglevel"), QStringLiteral("error"), QStringLiteral("-re"),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("testsrc2=size=%1x%2:rate=25").arg(s_streamWidth).arg(s_streamHeight),
                QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                QStringLiteral("sine=frequency=440:sample_rate=22050"), QStringLiteral("-t"),
                QStringLiteral("60"), QStringLiteral("-c:v"), QStringLiteral("libx264"),
                QStringLiteral("-profile:v"), QStringLiteral("main"), QStringLiteral("-tune"),
                QStringLiteral("zerolatency"), QStringLiteral("-g"), QStringLiteral("25"),
                QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-ar"), QStringLiteral("22050"),
                QStringLiteral("-f"), QStringLiteral("flv"), liveUrl + QStringLiteral("meeting")}));
        QTest::qWait(1500);
    }

    // Runs the client joined by the link until it writes its screenshot after `ms`.
    QImage runClient(const QString& liveHost, const QString& link, int ms)
    {
        const QString shot = m_dir.filePath(QStringLiteral("shot.png"));
        Peer client;
        EXPECT_TRUE(client.start(QStringLiteral(ZENDRAVIEW_BINARY),
            {QStringLiteral("--liveHost=") + liveHost, QStringLiteral("--screenshot=") + shot,
                QStringLiteral("--quit-after=%1").arg(ms), link}));
        EXPECT_TRUE(client.waitForExit(ms + 30000));
        EXPECT_EQ(client.exitCode(), 0) << client.errors().toStdString();
        return QImage(shot);
    }

    QTemporaryDir m_dir;
    Peer m_server;
    Peer m_publisher;
};

TEST_F(JoinE2eTest, JoinsTheRoomAndShowsThePublishedPictureFillingTheVideoArea)
{
    const QString address = QStringLiteral("127.0.61.1");
    startServer(address);
    publish(QStringLiteral("rtmp://%1:1937/hls/").arg(address));

    const QImage shot = runClient(
        address, QStringLiteral("zendraview://mediaServer=%1:1987&userName=ann").arg(address), 8000);
    ASSERT_EQ(shot.size(), QSize(s_width, s_height));
    EXPECT_EQ(barsShownAt(shot, 0.25), 6) << "the picture fills the video area";
    EXPECT_GE(barsShownAt(shot, 0.96), 5) << "the controller has faded out";

    m_server.stop();
    const QString log = QString::fromUtf8(m_server.errors());
    EXPECT_TRUE(log.contains(QRegularExpression(QStringLiteral("joined room meeting as User-\\d{6,7}\\b"))))
        << log.toStdString();
    EXPECT_FALSE(log.contains(QStringLiteral("as ann")));
}

TEST_F(JoinE2eTest, PlaysThroughNginxAsTheLiveServer)
{
    if (const QString missing = Nginx::missing(); !missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const QString roomAddress = QStringLiteral("127.0.61.2");
    const QString liveAddress = QStringLiteral("127.0.61.3");
    startServer(roomAddress);
    Nginx nginx;
    ASSERT_TRUE(nginx.start(liveAddress, Nginx::Config::Default));
    publish(nginx.url());

    const QImage shot =
        runClient(liveAddress, QStringLiteral("zendraview://mediaServer=%1:1987").arg(roomAddress), 8000);
    EXPECT_EQ(barsShownAt(shot, 0.25), 6);
}

TEST_F(JoinE2eTest, AStreamNobodyPublishesShowsTheErrorOverlay)
{
    const QString address = QStringLiteral("127.0.61.4");
    startServer(address, {QStringLiteral("--not-found")});

    const QImage shot =
        runClient(address, QStringLiteral("zendraview://mediaServer=%1:1987").arg(address), 2500);
    EXPECT_EQ(barsShownAt(shot, 0.25), 0);
    EXPECT_GT(reddishPixelsInTheMiddle(shot), 100);
}

TEST_F(JoinE2eTest, ALaunchWhileTheAppRunsIsHandedToTheRunningInstance)
{
    // A runtime folder of this test's own, so no other client here takes the hand-over.
    QTemporaryDir runtime;
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const QString shot = m_dir.filePath(QStringLiteral("running.png"));
    Peer running;
    ASSERT_TRUE(running.start(QStringLiteral(ZENDRAVIEW_BINARY),
        {QStringLiteral("--screenshot=") + shot, QStringLiteral("--quit-after=5000")}));
    QTest::qWait(2000);

    Peer second;
    ASSERT_TRUE(second.start(QStringLiteral(ZENDRAVIEW_BINARY), {QStringLiteral("zendraview://")}));
    ASSERT_TRUE(second.waitForExit(10000));
    EXPECT_EQ(second.exitCode(), 0);

    ASSERT_TRUE(running.waitForExit(30000));
    // The running instance took the link: its login screen made way for the player's error
    // overlay (the link names no server).
    EXPECT_GT(reddishPixelsInTheMiddle(QImage(shot)), 100);
}

} // namespace
