#pragma once

// One join of the application, in this process: Main on an offscreen stage that is driven by the real
// clock exactly as the window host drives it (each frame period the stage's millisecond clock advances by
// the time that really passed, one frame is stepped, and the stage is painted into a frame buffer).
//
// Once the main view is up, the launch link goes to Runtime::launch(); the figure is the time from that
// call to the end of the first painted frame in which the player's video surface holds a decoded picture
// and is shown on the stage. The application is taken down again before the call returns.

#include <QString>

#include <chrono>
#include <optional>

namespace appbench {

struct AppTimes {
    // Main::start() to the main view taking launches (asset packs loaded).
    double startupMs = 0;
    // Runtime::launch() to the end of the first frame that painted a picture.
    double firstPictureMs = 0;
};

// `packRoot` is the folder that holds assets/comp and assets/vector. Empty when the main view did not come
// up, or no picture was shown, within `timeout` (each); the reason is on stderr.
std::optional<AppTimes> measureAppFirstPicture(
    const QString& link, const QString& liveHost, const QString& packRoot, std::chrono::milliseconds timeout);

} // namespace appbench
