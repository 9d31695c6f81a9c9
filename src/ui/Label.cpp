/*
 * Wraps one text line and passes it the layout width; without a positive width the box is removed.
 */
#include "ui/Label.h"

namespace ui {

Label::Label()
    : m_line(addChild(std::make_unique<display::TextLine>()))
{
    m_line->setDefaultFormat(defaultTextFormat());
    setMouseEnabled(false);
    setMouseChildren(false);
}

void Label::resized()
{
    m_line->setBoxWidth(size().width() > 0 ? std::optional<qreal>(size().width()) : std::nullopt);
}

} // namespace ui
