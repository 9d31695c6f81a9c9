/*
 * Runs the display code under Qt's real event loop: a window that drives its stage's clocks and
 * passes on input, a trace written to a file while a window runs, and a screenshot that ends the
 * application's loop. Time is real here, so the tests wait with a limit and compare with lower
 * bounds or tolerances instead of exact counts.
 */
#include "display/FrameTrace.h"
#include "display/KeyEvent.h"
#include "display/PointerEvent.h"
#include "display/Screenshot.h"
#include "display/Shape.h"
#include "display/WindowHost.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace display;

TEST(WindowHost, RunsTheClocksAndFeedsInputWithTheReleaseOutside)
{
    WindowHost host({320, 200});
    Stage& stage = host.stage();
    QStringList log;
    stage.addListener(PointerEvent::Down, [&](Event&) { log << "down"; });
    stage.addListener(PointerEvent::Up,
        [&](Event& e) { log << QString("up@%1").arg(static_cast<PointerEvent&>(e).stagePosition().x()); });
    stage.addListener(
        KeyEvent::Down, [&](Event& e) { log << QString::number(static_cast<KeyEvent&>(e).keyCode()); });
    host.show();

    // qWaitFor keeps the event loop turning, which the host needs to run its clocks. It returns as
    // soon as the third frame is counted.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stage.frameCount() >= 3; }, 2000));
    EXPECT_GE(stage.now(), 20);

    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(-30, 10)); // outside the window
    QTest::keyClick(&host, Qt::Key_Return);
    // The release keeps its negative x, not clipped to the window edge, and Return arrives as key
    // code 13 instead of Qt's own value.
    EXPECT_EQ(log, QStringList({"down", "up@-30", "13"}));

    // No event loop runs before the check, so the stage must have its new size by the time resize
    // returns.
    host.resize(400, 300);
    EXPECT_EQ(stage.size(), QSize(400, 300));
}

// A line at once and one a second: the time, the frames run and the paints, both counting up while a
// clip turns; a file that cannot be written is refused.
TEST(FrameTrace, WritesTheFramesAndPaintsOnceASecond)
{
    QTemporaryDir dir;
    WindowHost host({64, 48});
    auto* turning = host.stage().addNew<Shape>("turning");
    turning->graphics().beginFill(Qt::red);
    turning->graphics().drawRect(0, 0, 10, 10);
    // Moves the shape on each frame so that there is something new to paint; on a still stage the
    // paint count might not rise.
    host.stage().addListener(Event::EnterFrame, [&](Event&) { turning->setX(turning->x() + 1); });
    host.show();
    const QString path = dir.filePath("frames.txt");
    FrameTrace trace;
    ASSERT_TRUE(trace.start(path, host));
    // Opens the file afresh on each call while the trace is still running, so a line counts only
    // once it has really reached the file.
    const auto lines = [&] {
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return lines().size() >= 2; }, 3000));
    const QStringList first = lines()[0].split(' '), second = lines()[1].split(' ');
    ASSERT_EQ(first.size(), 3);
    ASSERT_EQ(second.size(), 3);
    // The first field is in milliseconds: two lines may lie 700 to 1300 apart, which leaves room
    // for a busy machine.
    EXPECT_NEAR(second[0].toLongLong() - first[0].toLongLong(), 1000, 300);
    EXPECT_GT(second[1].toLongLong(), first[1].toLongLong());
    EXPECT_GT(second[2].toLongLong(), first[2].toLongLong());

    // The folder "missing" does not exist, so the file cannot be created and start has to return
    // false.
    FrameTrace refused;
    EXPECT_FALSE(refused.start(dir.filePath("missing/frames.txt"), host));
}

TEST(Screenshot, WritesTheStageAndQuitsTheLoop)
{
    QTemporaryDir dir;
    Stage stage({64, 48});
    stage.setBackgroundColor(Qt::blue);
    auto* mark = stage.addNew<Shape>("mark");
    mark->graphics().beginFill(Qt::red);
    mark->graphics().drawRect(0, 0, 10, 10);
    const QString path = dir.filePath("shot.png");

    // Only arranges the shot and returns; the 30 ms pass inside the loop started below. If the
    // quit never came, exec would not return.
    screenshotAndQuitAfter(stage, path, 30);
    EXPECT_EQ(QCoreApplication::exec(), 0); // the application's loop, as in the client

    const QImage shot(path);
    ASSERT_EQ(shot.size(), QSize(64, 48));
    // (5, 5) lies in the red 10×10 square, (40, 40) on the blue background. Both values are opaque
    // ARGB.
    EXPECT_EQ(shot.pixel(5, 5), 0xffff0000);
    EXPECT_EQ(shot.pixel(40, 40), 0xff0000ff);
}

} // namespace
