#pragma once

class QWidget;

namespace display {

// What a stage asks of whatever shows it (WindowHost, OffscreenHost). All calls come on the main thread.
class StageHost {
public:
    virtual ~StageHost() = default;
    // Paint what changed of the stage now, outside the frame rhythm.
    virtual void refreshNow() = 0;
    // The pointer's shape or visibility changed (Stage::cursorShape()).
    virtual void cursorChanged() = 0;
    // Stage::displayState() changed.
    virtual void displayStateChanged() = 0;
    // Stage::frameRate() changed.
    virtual void frameRateChanged() = 0;
    // A widget to parent native child widgets to (line edits of the UI kit), covering the stage.
    virtual QWidget* nativeWidget() = 0;
};

} // namespace display
