// The shared whiteboard and pointer: own strokes drawn with the real pointer input, replayed strokes and
// tool choices from the room, and the pointer mode on both ends. The player sits at the stage's origin,
// so stage, widget and video-area coordinates are the same numbers.

#include "PlayerFixture.h"
#include "display/Bitmap.h"
#include "display/PixelImage.h"
#include "display/Shape.h"
#include "display/Stage.h"
#include "display/Stroke.h"

#include <QStringList>

#include <cmath>
#include <limits>

namespace widgetstest {
namespace {

namespace skin = widgets::skin;

constexpr QRgb Red = 0xFFFF0000;

class WhiteboardTest : public PlayerTest {
protected:
    QRgb pixel(int x, int y) const { return player->bmd->pixel(x, y); }
    // Pixels of the layer that show anything, and those of them that show any red.
    int visiblePixels() const
    {
        int count = 0;
        for (int y = 0; y < player->bmd->height(); ++y)
            for (int x = 0; x < player->bmd->width(); ++x)
                count += qAlpha(pixel(x, y)) > 0;
        return count;
    }

    void tool(const QString& path)
    {
        showControllerFully();
        host.clickOn(*part(path));
    }
    void revealController()
    {
        part(skin::Controller)->setVisible(true);
        part(skin::Controller)->setAlpha(1);
    }
    // Presses at the first point, moves through the others with the button held, releases at the last.
    void drag(std::initializer_list<QPointF> points)
    {
        host.pointerPress(*points.begin());
        for (auto it = points.begin() + 1; it != points.end(); ++it)
            host.pointerMove(*it);
        host.pointerRelease(*(points.end() - 1));
    }

    void received(const char* a, double x = 0, double y = 0)
    {
        rtmp::AmfValue msg = rtmp::AmfValue::object();
        msg.set("a", rtmp::AmfValue::string(a));
        msg.set("x", rtmp::AmfValue::number(x));
        msg.set("y", rtmp::AmfValue::number(y));
        player->video()->onMessage(QStringLiteral("User-9"), msg);
    }

