/*
 * Builds two text inputs from a layout and types into the native line edits that stand over them.
 * Text flows from the line edit to the field at once, while position, opacity and visibility flow
 * from the field to the line edit when a frame is advanced. A test that moves, fades or hides
 * something must therefore step a frame before it looks at the line edit.
 */
#include "ui/TextInput.h"

#include "display/KeyEvent.h"
#include "support/OffscreenStage.h"
#include "ui/Kit.h"

#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QTest>

#include <gtest/gtest.h>

namespace {

const char* const s_layout = R"(<view>
  <box name="group" x="100" y="50">
    <textinput name="name" x="20" y="30" width="200" height="40" size="20" text="111"/>
    <textinput name="secret" x="20" y="90" width="200" height="40" masked="true" text="604"/>
  </box>
</view>)";

class Field : public testing::Test {
protected:
    Field()
    {
        m_view = m_host.stage().addChild(m_kit.build(QByteArray(s_layout), QStringLiteral("fields")));
        m_name = m_view->named<ui::TextInput>(u"name");
        m_secret = m_view->named<ui::TextInput>(u"secret");
        // The first frame places the line edits; the tests below read their geometry without
        // stepping again.
        m_host.advanceFrames(1);
    }

    testsupport::OffscreenStage m_host;
    ui::Kit m_kit {m_host.stage()};
    ui::View* m_view = nullptr;
    ui::TextInput* m_name = nullptr;
    ui::TextInput* m_secret = nullptr;
};

TEST_F(Field, EditsInALineEditOverTheFieldOnTheHostWidget)
{
    ASSERT_TRUE(m_name && m_secret);
    QLineEdit* edit = m_name->lineEdit();
    EXPECT_EQ(edit->parentWidget(), m_host.stage().nativeWidget());
    // The field's offset is added to its group's: 100 + 20 = 120 and 50 + 30 = 80.
    EXPECT_EQ(edit->geometry(), QRect(120, 80, 200, 40));
    EXPECT_FALSE(edit->isHidden());
    EXPECT_EQ(edit->focusPolicy(), Qt::ClickFocus);

    QTest::keyClicks(edit, "abc");
    EXPECT_EQ(m_name->text(), "111abc");
    // "111abc" loses its c, then Shift+Right from the start selects the first 1, and the typed 9
    // replaces it: "911ab".
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClick(edit, Qt::Key_Home);
    QTest::keyClick(edit, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClicks(edit, "9");
    EXPECT_EQ(m_name->text(), "911ab");

    // Chinese arrives through the input method: a preedit text, then the committed characters.
    QInputMethodEvent composing(QStringLiteral("ni"), {});
    QCoreApplication::sendEvent(edit, &composing);
    // Preedit text belongs to the line edit alone until it is committed, so the field still
    // reports the old text.
    EXPECT_EQ(m_name->text(), "911ab");
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("你好"));
    QCoreApplication::sendEvent(edit, &commit);
    EXPECT_EQ(m_name->text(), QStringLiteral("9你好11ab"));

    // Selection and the clipboard.
    edit->selectAll();
    edit->copy();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("9你好11ab"));
    // Only the leading 9 is selected, so the paste replaces it with the whole copied text and
    // keeps the rest behind it.
    edit->setSelection(0, 1);
    edit->paste();
    EXPECT_EQ(m_name->text(), QStringLiteral("9你好11ab你好11ab"));

    // Tab moves nothing and types nothing.
    QTest::keyClick(edit, Qt::Key_Tab);
    QTest::keyClick(edit, Qt::Key_Backtab);
    EXPECT_EQ(m_name->text(), QStringLiteral("9你好11ab你好11ab"));
}

TEST_F(Field, MasksThePasswordButKeepsItsText)
{
    EXPECT_EQ(m_secret->lineEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(m_secret->text(), "604");
    EXPECT_NE(m_secret->lineEdit()->displayText(), "604");
    QTest::keyClicks(m_secret->lineEdit(), "x");
    EXPECT_EQ(m_secret->text(), "604x");
}

TEST_F(Field, FollowsPositionVisibilityOpacityAndTheStage)
{
    QLineEdit* edit = m_name->lineEdit();
    auto* group = m_view->named(u"group");
    group->setPosition(10, 20);
    m_view->setAlpha(0.5);
    m_host.advanceFrames(1);
    // Again the sum of both offsets: 10 + 20 and 20 + 30. The size does not change.
    EXPECT_EQ(edit->geometry(), QRect(30, 50, 200, 40));
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(edit->graphicsEffect());
    ASSERT_TRUE(effect);
    EXPECT_DOUBLE_EQ(effect->opacity(), 0.5);
    m_view->setAlpha(1);
    m_host.advanceFrames(1);
    // At full opacity the effect is removed, not left in place with opacity 1.
    EXPECT_EQ(edit->graphicsEffect(), nullptr);

    group->setVisible(false);
    m_host.advanceFrames(1);
    EXPECT_TRUE(edit->isHidden());
    group->setVisible(true);
    m_host.advanceFrames(1);
    EXPECT_FALSE(edit->isHidden());

    // Taken off the stage, the field's line edit goes away with the next frame, and comes back
    // when the field is put back.
    auto taken = m_host.stage().takeChild(m_view);
    m_host.advanceFrames(1);
    EXPECT_TRUE(edit->isHidden());
    m_view = static_cast<ui::View*>(m_host.stage().addChild(std::move(taken)));
    m_host.advanceFrames(1);
    EXPECT_FALSE(edit->isHidden());

    // Destroying the field destroys its line edit.
    QPointer<QLineEdit> watch = edit;
    m_host.stage().removeChild(m_view);
    m_view = nullptr;
    EXPECT_TRUE(watch.isNull());
}

TEST_F(Field, RaisesEachKeyPressOnTheFieldBeforeTheLineEditActs)
{
    QStringList heard;
    auto listener = [&](display::Event& event) {
        auto& key = static_cast<display::KeyEvent&>(event);
        heard << QStringLiteral("%1:%2:%3").arg(key.keyCode()).arg(key.text(), m_name->text());
    };
    m_name->addListener(display::KeyEvent::Down, listener);
    QTest::keyClick(m_name->lineEdit(), Qt::Key_A);
    QTest::keyClick(m_name->lineEdit(), Qt::Key_Return);
    // The third part is the field's text at the moment of the event: still "111" when A is
    // pressed, since the letter goes in only after the listener has run.
    EXPECT_EQ(heard, (QStringList {"65:a:111", "13:\r:111a"}));

    // The press bubbles to the stage, and a listener may destroy the field there.
    QPointer<QLineEdit> edit = m_name->lineEdit();
    // This listener destroys the field while its line edit is still handling the key press. The
    // line edit has to outlive that call, so here it is only hidden and its deletion is posted,
    // unlike the immediate deletion when a field is removed outside a key press.
    m_host.stage().addListener(display::KeyEvent::Down, [&](display::Event&) {
        m_host.stage().removeChild(m_view);
        m_view = nullptr;
    });
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_FALSE(m_view);
    ASSERT_TRUE(edit);
    EXPECT_TRUE(edit->isHidden());
    // Delivers the posted deletion by hand, as no event loop is running to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(edit.isNull());
}

} // namespace
