#include "LaunchRelay.h"

#include <QFile>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class LaunchRelayTest : public testing::Test {
protected:
    QTemporaryDir m_dir;
    QString m_name = m_dir.filePath(QStringLiteral("relay.sock"));
};

TEST_F(LaunchRelayTest, HandsLaunchesToTheRunningInstance)
{
    LaunchRelay running(m_name);
    ASSERT_TRUE(running.listen());
    QSignalSpy launched(&running, &LaunchRelay::launched);

    ASSERT_TRUE(LaunchRelay::handOver(m_name, {QStringLiteral("zendraview://mediaServer=h:1")}));
    ASSERT_TRUE(LaunchRelay::handOver(m_name, {}));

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
        EXPECT_FALSE(second.listen());
        QSignalSpy launched(&running, &LaunchRelay::launched);
        ASSERT_TRUE(LaunchRelay::handOver(m_name, {QStringLiteral("still here")}));
        EXPECT_TRUE(launched.wait(2000));
    }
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

TEST_F(LaunchRelayTest, OversizedMessageIsRefusedAndTheRelayKeepsWorking)
{
    LaunchRelay running(m_name);
    ASSERT_TRUE(running.listen());
    QSignalSpy launched(&running, &LaunchRelay::launched);

    QLocalSocket rogue;
    rogue.connectToServer(m_name);
    ASSERT_TRUE(rogue.waitForConnected(1000));
    rogue.write(QByteArray("\x7f\xff\xff\xff", 4) + QByteArray(100, 'x'));
    rogue.waitForBytesWritten(1000);

    ASSERT_TRUE(LaunchRelay::handOver(m_name, {QStringLiteral("ok")}));
    ASSERT_TRUE(launched.wait(2000));
    EXPECT_EQ(launched.size(), 1);
    EXPECT_EQ(launched[0][0].toStringList(), QStringList {QStringLiteral("ok")});
}

} // namespace
