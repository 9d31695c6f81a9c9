#include "BringForward.h"

#include <QWidget>

void bringForward(QWidget& window)
{
    // Minimised is cleared and active added; full screen or maximised stay as they were.
    window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window.show();
    window.raise();
    window.activateWindow();
}
