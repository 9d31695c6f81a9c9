#pragma once

class QWidget;

// Puts a top-level window in front of the user: out of the task bar when minimised, shown, on top
// of the others and holding the focus. For a link handed over to the running instance.
void bringForward(QWidget& window);
