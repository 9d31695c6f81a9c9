/*
 * Moves a stage's two clocks by hand and checks who is told and when: the frame clock sends
 * EnterFrame and turns clips, the millisecond clock fires timers. Advancing is synchronous, so a
 * test can read its counters or log as soon as advanceFrames or advanceMs returns. The later tests
 * are about lifetime: an object removed from its parent by its own timer, and a timer and a stage
 * destroyed in either order.
 */
#include "display/Clip.h"
#include "display/Stage.h"
#include "display/TextLine.h"
#include "display/Timer.h"
#include "display/WeakRef.h"
#include "support/OffscreenStage.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using namespace display;

TEST(FrameClock, EnterFrameReachesListenersInTheTreeOnly)
{
    testsupport::OffscreenStage host;
    Stage& stage = host.stage();
    auto* child = stage.addNew<Container>("child");
    // Never added to the stage, so its counter has to stay at 0 although it has a listener for the
    // same event.
    Container offStage;
    int onStage = 0, onChild = 0, onOff = 0;
    stage.addListener(Event::EnterFrame, [&](Event&) { ++onStage; });
    child->addListener(Event::EnterFrame, [&](Event&) { ++onChild; });
    offStage.addListener(Event::EnterFrame, [&](Event&) { ++onOff; });

    host.advanceFrames(3);
    EXPECT_EQ(onStage, 3);
    EXPECT_EQ(onChild, 3);
    EXPECT_EQ(onOff, 0);
    EXPECT_EQ(stage.frameCount(), 3);

    // The stage's listeners run first; the child they remove gets no tick, then or later.
    stage.addListener(Event::EnterFrame, [&](Event&) { stage.removeChild(stage.child("child")); });
    // onStage ends at 3 + 2 = 5. onChild keeps its 3, because the removal comes in the first of
    // these ticks, before the child's turn.
    host.advanceFrames(2);
    EXPECT_EQ(onChild, 3);
    EXPECT_EQ(onStage, 5);
}

TEST(FrameClock, PlayingClipsAdvanceOneFramePerTickAndWrap)
{
    testsupport::OffscreenStage host;
    auto* spinner = host.stage().addNew<Clip>("spinner_mc");
    for (int i = 0; i < 3; ++i)
        spinner->addFrame();
    // A playing clip without a stage: play() alone does not turn it, since the ticks come from the
    // stage.
    Clip loose;
    loose.addFrame();
    loose.addFrame();
    loose.play();

    spinner->play();
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        host.advanceFrames(1);
        seen.push_back(spinner->currentFrame());
    }
    // play() itself does not move the clip. From frame 1 the ticks give 2 and 3, then wrap to 1
    // and go on to 2.
    EXPECT_EQ(seen, std::vector<int>({2, 3, 1, 2}));
    EXPECT_EQ(loose.currentFrame(), 1); // off stage

    spinner->gotoAndStop(3);
    host.advanceFrames(2);
    EXPECT_EQ(spinner->currentFrame(), 3);
    // Frames count from 1. A number past the end leaves the clip on its last frame, 3, and 0 puts
    // it on frame 1.
    spinner->gotoAndStop(9);
    EXPECT_EQ(spinner->currentFrame(), 3);
    spinner->gotoAndStop(0);
    EXPECT_EQ(spinner->currentFrame(), 1);
}

TEST(MsClock, RepeatingTimersTickAtTheirDueTimes)
{
    testsupport::OffscreenStage host;
    Stage& stage = host.stage();
    Timer fast(stage, 30);
    Timer slow(stage, 50, 2);
    QStringList log;
    fast.addListener(Event::TimerTick, [&](Event&) { log << QString("fast@%1").arg(stage.now()); });
    slow.addListener(Event::TimerTick, [&](Event&) { log << QString("slow@%1").arg(stage.now()); });
    fast.start();
    host.advanceMs(10);
    slow.start(); // due at 60, 110
    // One call runs the clock from 10 to 120, yet each listener reads its own due time from now(),
    // so the clock has to stop at each due time on the way. At 60 both timers are due and fast
    // comes first.
    host.advanceMs(110);
    EXPECT_EQ(log, QStringList({"fast@30", "fast@60", "slow@60", "fast@90", "slow@110", "fast@120"}));
    EXPECT_EQ(stage.now(), 120);
    // The count of 2 given to slow is used up at 110, and the timer ends by itself.
    EXPECT_FALSE(slow.isRunning());
    EXPECT_EQ(slow.currentCount(), 2);

    // Stopped inside its own tick: no further ticks.
    log.clear();
    // The logging listener was attached earlier and runs first, so the tick at 150 is still logged
    // before this one stops the timer.
    fast.addListener(Event::TimerTick, [&](Event&) { fast.stop(); });
    host.advanceMs(1000);
    EXPECT_EQ(log, QStringList({"fast@150"}));
    host.advanceFrames(5); // frames do not move the ms clock
    EXPECT_EQ(stage.now(), 1120);
}

// A flying line owns its timer; its tick moves it and, once off screen, removes it from its parent,
// which ends the timer too.
class FlyingLine : public TextLine {
public:
    FlyingLine(Stage& stage, int step)
        : m_timer(stage, 10)
        , m_step(step)
    {
        m_timer.addEventListener(Event::TimerTick, this, &FlyingLine::onTick);
        // The timer runs before the line has a parent. That works because ticks come only when the
        // clock is advanced, and by then the line must be on the stage for onTick to remove it.
        m_timer.start();
    }
    void onTick(Event&)
    {
        setX(x() - m_step);
        if (x() < -20) {
            m_timer.stop();
            // Has to be the last statement: the parent owns the line, so removal can destroy it
            // together with m_timer, whose tick is still being delivered.
            parent()->removeChild(this);
        }
    }

private:
    Timer m_timer;
    int m_step;
};

TEST(MsClock, ObjectOwningItsTimerMayRemoveItselfOnATick)
{
    testsupport::OffscreenStage host;
    auto* line = host.stage().addChild(std::make_unique<FlyingLine>(host.stage(), 4));
    line->setText("hello");
    line->setX(20);
    WeakRef<FlyingLine> weak = line;
    host.advanceMs(90); // x: 16, 12, ... -16 after 9 ticks
    ASSERT_TRUE(weak);
    EXPECT_DOUBLE_EQ(line->x(), -16);
    // The tenth tick gives x = -20, which is not below the limit. The eleventh, at 110 ms, gives
    // -24 and removes the line.
    host.advanceMs(100);
    EXPECT_FALSE(weak);
}

TEST(MsClock, TimerAndStageMayDieInEitherOrder)
{
    auto stage = std::make_unique<Stage>();
    auto first = std::make_unique<Timer>(*stage, 10);
    first->start();
    // Destroyed while running: the stage must have let go of it before the clock passes its due
    // time at 10.
    first.reset();
    stage->advanceMs(50);
    Timer survivor(*stage, 10);
    survivor.start();
    stage.reset();
    // With the stage gone, start and stop must not reach for it. There is no value to check;
    // getting through both calls is the test.
    survivor.start();
    survivor.stop();
}

} // namespace
