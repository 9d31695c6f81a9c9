/*
 * Checks that a stroke drawn segment by segment leaves the same pixels as its whole polyline
 * stamped once. A test copies the layer and stamps the full path on the copy, then feeds the
 * points to a Stroke and compares the two images within a tolerance. The expected picture must be
 * made before the segments it is to account for are drawn, since drawing changes the layer. Other
 * tests swap the layer, draw on it or change the mode in the middle of a stroke.
 */
#include "display/Stroke.h"

#include "display/Graphics.h"
#include "display/PixelImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace display;

const QColor Red(255, 0, 0);

// The reference: the whole polyline stamped once onto the layer as it was before the stroke.
std::unique_ptr<PixelImage> stampedOnce(
    const PixelImage& before, const StrokeStyle& style, BlendMode mode, const std::vector<QPointF>& points)
{
    // A deep copy, so the caller can go on drawing on the layer without touching the expected
    // picture.
    auto image = std::make_unique<PixelImage>(before.image().copy());
    Graphics path;
    path.lineStyle(style.thickness, style.color, 1, LineCaps::Round, LineJoints::Round);
    // Needs at least one point, as the first is read unchecked.
    path.moveTo(points[0].x(), points[0].y());
    for (std::size_t i = 1; i < points.size(); ++i)
        path.lineTo(points[i].x(), points[i].y());
    // One stamp for the whole path, so places where the line crosses itself are blended once,
    // which matters for translucent colours.
    image->stamp(path, mode);
    return image;
}

// How far two images of one size differ: the largest difference of a premultiplied channel, and the
// share of pixels where a channel differs by more than a rounding.
struct Difference {
    int largest = 0;
    double share = 0;
};

// Walks the size of the first image and reads the same rows and columns of the second, so the
// second must not be smaller. Pixels are read as four bytes each.
Difference differenceOf(const PixelImage& a, const PixelImage& b)
{
    Difference difference;
    int beyondRounding = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* pa = reinterpret_cast<const QRgb*>(a.image().constScanLine(y));
        const auto* pb = reinterpret_cast<const QRgb*>(b.image().constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            int largest = 0;
            for (int shift : {0, 8, 16, 24})
                largest =
                    std::max(largest, std::abs(int((pa[x] >> shift) & 0xff) - int((pb[x] >> shift) & 0xff)));
            difference.largest = std::max(difference.largest, largest);
            // Counts a pixel once however many channels differ: differences of 0, 3, 7 and 1 give
            // a largest of 7 and add one. A difference of 2 still passes as rounding.
            beyondRounding += largest > 2;
        }
    }
    difference.share = double(beyondRounding) / (a.width() * a.height());
    return difference;
}

// Within the named tolerance on anti-aliased edges, equal to rounding nearly everywhere.
void expectStampedOnce(const PixelImage& actual, const PixelImage& expected)
{
    // Both limits are needed: the largest difference alone would accept a picture slightly off
    // everywhere, the share alone a few pixels that are far off. On a 200 by 150 layer the share
    // allows fewer than 300 pixels.
    const Difference difference = differenceOf(actual, expected);
    EXPECT_LE(difference.largest, Stroke::StampTolerance);
    EXPECT_LT(difference.share, 0.01);
}

// Starts at the second point because the first was given to the stroke's constructor.
void draw(Stroke& stroke, PixelImage& layer, const std::vector<QPointF>& points)
{
    for (std::size_t i = 1; i < points.size(); ++i)
        stroke.lineTo(layer, points[i]);
}

// A layer with something on it already: a blue band, half transparent at the bottom.
void paintBands(PixelImage& layer)
{
    // On the 120 by 90 layer used below just the blue band shows, as the green one starts at row
    // 100.
    Graphics band;
    band.beginFill(QColor(0, 0, 255));
    band.drawRect(20, 30, 160, 60);
    band.beginFill(QColor(0, 128, 0, 128));
    band.drawRect(0, 100, 200, 50);
    layer.stamp(band, BlendMode::Paint);
}

