/*
 * Tests how XML layouts become component trees, how such a tree takes clicks, and how a box
 * measures its children. Most tests build a view through the Layout fixture, whose asset library
 * is given no skins and whose text table starts empty, and then look components up by name. Faulty
 * input is covered by a table of cases, each of which has to leave a usable view and exactly one
 * log line. The numbers expected in the tests of the large layout come straight from its
 * attributes.
 */
#include "UiTestSupport.h"
#include "display/PointerEvent.h"
#include "support/OffscreenStage.h"
#include "ui/AssetLibrary.h"
#include "ui/Box.h"
#include "ui/Button.h"
#include "ui/CheckBox.h"
#include "ui/Image.h"
#include "ui/Label.h"
#include "ui/LayoutBuilder.h"
#include "ui/TextInput.h"
#include "ui/TextTable.h"

#include <gtest/gtest.h>

namespace {

// The XML declaration has to be the very first thing in the document, so it follows the opening of
// the raw string directly. The attributes use more than one spelling on purpose of coverage: bold
// as "true" and "1", colours as 0xffffff and #ff0000. Positions inside the group count from the
// group's corner, so the ok button at 156,320 lies at 316,446 on the view.
const char* const s_layout = R"(<?xml version="1.0" encoding="UTF-8"?>
<view name="screen" width="960" height="640">
  <image name="bg" skin="png.none.bg" width="960" height="640"/>
  <box name="group" x="160" y="126">
    <textinput name="userName" skin="png.none.field" x="209" y="130" width="320" height="40" size="32" align="left" text="111"/>
    <textinput name="passWd" masked="true" x="209" y="191" width="320" height="40"/>
    <button name="ok" x="156" y="320" width="366" height="50" grid="10" text="登      录" size="28" bold="true" color="0xffffff"/>
    <button name="back" x="256" y="392" width="150" height="50" text="取　消" visible="false"/>
    <checkbox name="remember" x="10" y="10" text="记住" selected="true"/>
  </box>
  <label name="hint" x="175" y="534" width="623" height="35" text="提示：" color="#ff0000" size="22" bold="1" align="center" visible="false"/>
  <label name="footer" x="218.5" y="560" size="18" font="Liberation Sans, Arial" text="footer"/>
</view>
)";

// Holds what a builder needs, fresh for each test, and captures the log so that a test can count
// its lines.
class Layout : public testing::Test {
protected:
    std::unique_ptr<ui::View> build(const char* xml)
    {
        // The source name is what log lines use to say where a fault lies; the faulty cases check
        // for it.
        return ui::LayoutBuilder(m_assets, m_texts).build(QByteArray(xml), QStringLiteral("test.xml"));
    }

    ui::AssetLibrary m_assets;
    ui::TextTable m_texts;
    uitest::LogCapture m_log;
};

TEST_F(Layout, BuildsEveryKindWithItsAttributes)
{
    const auto view = build(s_layout);
    EXPECT_EQ(view->name(), "screen");
    EXPECT_EQ(view->size(), QSizeF(960, 640));
    // The background, the group, the hint and the footer. What lies inside the group is not
    // counted here.
    ASSERT_EQ(view->numChildren(), 4);

    auto* group = view->named<ui::Box>(u"group");
    ASSERT_TRUE(group);
    EXPECT_EQ(group->position(), QPointF(160, 126));

    // The lookup goes down into the group, as the parent check shows, while the position stays
    // relative to the group.
    auto* user = view->named<ui::TextInput>(u"userName");
    ASSERT_TRUE(user);
    EXPECT_EQ(user->parent(), group);
    EXPECT_EQ(user->position(), QPointF(209, 130));
    EXPECT_EQ(user->size(), QSizeF(320, 40));
    EXPECT_EQ(user->text(), "111");
    EXPECT_EQ(user->format().sizePx, 32);
    EXPECT_EQ(user->echo(), ui::Echo::Plain);
    EXPECT_EQ(view->named<ui::TextInput>(u"passWd")->echo(), ui::Echo::Masked);
    EXPECT_EQ(view->named<ui::TextInput>(u"passWd")->lineEdit()->echoMode(), QLineEdit::Password);

    auto* ok = view->named<ui::Button>(u"ok");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->label(), QStringLiteral("登      录"));
    // A single number in grid applies to all four edges.
    EXPECT_EQ(ok->grid(), QMargins(10, 10, 10, 10));
    EXPECT_TRUE(ok->labelFormat().bold);
    EXPECT_EQ(ok->labelFormat().color, QColor(Qt::white));
    EXPECT_TRUE(ok->handCursor());
    EXPECT_FALSE(view->named(u"back")->isVisible());
    EXPECT_TRUE(view->named<ui::CheckBox>(u"remember")->isSelected());

    auto* hint = view->named<ui::Label>(u"hint");
    ASSERT_TRUE(hint);
    EXPECT_EQ(hint->text(), QStringLiteral("提示："));
    EXPECT_EQ(hint->format().color, QColor(0xff, 0, 0));
    EXPECT_EQ(hint->format().sizePx, 22);
    EXPECT_TRUE(hint->format().bold);
    // The layout gives this label no font, so it gets the default face.
    EXPECT_EQ(hint->format().faces, QStringList {"Arial"});
    EXPECT_EQ(hint->align(), display::TextAlign::Center);
    EXPECT_FALSE(hint->isVisible());
    // A label with a layout width is that wide whatever its text.
    EXPECT_EQ(hint->width(), 623);

    auto* footer = view->named<ui::Label>(u"footer");
    EXPECT_EQ(footer->position(), QPointF(218.5, 560));
    EXPECT_EQ(footer->format().faces, (QStringList {"Liberation Sans", "Arial"}));
    // The footer has no width attribute, so it is as wide as its text.
    EXPECT_NEAR(footer->width(), footer->textWidth(), 0.01);

    // Skins no pack holds leave images empty, and each is reported once.
    auto* bg = view->named<ui::Image>(u"bg");
    EXPECT_TRUE(bg->picture().isNull());
    EXPECT_EQ(bg->width(), 0);
    EXPECT_TRUE(m_log.joined().contains("png.none.bg")) << m_log.joined().toStdString();
    // One line each for png.none.bg and png.none.field, the two skins the layout names. Components
    // without a skin attribute report nothing.
    EXPECT_EQ(m_log.lines().size(), 2) << m_log.joined().toStdString();
}

