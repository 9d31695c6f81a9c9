#include "ui/NineSlice.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

// A 40 × 30 skin whose nine pieces (edges 10 px) each have a colour of their own, with one
// odd pixel in every corner so a corner that moves or scales shows.
QImage patchwork()
{
    QImage image(40, 30, QImage::Format_ARGB32);
    const int xs[] = {0, 10, 30, 40}, ys[] = {0, 10, 20, 30};
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            for (int y = ys[row]; y < ys[row + 1]; ++y)
                for (int x = xs[column]; x < xs[column + 1]; ++x)
                    image.setPixel(x, y, qRgba(40 + column * 80, 40 + row * 80, 200, 255));
    for (auto [x, y] : {std::pair {3, 2}, {36, 2}, {3, 27}, {36, 27}})
        image.setPixel(x, y, qRgba(255, 255, 0, 128));
    return image;
}

struct Case {
    QSize size;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.size.width() << 'x' << c.size.height();
}

class NineSliceSizes : public testing::TestWithParam<Case> { };

TEST_P(NineSliceSizes, KeepsCornersAndStretchesTheRest)
{
    const QImage source = patchwork();
    const QSize size = GetParam().size;
    const QImage out =
        ui::nineSlice(source, QMargins(10, 10, 10, 10), size).convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(out.size(), size);

    // Every corner pixel is the source's, in place.
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(out.pixel(x, y), source.pixel(x, y));
            EXPECT_EQ(out.pixel(size.width() - 10 + x, y), source.pixel(30 + x, y));
            EXPECT_EQ(out.pixel(x, size.height() - 10 + y), source.pixel(x, 20 + y));
            EXPECT_EQ(out.pixel(size.width() - 10 + x, size.height() - 10 + y), source.pixel(30 + x, 20 + y));
        }
    }
    // Edges and centre keep their piece's colour across the whole stretched span.
    const int midX = size.width() / 2, midY = size.height() / 2;
    EXPECT_EQ(out.pixel(midX, 5), source.pixel(20, 5));
    EXPECT_EQ(out.pixel(midX, size.height() - 5), source.pixel(20, 25));
    EXPECT_EQ(out.pixel(5, midY), source.pixel(5, 15));
    EXPECT_EQ(out.pixel(size.width() - 5, midY), source.pixel(35, 15));
    EXPECT_EQ(out.pixel(midX, midY), source.pixel(20, 15));
    EXPECT_EQ(out.pixel(10, 10), source.pixel(20, 15));
    EXPECT_EQ(out.pixel(size.width() - 11, size.height() - 11), source.pixel(20, 15));
}

INSTANTIATE_TEST_SUITE_P(Sizes, NineSliceSizes,
    testing::Values(Case {{40, 30}}, Case {{366, 50}}, Case {{21, 300}}, Case {{1000, 21}}));

TEST(NineSlice, ShrinksTheEdgesOfATargetSmallerThanThemAndRefusesEmptyInput)
{
    const QImage small = ui::nineSlice(patchwork(), QMargins(10, 10, 10, 10), {12, 8});
    ASSERT_EQ(small.size(), QSize(12, 8));
    EXPECT_EQ(small.pixel(0, 0), patchwork().pixel(0, 0));

    EXPECT_TRUE(ui::nineSlice(QImage(), QMargins(10, 10, 10, 10), {10, 10}).isNull());
    EXPECT_TRUE(ui::nineSlice(patchwork(), QMargins(10, 10, 10, 10), {0, 10}).isNull());
    // Edges wider than the source are bounded by it.
    EXPECT_EQ(ui::nineSlice(patchwork(), QMargins(90, 90, 90, 90), {80, 60}).size(), QSize(80, 60));
}

} // namespace
