#pragma once

#include "ui/Component.h"

namespace ui {

// A group of components placed together. Its measured size is given by the farthest right and
// bottom edges of its visible children (hidden ones do not count), measured from its origin.
class Box : public Component {
public:
    QSizeF measuredSize() const;
};

} // namespace ui
