/*
 * Draws shapes and bitmaps and compares single pixels with colours worked out beforehand. The
 * Stamp tests paint straight onto a PixelImage. The RenderTest fixture renders a 100×60 stage into
 * its own image, which at() reads, so a change to the stage shows only after the next render().
 */
#include "display/Bitmap.h"
#include "display/PixelImage.h"
#include "display/Shape.h"
#include "display/Stage.h"
#include "support/OffscreenStage.h"

#include <gtest/gtest.h>

namespace {

using namespace display;

// Alpha and colour compared within rounding of premultiplied pixels.
void expectPixel(QRgb actual, QRgb expected, int tolerance = 3)
{
    EXPECT_NEAR(qAlpha(actual), qAlpha(expected), tolerance) << std::hex << actual << " vs " << expected;
    // At low alpha the colour says little: premultiplied values are divided by alpha again, so at
    // alpha 4 one rounding step already shifts a channel by about 64.
    if (qAlpha(expected) > 16) {
        EXPECT_NEAR(qRed(actual), qRed(expected), tolerance) << std::hex << actual << " vs " << expected;
        EXPECT_NEAR(qGreen(actual), qGreen(expected), tolerance) << std::hex << actual << " vs " << expected;
        EXPECT_NEAR(qBlue(actual), qBlue(expected), tolerance) << std::hex << actual << " vs " << expected;
    }
}

TEST(Stamp, PaintAndEraseBlends)
{
    // Painting mixes by alpha: half red over opaque blue gives 0x80 red and 0x80 blue, still
    // opaque. Erasing scales alpha alone and keeps the colour: half of 0xff is 0x80, half of that
    // 0x40. That is why the erased cases stay blue though the stroke is red.
    const struct {
        const char* name;
        QRgb start;
        BlendMode mode;
        qreal alpha;
        QRgb inside;
    } cases[] = {
        {"paint on clear", 0x00000000, BlendMode::Paint, 1.0, 0xffff0000},
        {"paint half on clear", 0x00000000, BlendMode::Paint, 0.5, 0x80ff0000},
        {"paint half on blue", 0xff0000ff, BlendMode::Paint, 0.5, 0xff800080},
        {"erase full", 0xff0000ff, BlendMode::Erase, 1.0, 0x00000000},
        {"erase half", 0xff0000ff, BlendMode::Erase, 0.5, 0x800000ff},
        {"erase half of half", 0x800000ff, BlendMode::Erase, 0.5, 0x400000ff},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelImage image(64, 32, c.start);
        Shape stroke;
        // Six wide around y = 10, the line covers y 7 to 13, so (30, 10) is fully inside. Even
        // with caps of half its width it would begin at x = 7, clear of the pixel tested at x = 5.
        stroke.graphics().lineStyle(6, Qt::red, c.alpha);
        stroke.graphics().moveTo(10, 10);
        stroke.graphics().lineTo(50, 10);
        image.stamp(stroke.graphics(), c.mode);
        expectPixel(image.pixel(30, 10), c.inside);
        expectPixel(image.pixel(30, 25), c.start, 0); // far from the line: untouched
        expectPixel(image.pixel(5, 10), c.start, 0);
    }
}

TEST(Stamp, EraseFollowsCoverageAtTheEdge)
{
    PixelImage image(40, 40, 0xff00ff00);
    Graphics half;
    half.beginFill(Qt::black);
    half.drawRect(10.5, 10, 10, 10); // covers the pixel column 10 by one half
    // The square runs from x 10.5 to 20.5: pixel 15 is covered and loses all its alpha, pixel 10
    // keeps half, about 128, and pixel 9 keeps 255.
    image.stamp(half, BlendMode::Erase);
    EXPECT_EQ(qAlpha(image.pixel(15, 15)), 0);
    EXPECT_NEAR(qAlpha(image.pixel(10, 15)), 128, 3);
    EXPECT_EQ(qAlpha(image.pixel(9, 15)), 255);
}

class RenderTest : public ::testing::Test {
protected:
    QRgb at(int x, int y) { return image.pixel(x, y); }
    // Replaces the stored image with a new picture of the stage; earlier pixels are gone.
    void render() { image = host.render(); }

