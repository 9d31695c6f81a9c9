/*
 * Checks that painting only the changed areas over a kept picture gives the same pixels as
 * painting the whole stage afresh. A small window struct holds the kept image, takes the region of
 * changes from the stage and renders just that region; the tests then compare the image with a
 * full render after random edits. Taking the changes also clears them, so a region that is taken
 * must be painted, or the kept picture goes stale. Further tests count paint calls, measure the
 * changed regions and watch the paint events of a real window.
 */
#include "display/Bitmap.h"
#include "display/Clip.h"
#include "display/PixelImage.h"
#include "display/Shape.h"
#include "display/Stage.h"
#include "display/Stroke.h"
#include "display/TextLine.h"
#include "display/WindowHost.h"

#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace display;

// The returned pointer does not own the box: the parent does, so it is usable only while the box
// stays in the tree.
Shape* addBox(Container& parent, const QString& name, QColor color, QRectF rect)
{
    auto* box = parent.addNew<Shape>(name);
    box->graphics().lineStyle(3, Qt::black);
    box->graphics().beginFill(color);
    box->graphics().drawRoundRect(rect.x(), rect.y(), rect.width(), rect.height(), 8, 8);
    return box;
}

// A stage with a bit of everything the client shows: a picture, a drawing layer, shapes in nested
// containers, glowing text, a tinted container and a turning clip.
struct Scene {
    Scene()
    {
        stage.setBackgroundColor(QColor(30, 30, 60));
        // 160 by 90 scaled by 1.5 gives 240 by 135, so the picture covers the same area as the
        // drawing layer above it and erased parts of the layer show it.
        auto picture = std::make_shared<PixelImage>(160, 90, 0xff336699);
        stage.addNew<Bitmap>("picture", picture, Smoothing::On)->setScale(1.5);
        layer = std::make_shared<PixelImage>(240, 135);
        stage.addNew<Bitmap>("layer", layer, Smoothing::On);
        group = stage.addNew<Container>("group");
        group->setPosition(40, 30);
        boxes.push_back(addBox(*group, "a", Qt::red, {0, 0, 30, 20}));
        boxes.push_back(addBox(*group, "b", Qt::green, {20, 15, 25, 25}));
        tinted = stage.addNew<Container>("tinted");
        tinted->setPosition(150, 100);
        boxes.push_back(addBox(*tinted, "c", Qt::yellow, {0, 0, 20, 20}));
        tinted->setTint(QColor(Qt::magenta));
        for (int i = 0; i < 3; ++i) {
            auto* line = stage.addNew<TextLine>(QString("line%1").arg(i));
            line->setDefaultFormat({{"DejaVu Sans"}, 14, false, Qt::white});
            line->setText(QString("comment %1").arg(i));
            line->setFilters({GlowFilter {Qt::black, 1, 4, 4, 3, 1}});
            line->setBoxWidth(90);
            // The lines start at (200, 20), (160, 60) and (120, 100). The last one's 90-pixel box
            // reaches across the tinted box at (150, 100), so text and tint overlap.
            line->setPosition(200 - i * 40, 20 + i * 40);
            lines.push_back(line);
        }
        spinner = stage.addNew<Clip>("spinner");
        spinner->setPosition(280, 160);
        // Each frame holds one blade 4 pixels further right than the last, so a turn has to clear
        // the old blade as well as paint the new one. Frames are addressed from 1 to 4.
        for (int i = 0; i < 4; ++i) {
            auto* blade = spinner->addFrame().addNew<Shape>("blade");
            blade->graphics().beginFill(Qt::white);
            blade->graphics().drawRect(i * 4, 0, 4, 12);
        }
    }

    Stage stage {{320, 200}};
    std::shared_ptr<PixelImage> layer;
    Container* group;
    Container* tinted;
    Clip* spinner;
    // Indexes 0 and 1 live in the group and index 2 in the tinted container; whatever is appended
    // later lives in the group. Removing a box depends on this.
    std::vector<Shape*> boxes;
    std::vector<TextLine*> lines;
};

