#pragma once

#include <QApplication>

namespace fuzz {

// The one QApplication of a fuzz target, made on first use on Qt's offscreen platform (libFuzzer
// and the replayer both start without one), with Qt's logs quiet. Widgets, fonts and sockets
// need it.
QApplication& application();

} // namespace fuzz
