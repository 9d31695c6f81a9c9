#pragma once

#include "ui/Component.h"

#include <QStringView>

namespace ui {

// A screen or part of one, usually built from a layout: holds components and finds them by
// name anywhere below it (a field inside a box is found by its own name).
class View : public Component {
public:
    // The first descendant of that name, depth first in drawing order, or null.
    display::DisplayObject* named(QStringView name) const;
    template<class T> T* named(QStringView name) const { return dynamic_cast<T*>(named(name)); }
};

} // namespace ui
