#include "UiTestSupport.h"
#include "support/OffscreenStage.h"
#include "ui/Button.h"
#include "ui/Kit.h"
#include "ui/Label.h"
#include "ui/TextInput.h"

#include <QDir>
#include <QGlyphRun>
#include <QRawFont>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

namespace {

const char* const s_layout = R"(<view width="480" height="300">
  <image name="bg" skin="png.comp.toolbar_btn_exit_focused" width="480" height="300"/>
  <box name="group" x="20" y="20">
    <image skin="png.comp.joinIconName" x="0" y="0"/>
    <textinput name="room" skin="png.comp.textinput" x="80" y="16" width="320" height="40" size="24" text="会议室 A"/>
    <button name="go" skin="png.comp.logo_button_click" grid="10" x="80" y="90" width="200" height="50"
            text="登      录" size="28" bold="true" color="0xffffff"/>
  </box>
  <label name="hint" x="20" y="200" width="440" height="35" text="提示：用户名不能为空!" color="0xff0000" size="22"
         bold="true" align="center"/>
</view>)";

// The fonts Qt picks for a text in a format, and whether any glyph is missing (index 0).
struct Shaped {
    bool missingGlyph = false;
    QStringList families;
};

Shaped shape(const QString& text, const display::TextFormat& format)
{
    QFont font;
    font.setFamilies(format.faces);
    font.setPixelSize(int(format.sizePx));
    font.setBold(format.bold);
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    Shaped shaped;
    for (const QGlyphRun& run : layout.glyphRuns()) {
        shaped.families << run.rawFont().familyName();
        for (quint32 glyph : run.glyphIndexes())
            shaped.missingGlyph |= glyph == 0;
    }
    return shaped;
}

// Pixels in a region of the picture that pass a test.
int count(const QImage& image, const QRect& region, const std::function<bool(QColor)>& test)
{
    int n = 0;
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            n += test(image.pixelColor(x, y));
    return n;
}

bool red(QColor c)
{
    return c.red() > 180 && c.green() < 90 && c.blue() < 90;
}
bool white(QColor c)
{
    return c.red() > 230 && c.green() > 230 && c.blue() > 230;
}
bool dark(QColor c)
{
    return c.lightness() < 110;
}
bool blue(QColor c)
{
    return c.blue() > 150 && c.blue() > c.red() + 60;
}

TEST(Snapshot, ALayoutWithChineseTextRendersInACjkFont)
{
    testsupport::OffscreenStage host({480, 300});
    ui::Kit kit(host.stage());
    kit.prepareStage(50);
    ui::Settings settings;
    settings.resPath = uitest::packDir();
    kit.install(settings);
    bool done = false;
    kit.loader().load({"comp"}, [&] { done = true; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));

    auto* view = host.stage().addChildAt(kit.build(QByteArray(s_layout), QStringLiteral("snapshot")), 0);
    host.advanceFrames(1);
    const QImage picture = host.render().convertToFormat(QImage::Format_ARGB32);
    const QString file = QDir(QStringLiteral(ZV_TEST_OUTPUT_DIR)).filePath(QStringLiteral("ui-snapshot.png"));
    EXPECT_TRUE(picture.save(file)) << file.toStdString();
    ASSERT_EQ(picture.size(), QSize(480, 300));

    // Every Chinese text is shaped without a missing glyph, the Chinese from the CJK font.
    auto* hint = view->named<ui::Label>(u"hint");
    auto* go = view->named<ui::Button>(u"go");
    auto* room = view->named<ui::TextInput>(u"room");
    for (const auto& [text, format] : {std::pair {hint->text(), hint->format()},
             {go->label(), go->labelFormat()}, {room->text(), room->format()}}) {
        const Shaped shaped = shape(text, format);
        EXPECT_FALSE(shaped.missingGlyph) << text.toStdString();
        EXPECT_TRUE(shaped.families.join(u',').contains("WenQuanYi"))
            << shaped.families.join(u',').toStdString();
    }

    // The backdrop: dark blue where nothing lies on it.
    const QColor corner = picture.pixelColor(470, 290);
    EXPECT_TRUE(corner.blue() > corner.red() && corner.lightness() < 120) << corner.name().toStdString();

    // The hint: red text inside its box (centred, so clear at the box's ends), none outside.
    const QRect hintBox(20, 200, 440, 35);
    EXPECT_GT(count(picture, hintBox.adjusted(100, 0, -100, 0), red), 150);
    EXPECT_EQ(count(picture, hintBox.adjusted(0, 0, -400, 0), red), 0);
    EXPECT_EQ(count(picture, QRect(20, 240, 440, 40), red), 0);

    // The button: its blue skin at the ends and white label characters in the middle.
    const QRect button(100, 110, 200, 50);
    EXPECT_EQ(count(picture, QRect(106, 122, 20, 26), blue), 20 * 26);
    EXPECT_GT(count(picture, button.adjusted(40, 8, -40, -8), white), 80);

    // The field: its pale skin and the line edit's dark text painted into the picture.
    const QRect field(100, 36, 320, 40);
    EXPECT_GT(count(picture, QRect(330, 42, 80, 28), [](QColor c) { return c.lightness() > 220; }),
        80 * 28 * 9 / 10);
    EXPECT_GT(count(picture, field.adjusted(8, 6, -200, -6), dark), 60);
}

} // namespace