    testsupport::OffscreenStage host {{100, 60}};
    QImage image;
};

TEST_F(RenderTest, TintColoursEveryDrawnPixelKeepingItsAlpha)
{
    auto* border = host.stage().addNew<Container>("border_mc");
    auto* solid = border->addNew<Shape>("solid");
    solid->graphics().beginFill(QColor(200, 30, 30));
    solid->graphics().drawRect(0, 0, 20, 20);
    auto* faint = border->addNew<Shape>("faint");
    faint->graphics().beginFill(Qt::blue, 0.5);
    faint->graphics().drawRect(40, 0, 20, 20);
    // Set on the container, the tint has to reach both children, replacing their colours but not
    // the half alpha of faint.
    border->setTint(QColor(0, 0, 0));

    render();
    expectPixel(at(10, 10), 0xff000000);
    expectPixel(at(50, 10), 0xff808080); // half-transparent black over the white stage
    expectPixel(at(80, 10), 0xffffffff); // nothing drawn: untouched
    // An empty value takes the tint off, and the square's own colour returns: 200, 30, 30 is c8,
    // 1e, 1e.
    border->setTint(std::nullopt);
    render();
    expectPixel(at(10, 10), 0xffc81e1e);
}

TEST_F(RenderTest, VisibilityAlphaAndRoundedShapes)
{
    auto* a = host.stage().addNew<Shape>("a");
    a->graphics().beginFill(Qt::black);
    a->graphics().drawRoundRect(0, 0, 40, 40, 20, 20);
    a->setAlpha(0.5);
    auto* b = host.stage().addNew<Shape>("b");
    b->graphics().beginFill(Qt::black);
    b->graphics().drawCircle(70, 20, 10);
    // (70, 20) is the middle of this circle, so a white pixel there shows that nothing of it was
    // drawn.
    b->setVisible(false);
    render();
    expectPixel(at(20, 20), 0xff808080);
    expectPixel(at(1, 1), 0xffffffff); // the rounded corner is cut
    expectPixel(at(70, 20), 0xffffffff);
}

TEST_F(RenderTest, BitmapScaledWithAndWithoutSmoothing)
{
    auto pixels = std::make_shared<PixelImage>(2, 1);
    pixels->setPixel(0, 0, 0xff000000);
    pixels->setPixel(1, 0, 0xffffffff);
    auto* picture = host.stage().addNew<Bitmap>("picture", pixels, Smoothing::Off);
    // The picture is 2×1 pixels, so a width of 80 means a scale of 80 / 2 = 40, and each source
    // pixel becomes a 40×40 block.
    picture->setWidth(80);
    picture->setHeight(40);
    EXPECT_DOUBLE_EQ(picture->scaleX(), 40);

    render();
    expectPixel(at(38, 20), 0xff000000, 0); // nearest: a hard edge at x = 40
    expectPixel(at(42, 20), 0xffffffff, 0);
    picture->setSmoothing(Smoothing::On);
    render();
    // Blending evenly between the block centres at x = 20 and 60 would give about 118 at 38 and
    // 143 at 42. The limits are wide so that they do not depend on the exact filter.
    EXPECT_GT(qRed(at(38, 20)), 40); // filtered: grey across the middle
    EXPECT_LT(qRed(at(42, 20)), 215);
}

TEST_F(RenderTest, GlowOnAShapeDrawsAroundIt)
{
    // On black, any red beside the white square can only come from the glow.
    host.stage().setBackgroundColor(Qt::black);
    auto* dot = host.stage().addNew<Shape>("dot");
    dot->graphics().beginFill(Qt::white);
    dot->graphics().drawRect(40, 20, 20, 20);
    render();
    // Taken before the filter is set: two pixels left of the square, which begins at x = 40, there
    // is nothing yet.
    expectPixel(at(38, 30), 0xff000000, 0);
    dot->setFilters({GlowFilter {Qt::red, 1.0, 8, 8, 2, 2}});
    render();
    expectPixel(at(50, 30), 0xffffffff); // the shape itself stays on top
    EXPECT_GT(qRed(at(38, 30)), 100);
    // Low green rules out the white square having spread to this pixel. The last check, 35 pixels
    // from the square, shows that the glow ends.
    EXPECT_LT(qGreen(at(38, 30)), 10);
    expectPixel(at(5, 5), 0xff000000, 0);
}

} // namespace
