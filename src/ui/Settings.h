#pragma once

#include <QString>

namespace ui {

// The settings the kit reads. The application owns the configuration record; it fills this
// from its record after the start-up parameters were applied. Defaults are the record's.
struct Settings {
    int frameRate = 50; // frames per second of the stage
    int movieIntervalMs = 100; // between frames of the kit's frame animations
    QString resPath; // prefix of relative resource paths; web addresses are used unchanged
    QString uiPath; // the compressed layout database; empty: none is loaded
    int tipDelayMs = 200;
    bool tipFollowMove = true;
    bool touchScrollEnable = true;
    bool mouseWheelEnable = true;
};

} // namespace ui