// The window host's way: keep the picture and paint only what changed over it.
struct Window {
    explicit Window(Stage& shown)
        : stage(shown)
        , picture(shown.size(), QImage::Format_ARGB32_Premultiplied)
    {
        // A new QImage has undefined pixels, so the first region taken has to cover the whole
        // stage for the picture to match.
        paint();
    }
    // Returns the region it painted, so that a test can check how much was repainted as well as
    // the result.
    QRegion paint()
    {
        const QRegion changes = stage.takeChanges();
        QPainter painter(&picture);
        stage.render(painter, changes);
        return changes;
    }
    // Held by reference: the stage must outlive the window.
    Stage& stage;
    QImage picture;
};

// Applies random edits to one scene and compares after each paint. The fixed seed repeats the same
// sequence on the same build, and the trace names the failing step.
TEST(Repaint, PaintingWhatChangedKeepsThePictureExact)
{
    Scene scene;
    Window window(scene.stage);
    ASSERT_EQ(window.picture, scene.stage.renderToImage());

    std::mt19937 random(7);
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    // Gives tenths from -20 to 279.9, so objects land between pixels and partly off the stage's
    // left and top edges.
    auto coordinate = [&] { return qreal(pick(3000)) / 10 - 20; };
    std::optional<Stroke> stroke;
    // The lambdas capture by reference and draw their random values when they run, not when the
    // table is built. Some steps may change nothing, such as showing a visible box; the comparison
    // must hold then too.
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"move a box", [&] { scene.boxes[pick(3)]->setPosition(coordinate() / 4, coordinate() / 4); }},
        {"move a group", [&] { scene.group->setPosition(coordinate(), coordinate()); }},
        {"hide or show", [&] { scene.boxes[pick(3)]->setVisible(pick(2)); }},
        {"fade", [&] { scene.group->setAlpha(pick(5) / 4.0); }},
        {"scale", [&] { scene.boxes[pick(3)]->setScale(0.5 + pick(4) / 2.0); }},
        {"restack", [&] { scene.stage.setChildIndex(scene.group, pick(scene.stage.numChildren())); }},
        {"retint", [&] { scene.tinted->setTint(pick(2) ? std::optional<QColor>(Qt::cyan) : std::nullopt); }},
        {"draw in a tinted container", [&] { scene.boxes[2]->graphics().drawCircle(10, 10, pick(20)); }},
        {"fly a line", [&] { scene.lines[pick(3)]->setX(scene.lines[0]->x() - pick(40)); }},
        {"retext a line", [&] { scene.lines[pick(3)]->setText(QString("text %1").arg(pick(1000))); }},
        {"turn the spinner", [&] { scene.spinner->gotoAndStop(1 + pick(4)); }},
        {"stroke the layer",
            [&] {
                // The stroke lives on across steps, so other edits and stamps fall between its
                // segments. Once there is one, a quarter of the calls start another; two in three
                // new strokes paint and the rest erase.
                if (!stroke || pick(4) == 0)
                    stroke.emplace(StrokeStyle {6, Qt::red}, pick(3) ? BlendMode::Paint : BlendMode::Erase,
                        QPointF(coordinate(), coordinate()));
                stroke->lineTo(*scene.layer, {coordinate(), coordinate()});
            }},
        {"stamp the layer",
            [&] {
                Graphics dot;
                dot.beginFill(Qt::blue);
                dot.drawCircle(coordinate(), coordinate(), 5);
                scene.layer->stamp(dot, BlendMode::Paint);
            }},
        {"add a box",
            [&] {
                scene.boxes.push_back(addBox(*scene.group, "new", Qt::blue, {0, 0, 15, 15}));
            }},
        {"remove a box",
            [&] {
                // The first three boxes are kept because other changes index them directly. Beyond
                // them the last box is sure to be a child of the group, which removeChild is
                // called on.
                if (scene.boxes.size() > 3) {
                    scene.group->removeChild(scene.boxes.back());
                    scene.boxes.pop_back();
                }
            }},
    };
    for (int step = 0; step < 300; ++step) {
        const auto& [name, change] = changes[pick(int(changes.size()))];
        SCOPED_TRACE(::testing::Message() << "step " << step << ": " << name);
        change();
        // About one step in three leaves its change pending, so the next paint must cover the
        // areas of several changes together.
        if (pick(3) == 0)
            continue; // several changes in one frame
        window.paint();
        // Stops at the first mismatch: a wrong pixel in the kept picture would stay and make later
        // steps fail for the same cause.
        ASSERT_EQ(window.picture, scene.stage.renderToImage());
    }
}

