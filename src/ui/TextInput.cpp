/*
 * Puts a native QLineEdit over a field of the display tree. The edit holds the text and takes the
 * keyboard, while the field keeps the skin, format and place; syncNative copies place, opacity and
 * visibility to the edit on each frame and after a resize. A key press goes the other way, from
 * FieldEdit::event through keyPressed to the field's listeners. Once parented to the stage's
 * widget the edit can be destroyed with it, so m_edit is tested before later use.
 */
#include "ui/TextInput.h"

#include "display/Bitmap.h"
#include "display/Event.h"
#include "display/KeyEvent.h"
#include "display/Stage.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>

namespace ui {

namespace detail {

// A line edit that focus reaches only by a click, in which Tab does nothing, and whose key
// presses are raised on its field first.
class FieldEdit : public QLineEdit {
public:
    explicit FieldEdit(TextInput& owner)
        : m_owner(&owner)
    {
        setFocusPolicy(Qt::ClickFocus);
        setFrame(false);
        setTextMargins(8, 0, 8, 0);
        QPalette colours = palette();
        // A transparent base lets what the host paints beneath, the skin included, show through.
        colours.setColor(QPalette::Base, Qt::transparent);
        setPalette(colours);
    }

    // True while a key press is being handled, when the edit must not be deleted directly.
    bool isHandlingKey() const { return m_keyDepth > 0; }

protected:
    bool event(QEvent* event) override
    {
        if (event->type() != QEvent::KeyPress)
            return QLineEdit::event(event);
        // A listener may destroy the field during keyPressed. The count tells the field's
        // destructor to defer deleting this edit, which is still running here; a count rather than
        // a flag also covers a press handled inside another.
        ++m_keyDepth;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (TextInput* owner = m_owner.get())
            owner->keyPressed(key->key(), key->text());
        const bool tab = key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab;
        // Reporting Tab as handled without passing it on keeps QWidget from moving the focus.
        const bool handled = tab || QLineEdit::event(event);
        --m_keyDepth;
        return handled;
    }

private:
    display::WeakRef<TextInput> m_owner;
    int m_keyDepth = 0;
};

} // namespace detail

namespace {

Qt::Alignment toQt(display::TextAlign align)
{
    switch (align) {
    case display::TextAlign::Center:
        return Qt::AlignHCenter | Qt::AlignVCenter;
    case display::TextAlign::Right:
        return Qt::AlignRight | Qt::AlignVCenter;
    case display::TextAlign::Left:
        break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

} // namespace

TextInput::TextInput()
    : m_edit(new detail::FieldEdit(*this))
    , m_skinBitmap(addChild(std::make_unique<display::Bitmap>(
          std::make_shared<display::PixelImage>(0, 0), display::Smoothing::On)))
    , m_format(defaultTextFormat())
{
    // The edit has no parent yet and would open as a window of its own if shown.
    m_edit->hide();
    setFormat(m_format);
    setMouseChildren(false);
    addEventListener(display::Event::EnterFrame, this, &TextInput::onFrame);
}

TextInput::~TextInput()
{
    if (display::Stage* stage = m_stage.get())
        stage->removeListenersOf(this);
    if (auto* edit = static_cast<detail::FieldEdit*>(m_edit.data()); edit && edit->isHandlingKey()) {
        // Destroyed by a listener of one of the edit's own key presses.
        edit->hide();
        edit->deleteLater();
    } else {
        delete edit;
    }
}

// Runs before the line edit handles the key, so a listener calling text() gets the text without
// this press.
void TextInput::keyPressed(int qtKey, const QString& text)
{
    display::KeyEvent down(display::KeyEvent::Down, display::KeyEvent::keyCodeFromQt(qtKey), text);
    dispatchEvent(down);
}

QString TextInput::text() const
{
    return m_edit ? m_edit->text() : QString();
}

void TextInput::setText(const QString& text)
{
    if (m_edit)
        m_edit->setText(text);
}

void TextInput::setEcho(Echo echo)
{
    m_echo = echo;
    if (m_edit)
        m_edit->setEchoMode(echo == Echo::Masked ? QLineEdit::Password : QLineEdit::Normal);
}

void TextInput::setSkin(const QImage& skin)
{
    m_skin = skin;
    m_skinBitmap->setPixelImage(std::make_shared<display::PixelImage>(skin));
    fitSkin();
}

void TextInput::setFormat(const display::TextFormat& format)
{
    m_format = format;
    if (!m_edit)
        return;
    QFont font;
    font.setFamilies(format.faces);
    // Qt wants a pixel size above zero: 0.6 truncates to 0 and is raised to 1.
    font.setPixelSize(std::max(1, int(format.sizePx)));
    font.setBold(format.bold);
    m_edit->setFont(font);
    QPalette colours = m_edit->palette();
    colours.setColor(QPalette::Text, format.color);
    m_edit->setPalette(colours);
}

void TextInput::setAlign(display::TextAlign align)
{
    m_align = align;
    if (m_edit)
        m_edit->setAlignment(toQt(align));
}

void TextInput::resized()
{
    fitSkin();
    syncNative();
}

QRectF TextInput::contentBounds() const
{
    return {QPointF(), size()};
}

void TextInput::fitSkin()
{
    m_skinBitmap->setScale(1);
    if (!m_skin.isNull() && !size().isEmpty()) {
        m_skinBitmap->setWidth(size().width());
        m_skinBitmap->setHeight(size().height());
    }
}

void TextInput::onFrame(display::Event&)
{
    display::Stage* current = stage();
    // m_stage is the stage last listened to. When the field is removed, that stage's next frame
    // still arrives here, takes the listener off it and lets syncNative hide the edit, which would
    // otherwise stay on the host.
    if (current != m_stage.get()) {
        // Follow the frames of the stage itself, which keep coming after the field leaves it.
        if (display::Stage* old = m_stage.get())
            old->removeListenersOf(this);
        m_stage = current;
        if (current)
            current->addEventListener(display::Event::EnterFrame, this, &TextInput::onFrame);
    }
    syncNative();
}

void TextInput::syncNative()
{
    if (!m_edit)
        return;
    display::Stage* current = stage();
    QWidget* host = current ? current->nativeWidget() : nullptr;
    if (!host || !isShownOnStage()) {
        m_edit->hide();
        return;
    }
    // setParent hides a widget, which is one reason show comes last.
    if (m_edit->parentWidget() != host)
        m_edit->setParent(host);
    // Rounded outwards to whole pixels: x from 10.4 to 30.6 becomes 10 to 31. Under a rotation
    // this is the bounding box.
    m_edit->setGeometry(globalTransform().mapRect(QRectF(QPointF(), size())).toAlignedRect());

    const qreal opacity = concatenatedAlpha();
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(m_edit->graphicsEffect());
    if (opacity < 1) {
        if (!effect) {
            effect = new QGraphicsOpacityEffect;
            m_edit->setGraphicsEffect(effect);
        }
        effect->setOpacity(opacity);
    } else if (effect) {
        // The edit owns its effect, so this also deletes it.
        m_edit->setGraphicsEffect(nullptr);
    }
    m_edit->show();
}

void TextInput::paintChildren(QPainter& painter)
{
    Component::paintChildren(painter);
    // On the host's own widget the line edit paints itself; into any other picture it is
    // painted here, so screenshots show the field's text.
    if (!m_edit || m_edit->isHidden() || painter.device() == m_edit->parentWidget())
        return;
    // DrawWindowBackground is left out so the edit's background does not cover the skin painted
    // just before.
    m_edit->render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
}

} // namespace ui
