/*
 * Measures a group afresh on each call by asking its visible children for their bounds.
 */
#include "ui/Box.h"

#include <algorithm>

namespace ui {

QSizeF Box::measuredSize() const
{
    // Starting from zero, a child whose right edge is at -5 adds nothing.
    qreal right = 0, bottom = 0;
    for (int i = 0; i < numChildren(); ++i) {
        const display::DisplayObject* child = childAt(i);
        if (!child->isVisible())
            continue;
        const QRectF edges = child->bounds(this);
        if (edges.isNull())
            continue;
        right = std::max(right, edges.right());
        bottom = std::max(bottom, edges.bottom());
    }
    return {right, bottom};
}

} // namespace ui
