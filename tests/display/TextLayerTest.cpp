#include "display/TextLayer.h"

#include "display/Bitmap.h"
#include "display/Stage.h"
#include "display/TextLine.h"
#include "display/detail/Beneath.h"
#include "display/detail/Effects.h"
#include "display/detail/LinePicture.h"
#include "display/detail/PixelMath.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <random>

namespace {

using namespace display;

// Blending a line beneath the ones above it instead of over the ones below rounds each channel
// differently where lines overlap: a unit per pile of lines, and never more than this.
constexpr int OverlapTolerance = 3;

const char* const ChatColours[] = {"#FFFFFF", "#ffe506", "#ffece0", "#e0ebff"};

struct Placement {
    const char* colour;
    qreal x, y;
    const char* secondColour = nullptr; // for the text's second half, in markup of its own
};

QString fontRun(const char* colour, const QString& text)
{
    return QStringLiteral("<font color='%1' face='Microsoft YaHei,微软雅黑,SimHei' size='24'>%2</font>")
        .arg(QLatin1String(colour), TextLine::escapeHtml(text));
}

// The chat lines' look: 24-pixel text in a 400-pixel box with a black outline glow.
void addLine(Container& holder, const Placement& at, const QString& text)
{
    auto* line = holder.addNew<TextLine>("line");
    const qsizetype half = text.size() / 2;
    line->setHtmlText(at.secondColour
            ? fontRun(at.colour, text.left(half)) + fontRun(at.secondColour, text.mid(half))
            : fontRun(at.colour, text));
    line->setBoxWidth(400);
    line->setFilters({GlowFilter {Qt::black, 1.0, 2, 2, 10, 1}});
    line->setPosition(at.x, at.y);
}

// The same lines on two stages over a picture: one by one in a plain container, and in a layer.
struct Pair {
    explicit Pair(const std::vector<Placement>& lines, const std::function<void(TextLine&)>& adjust = {})
    {
        for (Stage* stage : {&oneByOne, &layered}) {
            QImage picture(stage->size(), QImage::Format_ARGB32_Premultiplied);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x)
                    picture.setPixel(x, y, qRgb(x % 256, y % 256, 90));
            stage->addNew<Bitmap>("picture", std::make_shared<PixelImage>(picture), Smoothing::Off);
        }
        Container* plain = oneByOne.addNew<Container>("chat");
        Container* layer = layered.addNew<TextLayer>("chat");
        int i = 0;
        for (const Placement& at : lines) {
            const QString text = QString::fromUtf8("用户%1：这是一条弹幕 comment & <b>").arg(i++);
            addLine(*plain, at, text);
            addLine(*layer, at, text);
        }
        if (adjust) {
            adjust(static_cast<TextLine&>(*plain->childAt(plain->numChildren() - 1)));
            adjust(static_cast<TextLine&>(*layer->childAt(layer->numChildren() - 1)));
        }
    }
    // Small, so that the pile lies deep over the whole stage as a storm piles lines over a screen.
    static constexpr QSize Size {640, 160};
    Stage oneByOne {Size};
    Stage layered {Size};
};

constexpr int Deep = 150;

// Lines piled deep enough on one spot for the layer to compose them beneath each other, as a storm
// piles them, and any further lines after them.
std::vector<Placement> pile(int count, std::vector<Placement> after = {})
{
    std::vector<Placement> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back({ChatColours[i % 4], 10.0 + (3 * i) % 60, 10.0 + (i * 7) % 11});
    lines.insert(lines.end(), after.begin(), after.end());
    return lines;
}

