#pragma once

#include "display/Clip.h"

namespace display {

// A hand button: a clip that shows the hand pointer while the pointer is over it and whose own children
// take no pointer input. A child named hitArea_mc, whenever it is added, is hidden and becomes the area
// the button reacts over; without one it reacts over its drawing.
class Button : public Clip {
public:
    Button();

protected:
    void childAdded(DisplayObject* child) override;
};

} // namespace display
