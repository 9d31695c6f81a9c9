#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>

namespace display {

class WindowHost;

// For --trace-frames=FILE: once a second, a line of the wall-clock time in milliseconds since the
// epoch, the frames the stage has run so far and the window's paints so far, so that a script can
// tell the frame rate of any second. The timer runs on the thread that runs the frames: a line written
// late still gives the rate right.
class FrameTrace : public QObject {
public:
    // False, having written nothing, when the file cannot be opened.
    bool start(const QString& path, const WindowHost& host);

private:
    void write();

    QFile m_file;
    QTimer m_timer;
    const WindowHost* m_host = nullptr;
};

} // namespace display