TEST_F(Layout, TextsGoThroughTheTextTable)
{
    // With an empty table, as in the test before, texts come out as the layout writes them; an
    // entry for "footer" replaces that one.
    m_texts.insert(QStringLiteral("footer"), QStringLiteral("页脚"));
    EXPECT_EQ(build(s_layout)->named<ui::Label>(u"footer")->text(), QStringLiteral("页脚"));
}

// One faulty layout and what has to be left of it.
struct BadCase {
    const char* name;
    const char* xml;
    int children; // built at the top level
    const char* logged; // a fragment of the one log line
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadLayouts : public Layout, public testing::WithParamInterface<BadCase> { };

// The view is never null here, however bad the input. Exactly one line is logged, and it names
// both the fault and the source.
TEST_P(BadLayouts, LeaveThatPartEmptyWithOneLogLine)
{
    const BadCase& c = GetParam();
    const auto view = build(c.xml);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->numChildren(), c.children);
    ASSERT_EQ(m_log.lines().size(), 1) << m_log.joined().toStdString();
    EXPECT_TRUE(m_log.lines()[0].contains(QString::fromUtf8(c.logged))) << m_log.joined().toStdString();
    EXPECT_TRUE(m_log.lines()[0].contains("test.xml")) << m_log.joined().toStdString();
}

// The child counts show how far a fault reaches. Broken XML leaves nothing, even where a label was
// read before the error, and so does nesting beyond the limit, which takes the outermost box with
// it. An unknown component is skipped alone: of label, slider and box, two remain. A bad,
// oversized or unknown attribute does not cost the component that carries it, so the count stays
// 1.
INSTANTIATE_TEST_SUITE_P(Cases, BadLayouts,
    testing::Values(BadCase {"unclosed", "<view><label text='a'></view>", 0, "line 1"},
        BadCase {"notXml", "label text=a", 0, "line"}, BadCase {"empty", "", 0, "line"},
        BadCase {"wrongRoot", "<screen><label/></screen>", 0, "not <view>"},
        BadCase {"unknownKind", "<view><label/><slider/><box><label/></box></view>", 2,
            "unknown component <slider>"},
        BadCase {"childOfLeaf", "<view><label><label/></label></view>", 1, "holds no components"},
        BadCase {"badNumber", "<view><label x='ten'/></view>", 1, "x=\"ten\""},
        BadCase {"badColour", "<view><label color='red'/></view>", 1, "color=\"red\""},
        BadCase {"badGrid", "<view><button grid='1,2'/></view>", 1, "grid=\"1,2\""},
        BadCase {"unknownAttribute", "<view><image text='x'/></view>", 1, "no attribute text"},
        BadCase {"hugeSize", "<view><button width='100000' height='2'/></view>", 1, "width=\"100000\""},
        BadCase {"hugeTextSize", "<view><label size='100000' text='a'/></view>", 1, "size=\"100000\""},
        BadCase {"tooDeep",
            "<view><box><box><box><box><box><box><box><box><box><box><box><box><box><box><box><box>"
            "<box><box><box><box><box><box><box><box><box><box><box><box><box><box><box><box>"
            "<box><box><box><box><box><box><box><box><box><box><box><box><box><box><box><box>"
            "<box><box><box><box><box><box><box><box><box><box><box><box><box><box><box><box>"
            "</box></box></box></box></box></box></box></box></box></box></box></box></box>"
            "</box></box></box></box></box></box></box></box></box></box></box></box></box>"
            "</box></box></box></box></box></box></box></box></box></box></box></box></box>"
            "</box></box></box></box></box></box></box></box></box></box></box></box></box>"
            "</box></box></box></box></box></box></box></box></box></box></box></box></view>",
            0, "nested deeper"}));

