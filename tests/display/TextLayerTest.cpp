#include "display/TextLayer.h"

#include "display/Bitmap.h"
#include "display/Stage.h"
#include "display/TextLine.h"

#include <QPainter>

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace display;

// Blending a line beneath the ones above it instead of over the ones below rounds each channel
// differently where lines overlap: a unit per pile of lines, and never more than this.
constexpr int OverlapTolerance = 3;

struct Placement {
    const char* colour;
    qreal x, y;
};

// The chat lines' look: 24-pixel text in a 400-pixel box with a black outline glow.
void addLine(Container& holder, const Placement& at, const QString& text)
{
    auto* line = holder.addNew<TextLine>("line");
    line->setHtmlText(
        QStringLiteral("<font color='%1' face='Microsoft YaHei,微软雅黑,SimHei' size='24'>%2</font>")
            .arg(QLatin1String(at.colour), TextLine::escapeHtml(text)));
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
    const char* colours[] = {"#FFFFFF", "#ffe506", "#ffece0", "#e0ebff"};
    std::vector<Placement> lines;
    for (int i = 0; i < count; ++i)
        lines.push_back({colours[i % 4], 10.0 + (3 * i) % 60, 10.0 + (i * 7) % 11});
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

} // namespace
