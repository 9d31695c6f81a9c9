#pragma once

#include "display/TextLine.h"
#include "ui/Component.h"

namespace ui {

// One line of text. Without a layout size it is as wide as its text; with one, the text sits
// in a box that wide (aligned within it, clipped beyond it). Takes no pointer input.
class Label : public Component {
public:
    Label();

    const QString& text() const { return m_line->text(); }
    void setText(const QString& text) { m_line->setText(text); }
    // The simple font markup of display::TextLine.
    void setHtmlText(const QString& html) { m_line->setHtmlText(html); }

    const display::TextFormat& format() const { return m_line->defaultFormat(); }
    void setFormat(const display::TextFormat& format) { m_line->setDefaultFormat(format); }
    display::TextAlign align() const { return m_line->align(); }
    void setAlign(display::TextAlign align) { m_line->setAlign(align); }

    // The text's own size, whatever the box.
    qreal textWidth() const { return m_line->textWidth(); }
    qreal textHeight() const { return m_line->textHeight(); }

protected:
    void resized() override;

private:
    display::TextLine* m_line;
};

} // namespace ui