    // The actions sent since the last call, as "a@x,y" (coordinates rounded), then forgotten.
    QString takeSent()
    {
        QStringList out;
        for (const rtmp::AmfValue& msg : player->sent) {
            const auto number = [&](const char* name) {
                const rtmp::AmfValue* v = msg.find(name);
                return v && v->isNumber() ? QString::number(qRound(v->asNumber())) : QStringLiteral("?");
            };
            out << QString::fromUtf8(msg.stringAt("a")) + u'@' + number("x") + u',' + number("y");
        }
        player->sent.clear();
        return out.join(u' ');
    }
    bool pointerShown() { return host.stage().isPointerVisible(); }
    QPointF jiao() const { return part(skin::Jiao)->position(); }
};

TEST_F(WhiteboardTest, LayerIsTransparentAndLiesOverTheVideoArea)
{
    join(960, 540);
    auto* screen = part<display::Container>(skin::Screen);
    ASSERT_NE(player->bmp, nullptr);
    EXPECT_EQ(screen->childAt(screen->numChildren() - 1), player->bmp);
    EXPECT_EQ(player->bmd->width(), 960);
    EXPECT_EQ(player->bmd->height(), 540);
    EXPECT_EQ(visiblePixels(), 0);
    EXPECT_EQ(player->panType, 3);
}

TEST_F(WhiteboardTest, PenPaintsRedAndTheEraserClearsWithoutEverShowingRed)
{
    join(960, 540);
    tool(skin::Pen);
    EXPECT_EQ(player->panType, 0);
    EXPECT_EQ(player->panSize, 6);
    EXPECT_FALSE(player->action);
    takeSent();

    const int refreshes = host.refreshCount();
    drag({{100, 150}, {200, 150}, {200, 250}});
    EXPECT_EQ(takeSent(), "down@100,150 move@200,150 move@200,250"); // the release sends nothing
    EXPECT_EQ(host.refreshCount(), refreshes + 2); // each own move shows at once
    EXPECT_EQ(pixel(150, 150), Red);
    EXPECT_EQ(pixel(150, 152), Red); // 6 px thick
    EXPECT_EQ(qAlpha(pixel(150, 156)), 0);
    EXPECT_EQ(pixel(200, 200), Red);
    EXPECT_EQ(qAlpha(pixel(150, 200)), 0);

    host.pointerMove({300, 300}); // no button held: nothing drawn or sent
    host.pointerMove({350, 300});
    EXPECT_EQ(qAlpha(pixel(325, 300)), 0);
    EXPECT_EQ(takeSent(), "");

    tool(skin::Ecan);
    EXPECT_EQ(player->panType, 1);
    EXPECT_EQ(player->panSize, 16);
    EXPECT_TRUE(player->action);
    EXPECT_EQ(takeSent().section(u'@', 0, 0), "ecan_btn");
    const int before = visiblePixels();
    drag({{150, 130}, {150, 170}}); // across the pen line
    EXPECT_EQ(qAlpha(pixel(150, 150)), 0);
    EXPECT_EQ(qAlpha(pixel(144, 150)), 0); // 16 px wide
    EXPECT_EQ(pixel(130, 150), Red);
    EXPECT_LT(visiblePixels(), before);
    drag({{500, 400}, {600, 400}}); // over an empty part: stays empty
    EXPECT_EQ(qAlpha(pixel(550, 400)), 0);
    EXPECT_EQ(takeSent(), "down@150,130 move@150,170 down@500,400 move@600,400");
}

TEST_F(WhiteboardTest, ClearEmptiesTheLayerButKeepsTheStroke)
{
    join(960, 540);
    tool(skin::Pen);
    drag({{100, 150}, {200, 150}});
    display::Bitmap* old = player->bmp;
    tool(skin::Clear);
    EXPECT_NE(player->bmp, old);
    EXPECT_EQ(visiblePixels(), 0);
    EXPECT_EQ(player->panType, 0);
    EXPECT_EQ(takeSent().section(u' ', -1).section(u'@', 0, 0), "clear_btn");

    // A move after the clear, without a press, stamps the kept stroke together with the new segment.
    received("move", 200, 250);
    EXPECT_EQ(pixel(150, 150), Red);
    EXPECT_EQ(pixel(200, 200), Red);
}

TEST_F(WhiteboardTest, DragEnteringTheAreaExtendsThePreviousStroke)
{
    join(960, 540);
    tool(skin::Pen);
    drag({{100, 150}, {200, 150}});
    takeSent();
    drag({{1100, 300}, {1000, 300}, {900, 300}}); // pressed beside the widget, on the stage
    EXPECT_EQ(takeSent(), "move@900,300");
    EXPECT_EQ(pixel(550, 225), Red); // on the line from the last point (200, 150) to (900, 300)
}

TEST_F(WhiteboardTest, ReceivedStrokesReplayWithTheReceivedToolChoices)
{
    join(960, 540, 4);
    const int refreshes = host.refreshCount();
    received("move", 300, 300); // no stroke started since start: no line style, nothing visible
    EXPECT_EQ(visiblePixels(), 0);

    received("pen_btn", 5, 5);
    EXPECT_EQ(player->panType, 0);
    received("down", 100, 150);
    received("move", 200, 150);
    EXPECT_EQ(pixel(150, 152), Red);
    EXPECT_EQ(qAlpha(pixel(150, 156)), 0);

    received("ecan_btn");
    EXPECT_EQ(player->panSize, 16);
    received("down", 150, 130);
    received("move", 150, 170);
    EXPECT_EQ(qAlpha(pixel(144, 150)), 0);
    EXPECT_EQ(pixel(130, 150), Red);

    received("pen_btn");
    received("down", 2000, 150); // beyond the layer: cut off
    received("move", 3000, 150);
    received("clear_btn");
    EXPECT_EQ(visiblePixels(), 0);
    EXPECT_EQ(host.refreshCount(), refreshes); // replays show at the next frame
    EXPECT_TRUE(player->sent.empty());

    // Records that carry no usable point, or an unknown action, change nothing.
    rtmp::AmfValue bad = rtmp::AmfValue::object();
    bad.set("a", rtmp::AmfValue::string("move"));
    bad.set("x", rtmp::AmfValue::string("1"));
    player->video()->onMessage("User-9", bad);
    received("nonsense", 1, 1);
    EXPECT_EQ(visiblePixels(), 0);
    EXPECT_EQ(player->panType, 0);
}

// A "down" without a usable point still ends the stroke before it: the next "move" must not draw a
// segment from where the old stroke stopped.
TEST_F(WhiteboardTest, DownWithoutAUsablePointEndsTheOpenStroke)
{
    join(960, 540, 4);
    received("pen_btn");
    received("down", 100, 150);
    received("move", 200, 150);
    ASSERT_EQ(pixel(150, 150), Red);

    const rtmp::AmfValue unusable[] = {
        rtmp::AmfValue::object({{"a", rtmp::AmfValue::string("down")}, {"x", rtmp::AmfValue::string("300")},
            {"y", rtmp::AmfValue::number(150)}}),
        rtmp::AmfValue::object({{"a", rtmp::AmfValue::string("down")}, {"x", rtmp::AmfValue::number(300)},
            {"y", rtmp::AmfValue::number(std::numeric_limits<double>::infinity())}}),
        rtmp::AmfValue::object({{"a", rtmp::AmfValue::string("down")}}),
    };
    for (const rtmp::AmfValue& down : unusable) {
        player->video()->onMessage("User-9", down);
        received("move", 400, 150);
        EXPECT_EQ(qAlpha(pixel(300, 150)), 0) << "no segment from the ended stroke";
        EXPECT_EQ(pixel(150, 150), Red) << "what was drawn stays";
    }
    received("down", 500, 300);
    received("move", 600, 300);
    EXPECT_EQ(pixel(550, 300), Red) << "the next usable down starts a stroke again";
}

// Each "move" draws only its new segment, yet the layer holds what one stamp of the whole stroke onto
// the layer as it was before the stroke would hold (within the stroke's named tolerance on
// anti-aliased edges): through a pen stroke, an eraser stroke across it, and a clear in the middle of
// a stroke, after which the stroke shows whole on the empty layer.
TEST_F(WhiteboardTest, SegmentAtATimeMatchesOneStampOfTheWholeStroke)
{
    join(480, 270, 4);
    auto reference = std::make_shared<display::PixelImage>(480, 270);
    display::Shape scratch;
    display::Graphics& g = scratch.graphics();
    bool erasing = false;
    const auto stampWhole = [&] {
        reference->stamp(g, erasing ? display::BlendMode::Erase : display::BlendMode::Paint);
        g.clear();
    };
    const auto check = [&](const char* phase) {
        int worst = 0;
        QPoint at;
        for (int y = 0; y < 270; ++y)
            for (int x = 0; x < 480; ++x) {
                // Premultiplied: a clear pixel is clear whatever colour it kept.
                const QRgb a = qPremultiply(pixel(x, y));
                const QRgb b = qPremultiply(reference->pixel(x, y));
                for (int shift : {0, 8, 16, 24}) {
                    const int d = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                    if (d > worst) {
                        worst = d;
                        at = {x, y};
                    }
                }
            }
        EXPECT_LE(worst, display::Stroke::StampTolerance) << phase << " at " << at.x() << "," << at.y();
    };
    const auto stroke = [&](const char* tool, bool erase, QPointF from, QPointF step, int points) {
        received(tool);
        erasing = erase;
        received("down", from.x(), from.y());
        g.lineStyle(erase ? 16 : 6, QColor::fromRgb(0xFF0000), 1, display::LineCaps::Round,
            display::LineJoints::Round);
        g.moveTo(from.x(), from.y());
        for (int i = 1; i <= points; ++i) {
            const QPointF at = from + step * i + QPointF(0, 9 * std::sin(i * 0.7));
            received("move", at.x(), at.y());
            g.lineTo(at.x(), at.y());
        }
    };

    stroke("pen_btn", false, {20, 60}, {3, 0.4}, 140);
    stampWhole();
    check("pen");
    stroke("ecan_btn", true, {240, 10}, {0.3, 1.8}, 120);
    stampWhole();
    check("eraser");
    stroke("pen_btn", false, {30, 200}, {2, -0.2}, 60);
    received("clear_btn");
    reference = std::make_shared<display::PixelImage>(480, 270);
    received("move", 260, 190); // the stroke goes on after the clear
    g.lineTo(260, 190);
    stampWhole();
    check("after the clear");
    EXPECT_GT(visiblePixels(), 1000);
}

TEST_F(WhiteboardTest, ReceivedChoicesSetTheOwnStrokesToo)
{
    join(960, 540);
    tool(skin::Pen);
    drag({{100, 150}, {200, 150}});
    received("ecan_btn");
    received("cancle_btn"); // the own drawing handlers stay: the member goes on drawing
    EXPECT_EQ(player->panType, 3);
    takeSent();
    drag({{150, 130}, {150, 170}});
    EXPECT_EQ(takeSent(), "down@150,130 move@150,170");
    EXPECT_EQ(qAlpha(pixel(150, 150)), 0); // erased: the received eraser set the flag

    tool(skin::Cancle); // the own no-tool choice detaches them
    takeSent();
    drag({{100, 300}, {200, 300}});
    EXPECT_EQ(takeSent(), "");
    EXPECT_EQ(qAlpha(pixel(150, 300)), 0);
}

TEST_F(WhiteboardTest, PointerModeOnTheSender)
{
    join(960, 540);
    tool(skin::Pen);
    EXPECT_EQ(jiao(), QPointF(910, 18));
    takeSent();
    host.clickOn(*part(skin::Jiao));
    const QPointF clickedAt = testsupport::OffscreenStage::centreOf(*part(skin::Jiao));
    EXPECT_EQ(player->panType, 4);
    EXPECT_FALSE(pointerShown());
    EXPECT_FALSE(part(skin::Jiao)->isMouseEnabled());
    EXPECT_TRUE(shown(skin::Jiao));
    EXPECT_EQ(
        takeSent(), QStringLiteral("jiao_btn@%1,%2").arg(qRound(clickedAt.x())).arg(qRound(clickedAt.y())));

    const int refreshes = host.refreshCount();
    drag({{300, 200}, {400, 200}}); // drawing is detached; every move places and sends the pointer
    EXPECT_EQ(takeSent(), "mouseMoveHandler@400,200");
    EXPECT_EQ(jiao(), QPointF(400, 200));
    EXPECT_EQ(host.refreshCount(), refreshes + 1);
    EXPECT_EQ(visiblePixels(), 0);
    EXPECT_FALSE(pointerShown()); // also while the moves show the controller

    // The button lets clicks pass to what lies beneath: here the pen, which leaves pointer mode.
    showControllerFully();
    host.moveOver(*part(skin::Pen)); // the pointer button now stands over the pen
    ASSERT_EQ(jiao(), testsupport::OffscreenStage::centreOf(*part(skin::Pen)));
    host.clickOn(*part(skin::Pen));
    EXPECT_EQ(player->panType, 0);
    EXPECT_TRUE(pointerShown());
    EXPECT_TRUE(part(skin::Jiao)->isMouseEnabled());
    EXPECT_EQ(jiao(), QPointF(910, 18));
    EXPECT_TRUE(shown(skin::Jiao));
}

TEST_F(WhiteboardTest, PointerModeOnReceivers)
{
    // A presenter that receives the pointer mode is in it too: its own moves drive the shared pointer.
    join(960, 540, 2);
    received("mouseMoveHandler", 300, 200); // joined late: follows, but keeps its own pointer and clicks
    EXPECT_EQ(jiao(), QPointF(300, 200));
    EXPECT_TRUE(pointerShown());
    EXPECT_TRUE(part(skin::Jiao)->isMouseEnabled());
    received("jiao_btn", 7, 7);
    EXPECT_EQ(player->panType, 4);
    EXPECT_FALSE(pointerShown());
    host.pointerMove({500, 300});
    EXPECT_EQ(jiao(), QPointF(500, 300));
    EXPECT_EQ(takeSent(), "mouseMoveHandler@500,300");
    received("cancle_btn");
    EXPECT_EQ(jiao(), QPointF(910, 18));
    EXPECT_TRUE(shown(skin::Jiao));
    EXPECT_TRUE(pointerShown());

    // Role 4: no tools, no own pointer moves sent; the shared pointer shows while the mode lasts.
    freshPlayer();
    join(960, 540, 4);
    EXPECT_FALSE(shown(skin::Jiao));
    EXPECT_FALSE(shown(skin::Wbtool));
    received("jiao_btn");
    EXPECT_TRUE(shown(skin::Jiao));
    EXPECT_FALSE(pointerShown());
    const QPointF rest = jiao();
    host.pointerMove({500, 300});
    EXPECT_EQ(jiao(), rest); // its own moves do not move it
    EXPECT_EQ(takeSent(), "");
    received("mouseMoveHandler", 120, 80);
    EXPECT_EQ(jiao(), QPointF(120, 80));
    received("pen_btn");
    EXPECT_FALSE(shown(skin::Jiao));
    EXPECT_TRUE(pointerShown());
    EXPECT_EQ(jiao(), QPointF(910, 18)); // back home, hidden
}

TEST_F(WhiteboardTest, WithoutAMediaClientLocalEffectsStayAndNothingIsSent)
{
    join(960, 540);
    tool(skin::Pen);
    player->dispose(); // leaves the layer, the tool and the drawing handlers
    takeSent();
    drag({{100, 150}, {200, 150}});
    EXPECT_EQ(pixel(150, 150), Red);
    revealController(); // pointer moves no longer show it
    host.clickOn(*part(skin::Clear));
    EXPECT_EQ(visiblePixels(), 0);
    EXPECT_EQ(takeSent(), "");

    // The next load replaces the layer and keeps the tool and the handlers.
    drag({{100, 150}, {200, 150}});
    join(640, 360);
    EXPECT_EQ(visiblePixels(), 0);
    EXPECT_EQ(player->bmd->width(), 640);
    EXPECT_EQ(player->panType, 0);
    drag({{100, 150}, {200, 150}});
    EXPECT_EQ(pixel(150, 150), Red);

    // A load without a server address on a new widget makes no layer: clearing and drawing do nothing.
    freshPlayer();
    player->load(std::nullopt, "User-1", "meeting", 960, 540);
    EXPECT_EQ(player->bmp, nullptr);
    revealController();
    host.clickOn(*part(skin::Pen));
    drag({{100, 150}, {200, 150}});
    host.clickOn(*part(skin::Clear));
    EXPECT_EQ(player->bmp, nullptr);
    EXPECT_EQ(player->panType, 0);
}

} // namespace
} // namespace widgetstest
