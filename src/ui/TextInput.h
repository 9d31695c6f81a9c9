#pragma once

#include "display/WeakRef.h"
#include "ui/Component.h"

#include <QImage>
#include <QLineEdit>
#include <QPointer>

namespace display {
class Bitmap;
class Event;
class Stage;
} // namespace display

namespace ui {

namespace detail {
class FieldEdit;
}

enum class Echo { Plain, Masked };

// A one-line text field: a skin stretched to the layout size, and a Qt line edit over it that
// does the editing (cursor, selection, clipboard, input methods).
//
// The line edit is a child of the stage host's native widget. Once per frame it is put in step
// with the field: the field's stage rectangle, whether the field is shown on the stage, and its
// accumulated opacity. A field taken off the stage hides its line edit at the next frame. When
// the stage is painted into an image (a screenshot, the offscreen host) the line edit's text is
// painted into the picture too. Focus comes only from clicking: Tab neither moves into nor out
// of a field, and Enter submits nothing.
//
// Every key press the line edit receives is first raised on the field as a
// display::KeyEvent::Down (bubbling to the stage), before the line edit acts on it. A listener
// may take the field off the stage or destroy it; the line edit then goes away once its event
// is over.
class TextInput : public Component {
public:
    TextInput();
    ~TextInput() override;

    QString text() const;
    void setText(const QString& text);
    Echo echo() const { return m_echo; }
    void setEcho(Echo echo);

    void setSkin(const QImage& skin);
    const QImage& skin() const { return m_skin; }
    const display::TextFormat& format() const { return m_format; }
    void setFormat(const display::TextFormat& format);
    display::TextAlign align() const { return m_align; }
    void setAlign(display::TextAlign align);

    // The editor itself (for tests, and to hand it focus).
    QLineEdit* lineEdit() const { return m_edit; }

    // Puts the line edit in step now rather than at the next frame.
    void syncNative();

protected:
    void resized() override;
    QRectF contentBounds() const override;
    void paintChildren(QPainter& painter) override;

private:
    friend class detail::FieldEdit;

    void keyPressed(int qtKey, const QString& text);
    void onFrame(display::Event& event);
    void fitSkin();

    QPointer<QLineEdit> m_edit; // owned; deleted here unless its parent widget went first
    display::Bitmap* m_skinBitmap;
    QImage m_skin;
    display::TextFormat m_format;
    display::TextAlign m_align = display::TextAlign::Left;
    Echo m_echo = Echo::Plain;
    display::WeakRef<display::Stage> m_stage; // the stage whose frames drive the sync
};

} // namespace ui