int largestChannelDifference(const QImage& a, const QImage& b, const QRect& where)
{
    int largest = 0;
    for (int y = where.top(); y <= where.bottom(); ++y) {
        for (int x = where.left(); x <= where.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return largest;
}

TEST(TextLayer, LooksAsLinesPaintedOneByOne)
{
    const QRect stage(QPoint(0, 0), Pair::Size);
    const struct {
        const char* name;
        std::vector<Placement> lines;
        std::function<void(TextLine&)> adjust;
        int tolerance;
    } cases[] = {
        {"apart", {{"#FFFFFF", 10, 10}, {"#ffe506", 480, 60}, {"#ffece0", -150, 120}, {"#e0ebff", 300, 130}},
            {}, 0},
        {"piled", pile(Deep), {}, OverlapTolerance},
        {"piled, some apart", pile(Deep, {{"#ffe506", 20, 95}, {"#ffece0", 430, 130}}), {}, OverlapTolerance},
        // Lines of two colours keep four bytes a pixel: composed alike, among the others and alone.
        {"piled, some of two colours", pile(Deep / 2, pile(Deep / 2, {{"#ffe506", 300, 120, "#e0ebff"}})),
            [](TextLine& l) { l.setHtmlText(fontRun("#ff0000", "红色") + fontRun("#00ff00", "绿色 & <b>")); },
            OverlapTolerance},
        {"apart, of two colours", {{"#FFFFFF", 10, 10, "#ffe506"}, {"#ffece0", 300, 100, "#FFFFFF"}}, {}, 0},
        {"piled, some cut by the stage's edges",
            pile(Deep, {{"#FFFFFF", -37, -9}, {"#ffe506", 333, 141}, {"#e0ebff", 601, 40}}), {},
            OverlapTolerance},
        // Not plain: painted one by one, so exactly alike.
        {"half-pixel", pile(Deep), [](TextLine& l) { l.setY(18.5); }, 0},
        {"scaled", pile(Deep), [](TextLine& l) { l.setScale(1.5); }, 0},
        {"faded", pile(Deep), [](TextLine& l) { l.setAlpha(0.5); }, 0},
        {"hidden", pile(Deep), [](TextLine& l) { l.setVisible(false); }, OverlapTolerance},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(c.lines, c.adjust);
        const QImage expected = pair.oneByOne.renderToImage();
        const QImage shown = pair.layered.renderToImage();
        EXPECT_LE(largestChannelDifference(expected, shown, stage), c.tolerance);
    }
}

// Where the piled lines overlap they may differ within the tolerance; where only one line lies, not at all.
TEST(TextLayer, OnlyOverlapsRoundDifferently)
{
    Pair pair(pile(Deep, {{"#ffe506", 500, 20}}));
    auto* chat = pair.layered.find<Container>("chat");
    auto* apart = chat->childAt(chat->numChildren() - 1);
    const QRect alone(QPoint(480, 0), QPoint(639, 159)); // right of the pile's boxes and glow
    ASSERT_GT(apart->bounds(nullptr).intersected(alone).width(), 100);
    const QImage expected = pair.oneByOne.renderToImage();
    const QImage shown = pair.layered.renderToImage();
    EXPECT_EQ(largestChannelDifference(expected, shown, alone), 0);
    EXPECT_LE(largestChannelDifference(expected, shown, QRect(QPoint(0, 0), Pair::Size)), OverlapTolerance);
}

// A repaint of changed parts paints the layer there only, as it paints a whole frame there.
TEST(TextLayer, PartialRepaintMatchesAWholeFrame)
{
    Pair pair(pile(Deep, {{"#ffece0", 500, 100}}));
    QImage kept(pair.layered.size(), QImage::Format_ARGB32_Premultiplied);
    {
        QPainter painter(&kept);
        pair.layered.render(painter, pair.layered.takeChanges());
    }
    auto* chat = static_cast<Container*>(pair.layered.find("chat"));
    for (int i = 0; i < chat->numChildren(); ++i)
        chat->childAt(i)->setX(chat->childAt(i)->x() - 7);
    const QRegion changes = pair.layered.takeChanges();
    ASSERT_FALSE(changes.isEmpty());
    ASSERT_NE(changes, QRegion(QRect(QPoint(0, 0), pair.layered.size())));
    {
        QPainter painter(&kept);
        pair.layered.render(painter, changes);
    }
    EXPECT_EQ(
        largestChannelDifference(kept, pair.layered.renderToImage(), QRect(QPoint(0, 0), kept.size())), 0);
}

// A chat line's picture is kept as two bytes a pixel when it is one colour over a black glow, four
// otherwise, and is the same picture either way.
TEST(LinePicture, KeepsTwoBytesAPixelOnlyWhereThatIsExact)
{
    const auto painted = [](QColor text, QColor glow) {
        QImage image(120, 34, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setFont(QFont(QStringList {"Microsoft YaHei", "SimHei"}, 24));
        painter.setPen(text);
        painter.drawText(QPointF(4, 27), QString::fromUtf8("弹幕 Ag&"));
        painter.end();
        detail::applyGlow(image, GlowFilter {glow, 1.0, 2, 2, 10, 1});
        return image;
    };
    const struct {
        const char* name;
        QColor text, glow;
        std::optional<QRgb> said; // the colour the line says its text has
        detail::LinePicture::Kind kind;
    } cases[] = {
        {"white", QColor("#FFFFFF"), Qt::black, 0xffffffff, detail::LinePicture::Kind::TextOverBlack},
        {"yellow", QColor("#ffe506"), Qt::black, 0xffffe506, detail::LinePicture::Kind::TextOverBlack},
        {"pink", QColor("#ffece0"), Qt::black, 0xffffece0, detail::LinePicture::Kind::TextOverBlack},
        {"blue", QColor("#e0ebff"), Qt::black, 0xffe0ebff, detail::LinePicture::Kind::TextOverBlack},
        {"black text", Qt::black, Qt::black, 0xff000000, detail::LinePicture::Kind::TextOverBlack},
        {"red glow", QColor("#FFFFFF"), Qt::red, 0xffffffff, detail::LinePicture::Kind::Argb},
        {"said wrongly", QColor("#ffe506"), Qt::black, 0xff00ff00, detail::LinePicture::Kind::Argb},
        {"several colours", QColor("#ffe506"), Qt::black, std::nullopt, detail::LinePicture::Kind::Argb},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage image = painted(c.text, c.glow);
        const detail::LinePicture picture(image, c.said);
        EXPECT_EQ(picture.kind(), c.kind);
        EXPECT_EQ(picture.toImage(), image);
    }
}

// A premultiplied picture of text over black: random coverage and opacity, with clear pixels
// scattered and in wide gaps, so that rows have groups that hold nothing.
QImage randomText(QSize size, std::mt19937& random)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (random() % 3 == 0 || (x / 24) % 5 == 3)
                continue;
            const quint32 coverage = random() % 256, opacity = std::max<quint32>(coverage, random() % 256);
            image.setPixel(x, y, detail::byteMul(0x00ffe506, coverage) | opacity << 24);
        }
    }
    return image;
}