// A rectangle of one colour, opaque where its colour is; it counts its paints.
class Panel : public DisplayObject {
public:
    explicit Panel(QRectF rect)
        : m_rect(rect)
    { }
    void setColor(QColor color)
    {
        m_color = color;
        // Reports the new colour to the stage; without it the next region of changes would leave
        // the panel out and the kept picture would show the old colour.
        changed();
    }
    // Claims the whole rectangle at alpha 255 and nothing below that, such as at 128. Claiming too
    // much would let the stage skip objects that still show through.
    QRectF opaqueArea() const override { return m_color.alpha() == 255 ? m_rect : QRectF(); }
    // Counts calls of paintContent, whichever render made them, so tests compare it before and
    // after a paint.
    int paints = 0;

protected:
    void paintContent(QPainter& painter) override
    {
        ++paints;
        painter.fillRect(m_rect, m_color);
    }
    QRectF contentBounds() const override { return m_rect; }

private:
    QRectF m_rect;
    QColor m_color = Qt::darkCyan;
};

// Paints the stage through a window transform, all of it or what changed over the kept picture.
struct ScaledWindow {
    // The picture has the size of the mapped stage: 480 by 300 when enlarged by 1.5. A shift by
    // (3, 7) leaves it at 320 by 200, so a border appears at the left and top and the far edges
    // are cut off.
    ScaledWindow(Stage& shown, QTransform transform)
        : stage(shown)
        , toWindow(transform)
        , picture(transform.mapRect(QRect(QPoint(0, 0), shown.size())).size(),
              QImage::Format_ARGB32_Premultiplied)
    {
        // The shifted stage does not reach the border, so both this picture and the one from
        // full() need the same black there.
        picture.fill(Qt::black);
        paint(stage.takeChanges());
    }
    // The area is in stage coordinates, as takeChanges gives it; the painter's transform carries
    // it to the window. Unlike Window, the caller takes the changes.
    void paint(const QRegion& area)
    {
        QPainter painter(&picture);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(toWindow);
        stage.render(painter, area);
    }
    // The reference picture: a fresh image with the same hint and transform as paint(), since a
    // difference in either would show as a false mismatch.
    QImage full() const
    {
        QImage image(picture.size(), QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setTransform(toWindow);
        // Set after the transform, so the rectangle counts in stage coordinates. Without it,
        // objects hanging over the stage's edge would show in the border.
        painter.setClipRect(QRect(QPoint(0, 0), stage.size())); // as the window shows it
        stage.render(painter);
        return image;
    }
    Stage& stage;
    QTransform toWindow;
    QImage picture;
};

TEST(Repaint, AnOpaqueObjectHidesWhatLiesBeneathItAndKeepsThePictureExact)
{
    const std::vector<std::pair<const char*, QTransform>> windows = {
        {"the stage's own size", QTransform()},
        {"enlarged", QTransform::fromScale(1.5, 1.5)},
        {"letterboxed", QTransform::fromTranslate(3, 7)},
        {"letterboxed by half pixels", QTransform::fromTranslate(0.5, 2.5)},
    };
    // Each window gets a new scene and the same seed, so the transforms are tried from the same
    // start.
    for (const auto& [windowName, toWindow] : windows) {
        SCOPED_TRACE(windowName);
        Scene scene;
        // The panel in a container between the scene's pictures and its boxes and lines.
        auto* holder = scene.stage.addChildAt(std::make_unique<Container>(), 2);
        // With this offset the panel spans 60.4 to 210.7 across and 40.6 to 131.3 down, so the
        // area it hides does not end on whole pixels.
        holder->setPosition(60.4, 40.6);
        auto* beneath = holder->addChild(std::make_unique<Panel>(QRectF(10, 10, 20, 20)));
        beneath->setColor(Qt::darkRed);
        auto* panel = holder->addChild(std::make_unique<Panel>(QRectF(0, 0, 150.3, 90.7)));
        auto* above = holder->addChild(std::make_unique<Panel>(QRectF(100, 50, 30, 30)));
        // Half transparent, so it hides nothing itself and must be blended over a freshly painted
        // panel.
        above->setColor(QColor(255, 255, 0, 128));
        ScaledWindow window(scene.stage, toWindow);
        ASSERT_EQ(window.picture, window.full());

        std::mt19937 random(11);
        auto pick = [&](int n) { return int(random() % unsigned(n)); };
        // The edits switch the panel's hiding on and off in different ways: by its own alpha, by
        // its visibility, and by the fade or tint of the holder around it. Moving, scaling and
        // restacking change what lies beneath it.
        const std::vector<std::pair<const char*, std::function<void()>>> changes = {
            {"new picture", [&] { panel->setColor(QColor::fromRgb(random() | 0xff000000)); }},
            {"translucent picture", [&] { panel->setColor(QColor(0, 200, 0, 100)); }},
            {"move", [&] { holder->setPosition(pick(2000) / 10.0 - 40, pick(1500) / 10.0 - 30); }},
            {"scale", [&] { panel->setScale(0.5 + pick(30) / 20.0); }},
            {"fade the holder", [&] { holder->setAlpha(pick(3) == 0 ? 0.5 : 1); }},
            {"tint the holder",
                [&] { holder->setTint(pick(2) ? std::optional<QColor>(Qt::cyan) : std::nullopt); }},
            {"hide or show", [&] { panel->setVisible(pick(3) != 0); }},
            {"move what is above", [&] { above->setPosition(pick(100) - 50, pick(60) - 30); }},
            {"move a box", [&] { scene.boxes[pick(3)]->setPosition(pick(200) / 4.0, pick(200) / 4.0); }},
            {"restack the boxes",
                [&] { scene.stage.setChildIndex(scene.group, pick(scene.stage.numChildren())); }},
            {"turn the spinner", [&] { scene.spinner->gotoAndStop(1 + pick(4)); }},
        };
        for (int step = 0; step < 200; ++step) {
            const auto& [name, change] = changes[pick(int(changes.size()))];
            SCOPED_TRACE(::testing::Message() << "step " << step << ": " << name);
            change();
            if (pick(3) == 0)
                continue; // several changes in one frame
            window.paint(scene.stage.takeChanges());
            ASSERT_EQ(window.picture, window.full());
        }
    }
}

TEST(Repaint, WhatAnOpaqueObjectHidesIsNotPainted)
{
    Stage stage({320, 200});
    // Aligned to the stage's dirty cells, so that the panel's repaint is all it covers, and a border.
    auto* beneath = stage.addChild(std::make_unique<Panel>(QRectF(48, 48, 32, 32)));
    beneath->setColor(QColor(255, 0, 0, 200));
    auto* panel = stage.addChild(std::make_unique<Panel>(QRectF(32, 32, 64, 64)));
    Window window(stage);
    // The second number is how often the object beneath must be painted: not at all under opaque
    // blue, once under blue at alpha 128.
    const std::vector<std::pair<QColor, int>> cases = {{Qt::blue, 0}, {QColor(0, 0, 255, 128), 1}};
    for (const auto& [color, paintsBeneath] : cases) {
        SCOPED_TRACE(color.name(QColor::HexArgb).toStdString());
        // Read anew for each case, because the window's first paint and the full render at the end
        // of a case can also raise the count.
        const int painted = beneath->paints;
        panel->setColor(color);
        window.paint();
        // Checked before renderToImage, whose own painting could add to the count.
        EXPECT_EQ(beneath->paints, painted + paintsBeneath);
        EXPECT_EQ(window.picture, stage.renderToImage());
    }
}

TEST(Repaint, AStillStageHasNothingToPaintAndAChangeOnlyItsAreas)
{
    Scene scene;
    Window window(scene.stage);
    // The constructor has already taken and painted the first changes, so a second paint finds
    // none.
    EXPECT_TRUE(window.paint().isEmpty());
    scene.stage.advanceFrames(5); // nothing plays
    EXPECT_TRUE(window.paint().isEmpty());

    const QRect spinner = scene.spinner->bounds(nullptr).toAlignedRect();
    scene.spinner->play();
    for (int frame = 0; frame < 4; ++frame) {
        scene.stage.advanceFrames(1);
        const QRegion changes = window.paint();
        EXPECT_FALSE(changes.isEmpty());
        // The changed area may be smaller than the clip's bounds, so it is widened by 32 pixels on
        // each side before it has to contain them.
        EXPECT_TRUE(changes.boundingRect().adjusted(-32, -32, 32, 32).contains(spinner));
        // At most 9216 of the stage's 64000 pixels, so repainting the whole stage for one blade
        // would fail.
        EXPECT_LE(changes.boundingRect().width() * changes.boundingRect().height(), 96 * 96);
    }
    scene.spinner->stop();
    EXPECT_TRUE(window.paint().isEmpty());

    // Gone or moved: the old place is painted again too.
    const QRect box = scene.boxes[0]->bounds(nullptr).toAlignedRect();
    scene.group->removeChild(scene.boxes[0]);
    EXPECT_TRUE(window.paint().contains(box.center()));
    scene.stage.setSize({400, 240});
    // A new size makes the whole stage change, including the part that was there before. Only the
    // region is checked, as the window's image keeps its old size.
    EXPECT_EQ(window.paint(), QRegion(0, 0, 400, 240));
}

// Counts the paints the window gets and the area each covers.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        // False passes the event on, so the window still paints as usual.
        return false;
    }
    std::vector<QRegion> regions;
};

