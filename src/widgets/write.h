#pragma once

// The message panel of the player's controller: a field for the line being typed (wtext), a send button
// (sendMsg), a close button (input_close) and a check box that switches the showing of chat lines
// (tian_btn, ticked at the start); their names are in the skin's header. Drawn around its top centre;
// the player wires its controls.

#include "display/Clip.h"

class write : public display::Clip {
public:
    static constexpr qreal Width = 304;
    static constexpr qreal Height = 44;

    write();
    ~write() override;
};
