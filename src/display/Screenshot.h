#pragma once

#include <QString>

namespace display {

class Stage;

// For --screenshot=FILE --quit-after=MS: after ms milliseconds of real time, writes the stage to a PNG at
// path and quits the application (exit code 0, or 1 if the file could not be written, logged once).
// The stage must outlive the delay.
void screenshotAndQuitAfter(Stage& stage, const QString& path, int ms);

} // namespace display
