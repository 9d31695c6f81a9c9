/*
 * Looks a component up by name with a recursive walk that tests each child before its descendants,
 * so an outer match wins over one nested inside it.
 */
#include "ui/View.h"

namespace ui {

namespace {

display::DisplayObject* search(const display::Container& container, QStringView name)
{
    for (int i = 0; i < container.numChildren(); ++i) {
        display::DisplayObject* child = container.childAt(i);
        if (child->name() == name)
            return child;
        // A child that is no container has nothing below it and is passed over.
        if (const auto* inner = dynamic_cast<const display::Container*>(child))
            if (display::DisplayObject* found = search(*inner, name))
                return found;
    }
    return nullptr;
}

} // namespace

display::DisplayObject* View::named(QStringView name) const
{
    return search(*this, name);
}

} // namespace ui
