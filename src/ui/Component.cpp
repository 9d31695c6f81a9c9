/*
 * Keeps a component's layout size and calls resized() only when the size really differs, after
 * storing it.
 */
#include "ui/Component.h"

namespace ui {

display::TextFormat defaultTextFormat()
{
    return {{QStringLiteral("Arial")}, 12, false, Qt::black};
}

Component::Component() = default;
Component::~Component() = default;

void Component::setSize(const QSizeF& size)
{
    if (size == m_size)
        return;
    m_size = size;
    changed();
    resized();
}

} // namespace ui