// No skin can be found here, so the buttons and the check box have no picture to hit and have to
// react by their width and height.
TEST_F(Layout, ButtonsAndCheckBoxesTakeClicksOverTheirWholeRectangleWithoutSkins)
{
    testsupport::OffscreenStage host;
    auto* view = host.stage().addChild(build(s_layout));
    auto* ok = view->named<ui::Button>(u"ok");
    auto* back = view->named<ui::Button>(u"back");
    auto* remember = view->named<ui::CheckBox>(u"remember");
    testsupport::EventLog clicks;
    clicks.listen(*ok, display::PointerEvent::Click);
    clicks.listen(*remember, ui::CheckBox::Changed);
    // The stage hears the clicks that bubble up to it, so its entry comes after that of the
    // component that was hit.
    clicks.listen(host.stage(), display::PointerEvent::Click);

    // Near a corner of the button, where its label is not.
    host.pointerMove({160 + 156 + 3, 126 + 320 + 3});
    EXPECT_EQ(host.cursorShape(), Qt::PointingHandCursor);
    // The group's offset plus the button's position plus 3 pixels gives 319,449, just inside the
    // button's corner at 316,446.
    host.click({160 + 156 + 3, 126 + 320 + 3});
    EXPECT_EQ(clicks.joined().toStdString(), "click@ok click@stage");

    // The hidden button is never hit: the press goes to what lies beneath.
    clicks.clear();
    // The centre of the hidden button is at 491,543. The ok button ends at y 496 on the stage, so
    // it is not hit either, and only the stage reports a click.
    host.clickOn(*back);
    EXPECT_EQ(clicks.joined().toStdString(), "click@stage");

    clicks.clear();
    // The layout selects this box, so one click clears it. The change is reported before the click
    // reaches the stage.
    host.clickOn(*remember);
    EXPECT_FALSE(remember->isSelected());
    EXPECT_EQ(clicks.joined().toStdString(), "change@remember click@stage");
}

// The size runs from the box's own origin to the farthest right and bottom edges, which may belong
// to different children. Space to the left of and above the children is included.
TEST(Box, MeasuresTheFarthestEdgesOfItsVisibleChildren)
{
    ui::Box box;
    EXPECT_EQ(box.measuredSize(), QSizeF(0, 0));

    // Adds a text input with the given place and size; the box owns it.
    auto field = [&](qreal x, qreal y, QSizeF size) {
        auto* input = box.addChild(std::make_unique<ui::TextInput>());
        input->setPosition(x, y);
        input->setSize(size);
        return input;
    };
    field(209, 130, {320, 40});
    field(209, 252, {320, 40});
    auto* ok = box.addChild(std::make_unique<ui::Button>());
    ok->setPosition(156, 320);
    ok->setSize({366, 50});
    auto* back = box.addChild(std::make_unique<ui::Button>());
    back->setPosition(256, 392);
    back->setSize({150, 50});
    back->setVisible(false);
    // An image whose skin is missing has no size and does not count.
    auto* missing = box.addChild(std::make_unique<ui::Image>());
    missing->setPosition(700, 700);
    // The width comes from the fields, 209 + 320 = 529, as the ok button ends at 156 + 366 = 522.
    // The height comes from that button, 320 + 50 = 370. The hidden button would reach down to 442
    // but is left out.
    EXPECT_EQ(box.measuredSize(), QSizeF(529, 370));

    // A picture counts with its own size; showing the hidden button makes it count.
    auto* icon = box.addChild(std::make_unique<ui::Image>());
    icon->setPosition(125, 114);
    icon->setPicture(QImage(72, 72, QImage::Format_ARGB32));
    // Index 0 puts the panel behind the other children, which makes no difference to the
    // measuring.
    auto* panel = box.addChildAt(std::make_unique<ui::Image>(), 0);
    panel->setPicture(QImage(500, 300, QImage::Format_ARGB32));
    // Neither picture reaches past the edges found before: the icon ends at 197,186 and the panel
    // at 500,300.
    EXPECT_EQ(box.measuredSize(), QSizeF(529, 370));
    back->setVisible(true);
    // The button that is now visible ends at 406,442, so only the height grows.
    EXPECT_EQ(box.measuredSize(), QSizeF(529, 442));
    panel->setPicture(QImage(640, 420, QImage::Format_ARGB32));
    // The larger panel now sets the width, 640, but its 420 stays short of the button's lower edge
    // at 442.
    EXPECT_EQ(box.measuredSize(), QSizeF(640, 442));
}

} // namespace
