/*
 * Exercises the display tree: lookup by name, ownership, removal during events, coordinates and
 * clip frames. Each test builds a small tree with addNew, whose returned pointer is only borrowed
 * because the parent owns the child. Results are read from pointers, bounds and hit tests rather
 * than from pixels. WeakRef shows whether an object is still alive after it leaves the tree.
 */
#include "display/Clip.h"
#include "display/PointerEvent.h"
#include "display/Shape.h"
#include "display/Stage.h"
#include "display/WeakRef.h"
#include "support/OffscreenStage.h"

#include <gtest/gtest.h>

namespace {

using namespace display;

// The drawn rectangle is what gives the shape, and the containers above it, a size and an area to
// hit.
Shape* addRect(Container& parent, const QString& name, QRectF rect)
{
    auto* shape = parent.addNew<Shape>(name);
    shape->graphics().beginFill(Qt::red);
    shape->graphics().drawRect(rect.x(), rect.y(), rect.width(), rect.height());
    return shape;
}

TEST(Tree, DottedLookupFindsNamedDescendants)
{
    Stage stage;
    auto* controller = stage.addNew<Container>("controller_mc");
    auto* play = controller->addNew<Clip>("play_mc");
    auto* icon = play->addNew<Clip>("icon_mc");
    controller->addNew<Container>("play_mc"); // a later namesake: the first one wins

    // The later play_mc has no icon_mc, so this lookup would return null if the last namesake won.
    EXPECT_EQ(stage.find("controller_mc.play_mc.icon_mc"), icon);
    EXPECT_EQ(stage.find<Clip>("controller_mc.play_mc"), play);
    EXPECT_EQ(stage.find("controller_mc.play_mc.nothing"), nullptr);
    EXPECT_EQ(stage.find("controller_mc.play_mc.icon_mc.deeper"), nullptr);
    // An empty path finds nothing, not the stage itself.
    EXPECT_EQ(stage.find(""), nullptr);
    EXPECT_EQ(stage.find<Shape>("controller_mc.play_mc"), nullptr); // wrong kind
}

TEST(Tree, ChildrenAreAddedOnTopAndOwned)
{
    Stage stage;
    auto* a = stage.addNew<Container>("a");
    auto* b = stage.addNew<Container>("b");
    EXPECT_EQ(stage.childIndex(a), 0);
    EXPECT_EQ(stage.childIndex(b), 1);
    EXPECT_EQ(b->parent(), &stage);
    EXPECT_EQ(b->stage(), &stage);

    WeakRef<Container> weakA = a;
    // From here on the pointer a dangles, and only weakA may be asked about it.
    stage.removeChild(a); // no dispatch running: gone at once
    EXPECT_FALSE(weakA);
    EXPECT_EQ(stage.numChildren(), 1);

    // Unlike removeChild, takeChild keeps the object alive, so it can still report that it has no
    // parent or stage.
    auto taken = stage.takeChild(b);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->parent(), nullptr);
    EXPECT_EQ(taken->stage(), nullptr);
}

TEST(Tree, RemovalDuringDispatchDestroysAfterwards)
{
    testsupport::OffscreenStage host({200, 200});
    auto* button = host.stage().addNew<Container>("button");
    addRect(*button, "face", {0, 0, 50, 50});
    WeakRef<Container> weak = button;
    bool aliveAfterRemove = false;
    bool parentHeard = false;
    button->addListener(PointerEvent::Click, [&](Event&) {
        host.stage().removeChild(button);
        // Removal takes effect in two steps: the parent is cleared at once, while the object lives
        // on until the dispatch is over.
        aliveAfterRemove = bool(weak) && button->parent() == nullptr;
        button->setX(5); // still valid memory until the dispatch ends
    });
    host.stage().addListener(PointerEvent::Click, [&](Event&) { parentHeard = true; });
    // The point lies on "face", so the click bubbles from there through the button to the stage.
    host.click({10, 10});
    EXPECT_TRUE(aliveAfterRemove);
    EXPECT_TRUE(parentHeard); // the bubbling path was fixed before the removal
    EXPECT_FALSE(weak);
}

TEST(Tree, SizeScaleAndCoordinates)
{
    Stage stage;
    auto* outer = stage.addNew<Container>("outer");
    outer->setPosition(100, 50);
    outer->setScale(2);
    auto* box = addRect(*outer, "box", {0, 0, 40, 10});
    box->setPosition(5, 5);

    EXPECT_DOUBLE_EQ(box->width(), 40);
    // Setting a size changes the scale: 80 / 40 gives 2 across, and 5 / 10 gives 0.5 down.
    box->setWidth(80);
    box->setHeight(5);
    EXPECT_DOUBLE_EQ(box->scaleX(), 2);
    EXPECT_DOUBLE_EQ(box->scaleY(), 0.5);
    EXPECT_DOUBLE_EQ(outer->width(), 2 * 80); // bounds start at the box, not the origin

    // Traced outwards: (10, 10) scales to (20, 5), moves by (5, 5) to (25, 10), doubles to (50,
    // 20) and lands at (150, 70).
    EXPECT_EQ(box->localToGlobal({10, 10}), QPointF(100 + 2 * (5 + 20), 50 + 2 * (5 + 5)));
    EXPECT_EQ(box->globalToLocal(box->localToGlobal({3, 4})), QPointF(3, 4));
    EXPECT_EQ(box->bounds(outer), QRectF(5, 5, 80, 5));
    // A null target means global coordinates.
    EXPECT_EQ(box->bounds(nullptr), QRectF(110, 60, 160, 10));

    // The way back in: (150, 60) less (100, 50) is (50, 10), halved (25, 5), less (5, 5) is (20,
    // 0), and divided by the box's scale (10, 0).
    stage.pointerMove({110 + 40, 60});
    EXPECT_EQ(box->pointerPosition(), QPointF(10, 0));

    // Hidden children count in the bounds; an empty object keeps its scale.
    box->setVisible(false);
    EXPECT_DOUBLE_EQ(outer->width(), 2 * 80); // bounds start at the box, not the origin
    auto* empty = outer->addNew<Container>("empty");
    // With no content there is no natural width to divide by, so the request leaves the scale at
    // 1.
    empty->setWidth(100);
    EXPECT_DOUBLE_EQ(empty->scaleX(), 1);
}

TEST(Tree, ClipFramesAreDrawnBeneathPersistentChildren)
{
    Clip clip;
    addRect(clip.addFrame(), "off", {0, 0, 10, 10});
    addRect(clip.addFrame(), "on", {0, 0, 30, 10});
    auto* named = clip.addNew<Container>("icon_mc");
    EXPECT_EQ(clip.totalFrames(), 2);
    EXPECT_DOUBLE_EQ(clip.width(), 10);
    // Frames count from 1. Only the shown frame gives the clip its width and hit area: x = 25 is
    // inside the second frame's 30 but outside the first's 10.
    clip.gotoAndStop(2);
    EXPECT_DOUBLE_EQ(clip.width(), 30);
    EXPECT_EQ(clip.find("icon_mc"), named);
    EXPECT_TRUE(clip.hitTestPoint({25, 5}));
    clip.gotoAndStop(1);
    EXPECT_FALSE(clip.hitTestPoint({25, 5}));
}

} // namespace
