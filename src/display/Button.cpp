/*
 * Picks the hit area by name as children arrive, so name them before adding.
 */
#include "display/Button.h"

namespace display {

Button::Button()
{
    setHandCursor(true);
    setMouseChildren(false);
}

void Button::childAdded(DisplayObject* child)
{
    if (child->name() == HitAreaChildName) {
        child->setVisible(false);
        setHitArea(child);
    }
}

} // namespace display