// Returns the start point and count - 1 steps. The clamp lets the walk go 10 pixels past each edge
// of a 200 by 150 layer, so some segments are cut. The distribution's values may differ between
// standard libraries.
std::vector<QPointF> randomWalk(unsigned seed, int count)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<qreal> step(-25, 25);
    std::vector<QPointF> points {{100, 75}};
    for (int i = 1; i < count; ++i) {
        const QPointF last = points.back();
        points.push_back({std::clamp<qreal>(last.x() + step(random), -10, 210),
            std::clamp<qreal>(last.y() + step(random), -10, 160)});
    }
    return points;
}

// The points as several senders in a room interleave them: each displaced by up to `reach` places, so
// that the stroke goes back and forth over itself in long and short zigzags.
std::vector<QPointF> locallyShuffled(std::vector<QPointF> points, unsigned seed, int reach)
{
    // Each point is sorted by its index plus a random shift, so two points can change places only
    // if their indexes are less than twice the reach apart. With a reach of 20, point 0 gets a key
    // below 20 and point 40 one of at least 20, so they keep their order.
    std::mt19937 random(seed);
    std::uniform_real_distribution<qreal> displacement(-reach, reach);
    std::vector<std::pair<qreal, QPointF>> keyed;
    for (std::size_t i = 0; i < points.size(); ++i)
        keyed.push_back({qreal(i) + displacement(random), points[i]});
    std::stable_sort(
        keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (std::size_t i = 0; i < points.size(); ++i)
        points[i] = keyed[i].second;
    return points;
}

// Rows of one-pixel steps down the layer, back and forth.
std::vector<QPointF> rows(int count, int perRow)
{
    std::vector<QPointF> points;
    for (int i = 0; i < count; ++i) {
        const int row = i / perRow;
        const int along = i % perRow;
        // With 180 per row, point 179 is (189, 20.5) and point 180 is (190, 50.5): odd rows run
        // from right to left, so the stroke turns at the layer's side. 900 points make five rows,
        // the last at 140.5.
        points.push_back({row % 2 ? 190.0 - along : 10.0 + along, 20.5 + 30 * row});
    }
    return points;
}

TEST(Stroke, EqualsOneStampOfTheWholeStroke)
{
    std::vector<QPointF> zigzag;
    for (int i = 0; i < 30; ++i)
        zigzag.push_back({10.0 + i * 6, i % 2 ? 20.0 : 130.0}); // sharp turns, edges crossing
    // Repeated points give segments of no length, at the start, in the middle and at the end.
    const std::vector<QPointF> repeated {
        {40, 40}, {40, 40}, {90, 60}, {90, 60}, {90, 60}, {60.5, 100.25}, {60.5, 100.25}};
    // Returns along the same line and then half a pixel or so beside it, so new edges fall on old
    // ones.
    const std::vector<QPointF> backAndForth {{30, 70}, {170, 70}, {30, 70}, {170, 71}, {100, 70.5}};
    const std::vector<QPointF> tinySteps = [] {
        std::vector<QPointF> points;
        // Steps of 0.37 pixels across, far shorter than the pen is wide, so each segment mostly
        // covers what is already painted.
        for (int i = 0; i < 200; ++i)
            points.push_back({50 + i * 0.37, 60 + std::sin(i * 0.1) * 20});
        return points;
    }();
    const std::vector<QPointF> pastTheEdges {{-30, 20}, {100, -40}, {230, 80}, {120, 190}, {-5, 149.5}};
    // Coordinates such as -1e12 do not fit a 32-bit integer, yet the segments to and from them
    // cross the layer and must be right there.
    const std::vector<QPointF> farAway {{50, 50}, {1e9, 60}, {150, 100}, {-1e12, -3e11}, {100, 75}};
    const struct {
        const char* name;
        StrokeStyle style;
        BlendMode mode;
        std::vector<QPointF> points;
    } cases[] = {
        {"pen, random walk", {6, Red}, BlendMode::Paint, randomWalk(1, 300)},
        {"eraser, random walk", {16, Red}, BlendMode::Erase, randomWalk(2, 300)},
        {"pen, sharp turns", {6, Red}, BlendMode::Paint, zigzag},
        {"eraser, sharp turns", {16, Red}, BlendMode::Erase, zigzag},
        {"pen, repeated points", {6, Red}, BlendMode::Paint, repeated},
        {"eraser, repeated points", {16, Red}, BlendMode::Erase, repeated},
        {"pen, back over itself", {6, Red}, BlendMode::Paint, backAndForth},
        {"pen, sub-pixel steps", {6, Red}, BlendMode::Paint, tinySteps},
        {"eraser, sub-pixel steps", {16, Red}, BlendMode::Erase, tinySteps},
        {"translucent pen", {9, QColor(255, 0, 0, 100)}, BlendMode::Paint, randomWalk(3, 100)},
        {"translucent eraser", {9, QColor(0, 0, 0, 100)}, BlendMode::Erase, randomWalk(4, 100)},
        {"thin pen", {2, Red}, BlendMode::Paint, randomWalk(5, 100)},
        {"past the edges", {6, Red}, BlendMode::Paint, pastTheEdges},
        {"points far off the layer", {6, Red}, BlendMode::Paint, farAway},
        {"pen, rows in shuffled order", {6, Red}, BlendMode::Paint, locallyShuffled(rows(900, 180), 6, 20)},
        {"eraser, rows in shuffled order", {16, Red}, BlendMode::Erase,
            locallyShuffled(rows(900, 180), 7, 20)},
        {"pen, random walk in shuffled order", {6, Red}, BlendMode::Paint,
            locallyShuffled(randomWalk(8, 300), 8, 5)},
        {"pen, sub-pixel steps in shuffled order", {6, Red}, BlendMode::Paint,
            locallyShuffled(tinySteps, 9, 20)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelImage layer(200, 150);
        // Gives the eraser something to remove and the pen both opaque and half-transparent pixels
        // to blend with.
        paintBands(layer);
        // Taken before the stroke touches the layer; afterwards the copy would already hold the
        // stroke.
        const auto expected = stampedOnce(layer, c.style, c.mode, c.points);
        Stroke stroke(c.style, c.mode, c.points[0]);
        draw(stroke, layer, c.points);
        expectStampedOnce(layer, *expected);
    }
}

TEST(Stroke, PaintThenEraseMatchesStampingEachStrokeOnce)
{
    PixelImage layer(200, 150);
    auto expected = std::make_unique<PixelImage>(200, 150);
    const struct {
        StrokeStyle style;
        BlendMode mode;
        std::vector<QPointF> points;
    } strokes[] = {
        {{6, Red}, BlendMode::Paint, randomWalk(10, 200)},
        {{6, Red}, BlendMode::Paint, randomWalk(11, 200)},
        {{16, Red}, BlendMode::Erase, randomWalk(12, 200)},
        {{6, Red}, BlendMode::Paint, randomWalk(13, 200)},
        {{16, Red}, BlendMode::Erase, randomWalk(14, 200)},
    };
    for (const auto& s : strokes) {
        // Built on the previous expected picture and never on the layer, so deviations from the
        // five strokes add up and must still fit the tolerance at the end.
        expected = stampedOnce(*expected, s.style, s.mode, s.points);
        Stroke stroke(s.style, s.mode, s.points[0]);
        draw(stroke, layer, s.points);
    }
    expectStampedOnce(layer, *expected);
}

TEST(Stroke, AnotherLayerGetsTheWholeStrokeWithTheNextSegment)
{
    const std::vector<QPointF> points = randomWalk(20, 120);
    // The first 60 points go to the first layer; the other 60 go straight to the next one.
    const std::vector<QPointF> before(points.begin(), points.begin() + 60);
    const StrokeStyle pen {6, Red};
    // Two of the layers are as large as the first, so size alone cannot tell the stroke that it
    // has another layer.
    const struct {
        const char* name;
        QSize size;
        bool painted;
    } cases[] = {
        {"cleared: an empty layer of the same size", {200, 150}, false},
        {"a layer with a drawing on it", {200, 150}, true},
        {"a larger layer", {260, 190}, false},
        {"a smaller layer", {120, 90}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PixelImage next(c.size.width(), c.size.height());
        if (c.painted)
            paintBands(next);
        PixelImage first(200, 150);
        Stroke stroke(pen, BlendMode::Paint, points[0]);
        draw(stroke, first, before);
        // Holds all 120 points, though the next layer is handed only the last 60. The first lineTo
        // on it has to bring along the part drawn elsewhere.
        const auto expected = stampedOnce(next, pen, BlendMode::Paint, points);
        for (std::size_t i = before.size(); i < points.size(); ++i)
            stroke.lineTo(next, points[i]);
        expectStampedOnce(next, *expected);
    }
}

TEST(Stroke, ALayerChangedMeanwhileGetsTheStrokeStampedAnew)
{
    const std::vector<QPointF> points = randomWalk(30, 80);
    const StrokeStyle pen {6, Red};
    PixelImage layer(200, 150);
    Stroke stroke(pen, BlendMode::Paint, points[0]);
    draw(stroke, layer, {points.begin(), points.begin() + 40});
    // The row runs through the stroke's start at (100, 75), so the foreign pixels lie partly on
    // what is already drawn.
    for (int x = 0; x < 200; ++x)
        layer.setPixel(x, 75, 0xff00ff00); // somebody else draws on the layer mid-stroke
    // The copy already holds the first 40 points and the green row, and the whole stroke is
    // stamped over both. Restoring the layer from before the stroke would lose the row.
    const auto expected = stampedOnce(layer, pen, BlendMode::Paint, points);
    for (std::size_t i = 40; i < points.size(); ++i)
        stroke.lineTo(layer, points[i]);
    expectStampedOnce(layer, *expected);
}

TEST(Stroke, AModeChangedMidStrokeStampsTheStrokeSoFarInTheNewMode)
{
    const std::vector<QPointF> points = randomWalk(40, 80);
    const StrokeStyle style {16, Red};
    PixelImage layer(200, 150);
    paintBands(layer);
    Stroke stroke(style, BlendMode::Paint, points[0]);
    draw(stroke, layer, {points.begin(), points.begin() + 40});
    // Starts from the bands with the first 40 points painted on them, then erases along all 80.
    // The painted half must thus be erased too, not just the path after the change.
    const auto expected = stampedOnce(layer, style, BlendMode::Erase, points);
    stroke.setMode(BlendMode::Erase);
    for (std::size_t i = 40; i < points.size(); ++i)
        stroke.lineTo(layer, points[i]);
    expectStampedOnce(layer, *expected);
}

TEST(Stroke, EdgesKeepTheirOpacityWhereSegmentsOverlap)
{
    // Many short segments along one line: stamped one after another, their edges would gain opacity.
    PixelImage layer(120, 40);
    Stroke stroke({6, Red}, BlendMode::Paint, {10, 20.5});
    for (int i = 1; i <= 100; ++i)
        stroke.lineTo(layer, {10.0 + i, 20.5});
    // The line is 6 thick around y 20.5 and ends at 23.5, so it covers half of pixel row 23.
    // Blending that half twice would give three quarters, which is the gain this test looks for.
    const int edge = qAlpha(layer.pixel(60, 23));
    PixelImage single(120, 40);
    Stroke once({6, Red}, BlendMode::Paint, {10, 20.5});
    once.lineTo(single, {110, 20.5});
    // Exact, without the tolerance used elsewhere: a hundred short segments and one long one must
    // give the same alpha.
    EXPECT_EQ(edge, qAlpha(single.pixel(60, 23)));
    // Together with the next check this proves that the pixel is a partly covered edge; at 0 or
    // 255 the equality would show nothing.
    EXPECT_GT(edge, 0);
    EXPECT_LT(edge, 255);
}

} // namespace
