/*
 * Draws a check box as vector shapes beside a text line and toggles it on a click. A change of
 * state, text or format ends in draw, which builds the square anew for the current state and
 * centres it and the label on the taller of the two.
 */
#include "ui/CheckBox.h"

#include "display/PointerEvent.h"
#include "display/Shape.h"
#include "display/TextLine.h"

namespace ui {

namespace {
const QColor s_accent(0x2f, 0x6f, 0xe4);
const QColor s_border(0x9a, 0xa8, 0xbf);
constexpr qreal s_labelGap = 6;
} // namespace

CheckBox::CheckBox()
    : m_box(addChild(std::make_unique<display::Shape>()))
    , m_label(addChild(std::make_unique<display::TextLine>()))
{
    m_label->setDefaultFormat(defaultTextFormat());
    m_label->setX(BoxSize + s_labelGap);
    setHandCursor(true);
    setMouseChildren(false);
    addEventListener(display::PointerEvent::Click, this, &CheckBox::onClick);
    draw();
}

CheckBox::~CheckBox()
{
    removeListenersOf(this);
}

void CheckBox::setSelected(bool selected)
{
    m_selected = selected;
    draw();
}

const QString& CheckBox::label() const
{
    return m_label->text();
}

void CheckBox::setLabel(const QString& text)
{
    m_label->setText(text);
    draw();
}

const display::TextFormat& CheckBox::labelFormat() const
{
    return m_label->defaultFormat();
}

void CheckBox::setLabelFormat(const display::TextFormat& format)
{
    m_label->setDefaultFormat(format);
    draw();
}

QRectF CheckBox::contentBounds() const
{
    if (!size().isEmpty())
        return {QPointF(), size()};
    // Without a text the gap is left out too: the width is 18, otherwise 24 plus the text's width.
    const qreal width = m_label->text().isEmpty() ? BoxSize : m_label->x() + m_label->textWidth();
    return {0, 0, width, std::max(BoxSize, m_label->textHeight())};
}

void CheckBox::onClick(display::PointerEvent&)
{
    // The state changes before the event goes out, so a listener reads the new value. A listener
    // may call setSelected without raising the event again.
    setSelected(!m_selected);
    display::Event changed(Changed);
    dispatchEvent(changed);
}

void CheckBox::draw()
{
    // Text 24 high puts the square at 3 and the label at 0; text 14 high puts them at 0 and 2.
    const qreal height = std::max(BoxSize, m_label->textHeight());
    const qreal top = (height - BoxSize) / 2;
    m_label->setY((height - m_label->textHeight()) / 2);

    display::Graphics& g = m_box->graphics();
    g.clear();
    if (m_selected) {
        g.noLineStyle();
        g.beginFill(s_accent);
        g.drawRoundRect(0, top, BoxSize, BoxSize, 6, 6);
        g.endFill();
        g.lineStyle(2.2, Qt::white);
        g.moveTo(4.5, top + 9.5);
        g.lineTo(7.8, top + 12.8);
        g.lineTo(13.5, top + 5.8);
    } else {
        g.lineStyle(1.2, s_border);
        g.beginFill(Qt::white);
        // The inset is half the line's width, so the outline's outer edge falls on the 18 pixel
        // square.
        g.drawRoundRect(0.6, top + 0.6, BoxSize - 1.2, BoxSize - 1.2, 6, 6);
        g.endFill();
    }
}

} // namespace ui