TEST(Repaint, TheWindowPaintsNothingWhileNothingChanges)
{
    WindowHost host({320, 200});
    Stage& stage = host.stage();
    auto* dot = stage.addNew<Shape>("dot");
    dot->graphics().beginFill(Qt::red);
    dot->graphics().drawRect(0, 0, 10, 10);
    PaintCounter paints;
    // Installed before the window is shown, so that its first paint is caught.
    host.installEventFilter(&paints);
    host.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paints.regions.empty(); }, 2000));

    const auto frames = stage.frameCount();
    // Waiting runs the event loop. Ten frames let the paints caused by showing the window pass
    // before the list is cleared.
    ASSERT_TRUE(QTest::qWaitFor([&] { return stage.frameCount() >= frames + 10; }, 5000));
    paints.regions.clear();
    const auto still = stage.frameCount();
    ASSERT_TRUE(QTest::qWaitFor([&] { return stage.frameCount() >= still + 10; }, 5000));
    // The frame count went on by ten while no paint came, so the idle window is running, not
    // stalled.
    EXPECT_TRUE(paints.regions.empty());

    dot->setPosition(100, 100);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !paints.regions.empty(); }, 5000));
    // The first paint after the move must cover both places. Their common rectangle is 110 by 110,
    // well within the limit checked below.
    const QRect painted = paints.regions.front().boundingRect();
    EXPECT_TRUE(painted.contains(QRect(0, 0, 10, 10)));
    EXPECT_TRUE(painted.contains(QRect(100, 100, 10, 10)));
    EXPECT_LT(painted.width() * painted.height(), 320 * 200);

    paints.regions.clear();
    dot->setX(200);
    stage.refresh(); // at once, not waiting for the frame
    // No event loop runs between refresh() and this check, so the paint must have happened inside
    // the call, and just once.
    ASSERT_EQ(paints.regions.size(), 1u);
    EXPECT_TRUE(paints.regions.front().boundingRect().contains(QRect(200, 100, 10, 10)));
}

} // namespace
