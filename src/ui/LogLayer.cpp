/*
 * Keeps the latest warnings as text lines, oldest first, in a layer that starts hidden and takes
 * no mouse input.
 */
#include "ui/LogLayer.h"

#include "display/TextLine.h"
#include "ui/Component.h"

namespace ui {

LogLayer::LogLayer()
{
    setName(QStringLiteral("logLayer"));
    setVisible(false);
    setMouseEnabled(false);
    setMouseChildren(false);
}

void LogLayer::append(const QString& text)
{
    // Makes room first, so the count never exceeds Lines.
    if (numChildren() == Lines)
        removeChild(childAt(0));
    display::TextFormat format = defaultTextFormat();
    format.color = QColor(0xff, 0xd0, 0x60);
    auto* line = addNew<display::TextLine>(QString());
    line->setDefaultFormat(format);
    line->setText(text);
    // Removing a line shifts the others, so all are placed again; 12-pixel text gives y 4, 20, 36.
    for (int i = 0; i < numChildren(); ++i)
        childAt(i)->setPosition(4, 4 + i * (format.sizePx + 4));
}

QString LogLayer::line(int index) const
{
    const auto* text = dynamic_cast<const display::TextLine*>(childAt(index));
    return text ? text->text() : QString();
}

} // namespace ui
