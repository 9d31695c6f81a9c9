/*
 * Runs a listening relay and the sending side in one process, joined by a socket in a temporary
 * folder, and watches the launched signal. The tests cover delivery, who may own the socket, and
 * input that does not follow the message format. Signals arrive through the event loop, so a test
 * has to wait on its spy before it reads the arguments.
 */
#include "LaunchRelay.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

class LaunchRelayTest : public testing::Test {
protected:
    // Declared before m_name, whose initialiser uses it; each test gets a fresh folder and so a
    // free socket path.
    QTemporaryDir m_dir;
    QString m_name = m_dir.filePath(QStringLiteral("relay.sock"));
};

TEST_F(LaunchRelayTest, HandsLaunchesToTheRunningInstance)
{
    LaunchRelay running(m_name);
    ASSERT_TRUE(running.listen());
    QSignalSpy launched(&running, &LaunchRelay::launched);

    ASSERT_TRUE(LaunchRelay::handOver(m_name, {QStringLiteral("zendraview://mediaServer=h:1")}));
    // A launch without arguments is a message too and must arrive as an empty list.
    ASSERT_TRUE(LaunchRelay::handOver(m_name, {}));

    // The wait reports only signals that come while it runs, so the size check covers a launch
    // that has already arrived.
    ASSERT_TRUE(launched.wait(2000) || launched.size() > 0);
    while (launched.size() < 2)
        ASSERT_TRUE(launched.wait(2000));
    EXPECT_EQ(launched[0][0].toStringList(), QStringList {QStringLiteral("zendraview://mediaServer=h:1")});
    EXPECT_TRUE(launched[1][0].toStringList().isEmpty());
}

TEST_F(LaunchRelayTest, ASecondInstanceDoesNotTakeOverALiveOneButTakesOverAStaleSocket)
{
    {
        LaunchRelay running(m_name);
        ASSERT_TRUE(running.listen());
        LaunchRelay second(m_name);
        // The refused attempt must also leave the first relay reachable, which the hand-over below
        // shows.
        EXPECT_FALSE(second.listen());
        QSignalSpy launched(&running, &LaunchRelay::launched);
        ASSERT_TRUE(LaunchRelay::handOver(m_name, {QStringLiteral("still here")}));
        EXPECT_TRUE(launched.wait(2000));
    }
    // A plain file at the socket's path stands for what a dead instance leaves behind; nobody
    // answers there, so listening must succeed.
    QFile stale(m_name);
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    LaunchRelay next(m_name);
    EXPECT_TRUE(next.listen());
}

TEST_F(LaunchRelayTest, WithoutARunningInstanceNothingIsHandedOver)
{
    EXPECT_FALSE(LaunchRelay::handOver(m_name, {QStringLiteral("x")}));
}

TEST_F(LaunchRelayTest, ASocketOfAnotherUserIsNotGivenTheLaunch)
{
    if (::getuid() != 0)
        GTEST_SKIP() << "handing the socket to another user needs root";
    LaunchRelay stranger(m_name);
    ASSERT_TRUE(stranger.listen());
    QSignalSpy launched(&stranger, &LaunchRelay::launched);
    // Only the socket file changes its owner; the relay goes on listening, so the refusal must
    // come from the sending side's look at the owner.
    ASSERT_EQ(::chown(QFile::encodeName(m_name).constData(), 65534, 65534), 0);

    EXPECT_FALSE(LaunchRelay::handOver(m_name, {QStringLiteral("zendraview://password=secret")}));
    EXPECT_FALSE(launched.wait(200));
}

TEST_F(LaunchRelayTest, MalformedMessagesAreRefusedAndTheRelayKeepsWorking)
{
    LaunchRelay running(m_name);
    ASSERT_TRUE(running.listen());
    QSignalSpy launched(&running, &LaunchRelay::launched);

    // Each message starts with a four-byte length, high byte first. The explicit sizes are needed
    // because the data holds zero bytes. In the last one the frame is complete with 10 bytes, but
    // its text claims 8 bytes and only 2 follow.
    const QByteArray rogues[] = {
        // A frame far larger than any launch.
        QByteArray("\x7f\xff\xff\xff", 4) + QByteArray(100, 'x'),
        // A small frame whose list claims two billion arguments.
        QByteArray("\x00\x00\x00\x04\x7f\xff\xff\xff", 8),
        // A list of one text that is cut short.
        QByteArray("\x00\x00\x00\x0a\x00\x00\x00\x01\x00\x00\x00\x08\x00\x41", 14),
    };
    // The array keeps the bad connections from being destroyed while the good launch is sent.
    QLocalSocket sockets[std::size(rogues)];
    for (size_t i = 0; i < std::size(rogues); ++i) {
        sockets[i].connectToServer(m_name);
        ASSERT_TRUE(sockets[i].waitForConnected(1000));
        sockets[i].write(rogues[i]);
        sockets[i].waitForBytesWritten(1000);
    }

    ASSERT_TRUE(LaunchRelay::handOver(m_name, {QStringLiteral("ok")}));
    ASSERT_TRUE(launched.wait(2000));
    // Exactly one signal shows that none of the bad messages came through as a launch.
    EXPECT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0][0].toStringList(), QStringList {QStringLiteral("ok")});
}

} // namespace
