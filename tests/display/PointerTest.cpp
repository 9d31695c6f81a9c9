#include "display/Button.h"
#include "display/KeyEvent.h"
#include "display/PointerEvent.h"
#include "display/Shape.h"
#include "display/Stage.h"
#include "support/OffscreenStage.h"

#include <gtest/gtest.h>

namespace {

using namespace display;
using testsupport::EventLog;
using testsupport::OffscreenStage;

Shape* addRect(Container& parent, const QString& name, QRectF rect)
{
    auto* shape = parent.addNew<Shape>(name);
    shape->graphics().beginFill(Qt::gray);
    shape->graphics().drawRect(rect.x(), rect.y(), rect.width(), rect.height());
    return shape;
}

template<class T = Container> T* addBox(Container& parent, const QString& name, QPointF at, QRectF rect)
{
    auto* box = parent.addNew<T>(name);
    box->setPosition(at.x(), at.y());
    addRect(*box, name + "_face", rect);
    return box;
}

// A stage with one of each pointer rule:
//   back     covers the stage
//   panel    (100,100) 100×50, with inner at (10,10) 20×20
//   overlay  over panel's corner, takes no input at all
//   group    (250,100), mouseChildren off: its child g1 is hit for it
//   disabled (250,200), mouseEnabled off: its own drawing passes the pointer, its child sub takes it
//   btn      (50,200), a hand button drawn 40×20, reacting over hitArea_mc (-10,-10) 60×40
//   round    (150,250), a hand button without hit area: only its circle counts
//   hidden   invisible over the top-left corner
class PointerTest : public ::testing::Test {
protected:
    PointerTest()
    {
        Stage& s = host.stage();
        back = addBox(s, "back", {0, 0}, {0, 0, 400, 300});
        panel = addBox(s, "panel", {100, 100}, {0, 0, 100, 50});
        inner = addBox(*panel, "inner", {10, 10}, {0, 0, 20, 20});
        auto* overlay = addBox(s, "overlay", {100, 100}, {0, 0, 50, 50});
        overlay->setMouseEnabled(false);
        overlay->setMouseChildren(false);
        auto* group = addBox(s, "group", {250, 100}, {0, 0, 10, 10});
        group->setMouseChildren(false);
        addBox(*group, "g1", {20, 0}, {0, 0, 30, 30});
        auto* disabled = addBox(s, "disabled", {250, 200}, {0, 0, 30, 30});
        disabled->setMouseEnabled(false);
        addBox(*disabled, "sub", {40, 0}, {0, 0, 30, 30});
        btn = addBox<Button>(s, "btn", {50, 200}, {0, 0, 40, 20});
        addRect(*btn, Container::HitAreaChildName, {-10, -10, 60, 40});
        auto* round = s.addNew<Button>("round");
        round->setPosition(150, 250);
        round->addNew<Shape>("dot")->graphics().beginFill(Qt::blue);
        static_cast<Shape*>(round->child("dot"))->graphics().drawCircle(0, 0, 10);
        auto* hidden = addBox(s, "hidden", {0, 0}, {0, 0, 50, 50});
        hidden->setVisible(false);
    }

    QString targetName(QPointF at) { return host.stage().targetAt(at)->name(); }

