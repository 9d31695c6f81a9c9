/*
 * Checks text from markup to pixels in two stages. The FontMarkup tests parse short HTML strings
 * into runs, each a piece of text with its format, and compare text and formats without drawing
 * anything. The TextRender tests put one TextLine on a small offscreen stage, render it and count
 * the pixels in chosen rectangles that differ from the background. Where ink is expected the
 * counts are lower bounds, and where none may appear they must be exactly zero.
 */
#include "display/TextLine.h"

#include "display/Stage.h"
#include "display/detail/HtmlText.h"
#include "support/OffscreenStage.h"

#include <gtest/gtest.h>

namespace {

using namespace display;

TEST(FontMarkup, RunsAndEntities)
{
    // The format in force outside any tag: a case without a usable colour or size must come back
    // black and 12 pixels.
    TextFormat base;
    base.sizePx = 12;
    base.color = Qt::black;
    const struct {
        const char* html;
        const char* plain;
        int runs;
        QRgb firstColor;
        qreal firstSize;
    } cases[] = {
        {"<font color='#ff0000' face='A,B' size='24'>x &amp; y</font>", "x & y", 1, 0xffff0000, 24},
        {"a &lt;b&gt; c", "a <b> c", 1, 0xff000000, 12},
        {"<FONT COLOR=\"0x00ff00\">g</FONT>rest", "grest", 2, 0xff00ff00, 12},
        {"<font color='#ff0000'", "<font color='#ff0000'", 1, 0xff000000, 12}, // unfinished tag is text
        {"<i>x</i> &#20320;&#x597D; &bogus; 1 < 2", "x 你好 &bogus; 1 < 2", 1, 0xff000000, 12},
        {"<font size='huge' color='nonsense'>k</font>", "k", 1, 0xff000000, 12},
        {"<font color='#0000ff'><b>b</b>n</font></font>tail", "bntail", 3, 0xff0000ff, 12},
    };
    // Only the first run's format is compared. In the last case "b" is blue and bold, "n" blue and
    // "tail" plain, so three runs; the surplus closing font tag changes nothing.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.html);
        const auto runs = detail::parseFontMarkup(QString::fromUtf8(c.html), base);
        QString plain;
        for (const auto& run : runs)
            plain += run.text;
        EXPECT_EQ(plain, QString::fromUtf8(c.plain));
        // Each case expects at least one run, so stopping here on a mismatch also protects the
        // runs[0] reads below.
        ASSERT_EQ(int(runs.size()), c.runs);
        EXPECT_EQ(runs[0].format.color.rgba(), c.firstColor);
        EXPECT_EQ(runs[0].format.sizePx, c.firstSize);
    }
    // Face names are trimmed and the empty one after the last comma is dropped.
    const auto faced = detail::parseFontMarkup("<font face=' A , B,'>x</font>", base);
    EXPECT_EQ(faced[0].format.faces, QStringList({"A", "B"}));
    const auto bold = detail::parseFontMarkup("<b>b</b>n", base);
    EXPECT_TRUE(bold[0].format.bold);
    EXPECT_FALSE(bold[1].format.bold);
}

TEST(FontMarkup, EscapingShowsExactlyWhatWasTyped)
{
    // The typed text contains a real tag and a bare ampersand, so it survives only if escaping and
    // parsing undo each other exactly.
    const QString typed = "<b>R&D</b> & <font>";
    TextLine line;
    line.setHtmlText("<font color='#ffffff' size='24'>" + TextLine::escapeHtml(typed) + "</font>");
    EXPECT_EQ(line.text(), typed);
    EXPECT_EQ(TextLine::escapeHtml("a<b>&"), "a&lt;b&gt;&amp;");
}

// Ink: pixels that differ from the stage background.
int inkIn(const QImage& image, QRect area, QRgb background = 0xff808080)
{
    int count = 0;
    // Clipping keeps pixel() inside the image. QRect's bottom and right are inclusive, hence the
    // <= below: a top of 10 and a height of 8 cover rows 10 to 17.
    area &= image.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            count += image.pixel(x, y) != background;
    return count;
}