// The composing with AVX2 gives what the one with SSE2 gives, and both what byteMul gives pixel by
// pixel (text over black within a unit where the band held something: it rounds once less), for both
// kinds of picture wherever a line falls on the band and whatever the band holds: on and off the
// band's grid of groups, cut by either edge, and with rows wider than a mask word.
TEST(LinePicture, ComposingBeneathMatchesByteMulOnEveryPath)
{
    const struct {
        QSize picture;
        int bandWidth;
        std::vector<QPoint> at;
    } shapes[] = {
        {{53, 5}, 75,
            {QPoint(0, 0), QPoint(3, 1), QPoint(-5, -2), QPoint(29, 4), QPoint(-51, 0), QPoint(70, 3)}},
        {{600, 3}, 1100,
            {QPoint(0, 0), QPoint(5, 1), QPoint(-517, 0), QPoint(-601, 0), QPoint(-59, 2), QPoint(490, 0),
                QPoint(1093, 1)}},
    };
    std::mt19937 random(7);
    using Compose = void (*)(const detail::BandPicture&, const detail::PlacedRows&);
    std::vector<Compose> paths {detail::composeBeneathSse2};
    if (__builtin_cpu_supports("avx2"))
        paths.push_back(detail::composeBeneathAvx2);
    for (const auto& shape : shapes) {
        const QImage image = randomText(shape.picture, random);
        const detail::LinePicture text(image, 0xffffe506), argb(image, std::nullopt);
        ASSERT_EQ(text.kind(), detail::LinePicture::Kind::TextOverBlack);
        ASSERT_EQ(argb.kind(), detail::LinePicture::Kind::Argb);

        // The rows' room a multiple of 8, as the layer keeps it, opaque past the used width.
        const int width = shape.bandWidth, height = 7, stride = (width + 7) / 8 * 8;
        const int maskWords = (stride / 8 + 63) / 64;
        std::vector<std::uint32_t> start(std::size_t(stride) * height);
        for (std::size_t x = 0; x < start.size(); ++x) {
            const quint32 alpha = random() % 4 == 0 ? 255 : random() % 256;
            start[x] = int(x % stride) >= width ? 0xff000000
                : random() % 3 == 0             ? 0
                                    : (alpha << 24 | (random() & 0xffffff)) & (alpha * 0x01010101);
        }
        for (const QPoint at : shape.at) {
            for (const detail::LinePicture* picture : {&text, &argb}) {
                SCOPED_TRACE(testing::Message() << image.width() << " wide at " << at.x() << "," << at.y()
                                                << (picture == &text ? " text" : " argb"));
                std::vector<std::uint32_t> expected = start;
                std::vector<int> tolerance(start.size(), 0);
                for (int y = std::max(0, at.y()); y < std::min(height, at.y() + image.height()); ++y) {
                    for (int x = std::max(0, at.x()); x < std::min(width, at.x() + image.width()); ++x) {
                        const std::size_t i = std::size_t(y * stride + x);
                        expected[i] +=
                            detail::byteMul(image.pixel(x - at.x(), y - at.y()), 255 - (start[i] >> 24));
                        tolerance[i] = picture == &text && start[i] != 0 ? 1 : 0;
                    }
                }
                std::vector<std::uint32_t> first;
                for (const Compose compose : paths) {
                    std::vector<std::uint32_t> pixels = start;
                    std::vector<std::uint64_t> mask(std::size_t(maskWords) * height, 0);
                    compose({pixels.data(), stride, mask.data(), maskWords, width, height},
                        picture->placedAt(at.x(), at.y()));
                    if (first.empty())
                        first = pixels;
                    EXPECT_EQ(pixels, first);
                    for (std::size_t i = 0; i < pixels.size(); ++i) {
                        const QRgb p = pixels[i], q = expected[i];
                        const int off =
                            std::max({std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
                        ASSERT_LE(off, tolerance[i]) << "pixel " << i % stride << "," << i / stride;
                    }
                    for (int y = 0; y < height; ++y) {
                        for (int group = 0; group < stride / 8; ++group) {
                            const auto from = pixels.begin() + y * stride + group * 8;
                            const bool opaque =
                                std::all_of(from, from + 8, [](std::uint32_t p) { return p >> 24 == 255; });
                            // A group is marked only once it is all opaque.
                            if (mask[std::size_t(y * maskWords + group / 64)] >> (group % 64) & 1) {
                                EXPECT_TRUE(opaque) << "row " << y << " group " << group;
                            }
                        }
                    }
                }
            }
        }
    }
}

} // namespace