    OffscreenStage host {{400, 300}};
    Container* back;
    Container* panel;
    Container* inner;
    Button* btn;
};

TEST_F(PointerTest, TargetIsTheDeepestObjectThatTakesInput)
{
    const struct {
        QPointF at;
        const char* target;
    } cases[] = {
        {{10, 10}, "back"}, // under the hidden box
        {{180, 140}, "panel"}, {{115, 115}, "inner"}, // beneath the overlay, which lets it through
        {{275, 105}, "group"}, // on g1, which cannot be a target
        {{255, 205}, "back"}, // on disabled's own drawing
        {{295, 205}, "sub"}, {{60, 205}, "btn"}, {{45, 195}, "btn"}, // in the hit area beyond the drawing
        {{150, 250}, "round"}, {{159, 259}, "back"}, // in round's bounds but outside its circle
        {{500, 10}, "stage"}, // outside the stage
    };
    for (const auto& c : cases)
        EXPECT_EQ(targetName(c.at), c.target) << c.at.x() << "," << c.at.y();
}

TEST_F(PointerTest, ObjectsScaledToNothingAreNeverHit)
{
    // A bar scaled to no width (an empty progress bar) covers nothing, in a container or alone.
    for (const bool asHitArea : {false, true}) {
        SCOPED_TRACE(asHitArea ? "hit area" : "child");
        auto* bar = addBox(host.stage(), "bar", {300, 250}, {0, 0, 50, 20});
        if (asHitArea) {
            auto* area = bar->child("bar_face");
            bar->setHitArea(area);
            area->setScaleX(0);
        } else {
            bar->setScaleX(0);
        }
        for (const QPointF at : {QPointF(20, 10), QPointF(300, 255), QPointF(320, 255)})
            EXPECT_EQ(targetName(at), "back") << at.x() << "," << at.y();
        EXPECT_FALSE(bar->hitTestPoint({20, 10}));
        host.stage().removeChild(bar);
    }
}

TEST_F(PointerTest, EventsBubbleFromTargetToStage)
{
    EventLog log;
    for (DisplayObject* o : std::initializer_list<DisplayObject*> {&host.stage(), back, panel, inner})
        log.listen(*o, PointerEvent::Down);
    host.pointerPress({115, 115});
    EXPECT_EQ(log.joined(), "mouseDown@inner mouseDown@panel mouseDown@stage");

    log.clear();
    inner->addListener(PointerEvent::Down, [](Event& e) { e.stopPropagation(); });
    host.pointerPress({115, 115});
    EXPECT_EQ(log.joined(), "mouseDown@inner");
}

TEST_F(PointerTest, ClickNeedsPressAndReleaseOnTheSameTarget)
{
    EventLog log;
    log.listen(*panel, PointerEvent::Click);
    log.listen(*inner, PointerEvent::Click);
    log.listen(host.stage(), PointerEvent::Up);

    host.pointerPress({115, 115});
    host.pointerRelease({180, 140}); // released on panel: no click
    EXPECT_EQ(log.joined(), "mouseUp@stage");

    log.clear();
    host.click({115, 115});
    EXPECT_EQ(log.joined(), "mouseUp@stage click@inner click@panel");

    // A release outside the window still reaches the stage's listeners, and clicks nothing.
    log.clear();
    host.pointerPress({115, 115});
    EXPECT_TRUE(host.stage().isPrimaryButtonDown());
    host.pointerRelease({-40, 900});
    EXPECT_EQ(log.joined(), "mouseUp@stage");
    EXPECT_FALSE(host.stage().isPrimaryButtonDown());
}

TEST_F(PointerTest, RollOverAndOutFollowTheChain)
{
    EventLog log;
    for (DisplayObject* o : std::initializer_list<DisplayObject*> {back, panel, inner}) {
        log.listen(*o, PointerEvent::RollOver);
        log.listen(*o, PointerEvent::RollOut);
    }
    host.pointerMove({10, 10});
    host.pointerMove({115, 115});
    host.pointerMove({118, 118}); // same target: nothing
    host.pointerMove({180, 140});
    EXPECT_EQ(log.entries(),
        QStringList({"rollOver@back", "rollOut@back", "rollOver@panel", "rollOver@inner", "rollOut@inner"}));
    log.clear();
    host.stage().pointerLeave();
    EXPECT_EQ(log.joined(), "rollOut@panel");
}

TEST_F(PointerTest, HandPointerOverHandButtonsAndHiddenPointer)
{
    host.pointerMove({45, 195});
    EXPECT_EQ(host.cursorShape(), Qt::PointingHandCursor);
    host.pointerMove({180, 140});
    EXPECT_EQ(host.cursorShape(), Qt::ArrowCursor);
    host.stage().setPointerVisible(false);
    EXPECT_EQ(host.cursorShape(), Qt::BlankCursor);
}

TEST_F(PointerTest, HandButtonClicksComeFromTheButtonNotItsChildren)
{
    EventLog log;
    log.listen(*btn, PointerEvent::Click);
    log.listen(*btn->child("btn_face"), PointerEvent::Click);
    host.click({45, 195});
    host.click({60, 205});
    EXPECT_EQ(log.joined(), "click@btn click@btn");
    EXPECT_FALSE(btn->child(Container::HitAreaChildName)->isVisible());
}

TEST_F(PointerTest, KeysGoToTheFocusAndBubble)
{
    EventLog log;
    log.listen(*inner, KeyEvent::Down);
    log.listen(host.stage(), KeyEvent::Down);
    int code = 0;
    host.stage().addListener(KeyEvent::Down, [&](Event& e) { code = static_cast<KeyEvent&>(e).keyCode(); });

    host.keyDown(KeyEvent::keyCodeFromQt(Qt::Key_Return));
    EXPECT_EQ(code, 13);
    host.stage().setFocus(inner);
    host.keyDown(KeyEvent::keyCodeFromQt(Qt::Key_Back));
    EXPECT_EQ(code, KeyEvent::Back);
    EXPECT_EQ(log.joined(), "keyDown@stage keyDown@inner keyDown@stage");
}

} // namespace