class TextRender : public ::testing::Test {
protected:
    TextLine* addLine(const QString& html)
    {
        auto* line = host.stage().addNew<TextLine>("line");
        line->setHtmlText(html);
        line->setPosition(20, 20);
        return line;
    }
    // Must stay equal to inkIn's default background, or every pixel would count as ink. Both black
    // and white text stand out from this grey.
    TextRender() { host.stage().setBackgroundColor(QColor(0x80, 0x80, 0x80)); }
    testsupport::OffscreenStage host {{400, 100}};
};

TEST_F(TextRender, GlowDrawsAroundTheText)
{
    auto* line = addLine("<font color='#ffffff' face='Microsoft YaHei,DejaVu Sans' size='24'>Hello</font>");
    const QRect above(20, 10, int(line->textWidth()), 8); // beside the glyphs, where only a glow reaches
    const QImage plain = host.render();
    EXPECT_EQ(inkIn(plain, above), 0);
    EXPECT_GT(inkIn(plain, QRect(20, 20, int(line->textWidth()), int(line->textHeight()))), 20);

    line->setFilters({GlowFilter {Qt::black, 1.0, 2, 2, 10, 1}});
    const QImage glowing = host.render();
    // The glow reaches a pixel or two beyond the glyphs: more ink, dark, around white text.
    const QRect box(18, 18, int(line->textWidth()) + 4, int(line->textHeight()) + 4);
    // Both counts use the same box, so the glyphs' own ink cancels out and the extra 50 pixels
    // must come from the glow.
    EXPECT_GT(inkIn(glowing, box), inkIn(plain, box) + 50);
    EXPECT_EQ(inkIn(glowing, QRect(200, 0, 200, 100)), 0);
}

TEST_F(TextRender, BoxWidthClipsAndAlignsAndOwnSizeIsKept)
{
    auto* line = addLine("<font color='#000000' size='20'>a rather long line of text here</font>");
    EXPECT_GT(line->textWidth(), 150);
    EXPECT_GT(line->textHeight(), 15);
    // The line starts at x = 20, so a box of 100 ends at 120 and nothing may be drawn from 121 on.
    // textWidth() still measures the whole text, not the box.
    line->setBoxWidth(100);
    EXPECT_DOUBLE_EQ(line->width(), 100);
    EXPECT_GT(line->textWidth(), 150);
    QImage image = host.render();
    EXPECT_GT(inkIn(image, QRect(20, 20, 100, 30)), 50);
    EXPECT_EQ(inkIn(image, QRect(121, 0, 279, 100)), 0);

    line->setHtmlText("<font color='#000000' size='20'>ab</font>");
    line->setBoxWidth(300);
    // The box now runs from 20 to 320, so two right-aligned letters leave the first 250 columns
    // empty and put ink just left of 320.
    line->setAlign(TextAlign::Right);
    image = host.render();
    EXPECT_EQ(inkIn(image, QRect(0, 0, 250, 100)), 0);
    EXPECT_GT(inkIn(image, QRect(290, 20, 30, 30)), 10);
}

TEST_F(TextRender, ChineseTextRendersWithRealGlyphs)
{
    // Tofu boxes would make two different characters draw the same pixels.
    auto* first = addLine(
        QString::fromUtf8("<font face='Microsoft YaHei,微软雅黑,SimHei,NSimSun' size='24'>我</font>"));
    // Both characters are cropped from the same spot, so the images can differ only through the
    // glyphs. The ink check rules out a blank first picture.
    const QImage one = host.render().copy(20, 20, 30, 30);
    first->setHtmlText(
        QString::fromUtf8("<font face='Microsoft YaHei,微软雅黑,SimHei,NSimSun' size='24'>们</font>"));
    const QImage other = host.render().copy(20, 20, 30, 30);
    EXPECT_GT(inkIn(one, one.rect()), 30);
    EXPECT_NE(one, other);
}

} // namespace
