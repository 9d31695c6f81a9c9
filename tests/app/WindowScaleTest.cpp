// The client's window shows the whole stage at any window size: scaled to fit with its aspect kept,
// centred between black bars, and the pointer mapped back onto the stage; a handed-over link brings
// it forward.
#include "BringForward.h"
#include "display/PointerEvent.h"
#include "display/Shape.h"
#include "display/WindowHost.h"

#include <QImage>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace display;

class WindowScaleTest : public testing::Test {
protected:
    WindowScaleTest()
    {
        host.setScaleMode(ScaleMode::ShowAll);
        host.stage().setBackgroundColor(Qt::red);
        // A blue mark in the stage's top-left corner shows where the stage's origin lands.
        mark = host.stage().addNew<Shape>("mark");
        mark->graphics().beginFill(Qt::blue);
        mark->graphics().drawRect(0, 0, 64, 36);
        host.show();
    }

    QImage shownAt(QSize size)
    {
        host.resize(size);
        const auto frames = host.stage().frameCount();
        EXPECT_TRUE(QTest::qWaitFor([&] { return host.stage().frameCount() >= frames + 2; }, 5000));
        return host.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    WindowHost host {QSize(640, 360)};
    Shape* mark = nullptr;
};

TEST_F(WindowScaleTest, TheWholeStageFitsEveryWindowLetterboxed)
{
    struct Case {
        QSize window;
        QRect stage; // where the stage lands in the window
    };
    const Case cases[] = {
        {{640, 360}, {0, 0, 640, 360}}, {{1920, 1080}, {0, 0, 1920, 1080}},
        {{320, 360}, {0, 90, 320, 180}}, // narrow: bars above and below
        {{1280, 360}, {320, 0, 640, 360}}, // wide: bars left and right
    };
    for (const Case& c : cases) {
        const QImage shot = shownAt(c.window);
        ASSERT_EQ(shot.size(), c.window);
        const QRect& s = c.stage;
        const auto at = [&](int x, int y) { return QColor(shot.pixel(x, y)); };
        const std::string where = std::to_string(c.window.width()) + "x" + std::to_string(c.window.height());
        EXPECT_EQ(host.stage().size(), QSize(640, 360)) << where;
        // The mark covers the stage's top-left tenth, the rest is the stage's background.
        EXPECT_EQ(at(s.x() + s.width() / 20, s.y() + s.height() / 20), QColor(Qt::blue)) << where;
        EXPECT_EQ(at(s.x() + s.width() / 2, s.y() + s.height() / 2), QColor(Qt::red)) << where;
        EXPECT_EQ(at(s.right() - 1, s.bottom() - 1), QColor(Qt::red)) << where;
        if (s.x() > 0) {
            EXPECT_EQ(at(s.x() / 2, c.window.height() / 2), QColor(Qt::black)) << where;
            EXPECT_EQ(at(c.window.width() - s.x() / 2, c.window.height() / 2), QColor(Qt::black)) << where;
        }
        if (s.y() > 0) {
            EXPECT_EQ(at(c.window.width() / 2, s.y() / 2), QColor(Qt::black)) << where;
            EXPECT_EQ(at(c.window.width() / 2, c.window.height() - s.y() / 2), QColor(Qt::black)) << where;
        }
    }
}

TEST_F(WindowScaleTest, PointerInputIsMappedBackOntoTheStage)
{
    QList<QPointF> presses;
    host.stage().addListener(
        PointerEvent::Down, [&](Event& e) { presses << static_cast<PointerEvent&>(e).stagePosition(); });
    shownAt({1280, 360}); // stage at x 320, scale 1
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(330, 10));
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(330, 10));
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(10, 10)); // on the bar: left of the stage
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(10, 10));
    shownAt({1280, 720}); // scale 2
    QTest::mousePress(&host, Qt::LeftButton, {}, QPoint(100, 50));
    QTest::mouseRelease(&host, Qt::LeftButton, {}, QPoint(100, 50));
    EXPECT_EQ(presses, QList<QPointF>({QPointF(10, 10), QPointF(-310, 10), QPointF(50, 25)}));
}

TEST_F(WindowScaleTest, WhatChangesIsRepaintedWhereTheScaledStageShowsIt)
{
    shownAt({1280, 720});
    mark->setPosition(320, 180); // the stage's centre: the window's centre at scale 2
    const auto frames = host.stage().frameCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return host.stage().frameCount() >= frames + 2; }, 5000));
    const QImage shot = host.grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(640 + 60, 360 + 30)), QColor(Qt::blue));
    EXPECT_EQ(QColor(shot.pixel(20, 20)), QColor(Qt::red));
}

TEST_F(WindowScaleTest, NativeFieldsFollowTheScaledStage)
{
    shownAt({640, 360}); // scale 1: the field starts where its owner puts it
    QLineEdit field(&host); // as a text input puts its editor: in stage coordinates, every frame
    QFont font = field.font();
    font.setPixelSize(14);
    field.setFont(font);
    field.setGeometry(100, 50, 200, 30);
    field.show();
    auto nextFrame = [this] {
        const auto frames = host.stage().frameCount();
        return QTest::qWaitFor([&] { return host.stage().frameCount() > frames; }, 5000);
    };
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(field.geometry(), QRect(100, 50, 200, 30));
    shownAt({1280, 720}); // scale 2, while the owner keeps its stage rectangle
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(field.geometry(), QRect(200, 100, 400, 60));
    EXPECT_EQ(field.font().pixelSize(), 28);
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(field.geometry(), QRect(200, 100, 400, 60)) << "placed once, not mapped again";
    EXPECT_EQ(field.font().pixelSize(), 28);
    field.setGeometry(100, 50, 200, 30); // its owner's next frame
    host.resize(1280, 360); // scale 1, 320 from the left
    ASSERT_TRUE(nextFrame());
    EXPECT_EQ(field.geometry(), QRect(420, 50, 200, 30));
    EXPECT_EQ(field.font().pixelSize(), 14) << "the owner's own size again";
}

TEST(BringForward, AMinimisedWindowComesBackActiveAndKeepsFullScreen)
{
    QWidget window;
    window.showMinimized();
    bringForward(window);
    EXPECT_FALSE(window.windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(window.isVisible());

    window.showFullScreen();
    bringForward(window);
    EXPECT_TRUE(window.windowState() & Qt::WindowFullScreen);
}

} // namespace
