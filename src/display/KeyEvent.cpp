/*
 * Builds key events, which bubble, and translates Qt keys to the event's own codes: letters and
 * digits pass through, listed keys get fixed numbers, and the rest keep Qt's value.
 */
#include "display/KeyEvent.h"

#include <Qt>

namespace display {

KeyEvent::KeyEvent(QString type, int keyCode, QString text)
    : Event(std::move(type), Bubbles::Yes)
    , m_keyCode(keyCode)
    , m_text(std::move(text))
{ }

int KeyEvent::keyCodeFromQt(int qtKey)
{
    if ((qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) || (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9))
        return qtKey; // Qt uses the ASCII codes of upper-case letters and digits
    switch (qtKey) {
    // The main Return key and the keypad's Enter both give 13, so listeners need only one test.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        return Enter;
    case Qt::Key_Escape:
        return Escape;
    case Qt::Key_Backspace:
        return 8;
    case Qt::Key_Tab:
        return 9;
    case Qt::Key_Space:
        return 32;
    case Qt::Key_Shift:
        return 16;
    case Qt::Key_Control:
        return 17;
    case Qt::Key_Alt:
        return 18;
    case Qt::Key_Left:
        return 37;
    case Qt::Key_Up:
        return 38;
    case Qt::Key_Right:
        return 39;
    case Qt::Key_Down:
        return 40;
    case Qt::Key_Delete:
        return 46;
    case Qt::Key_Back:
        return Back;
    // For example, F1 is reported as Qt::Key_F1 itself.
    default:
        return qtKey;
    }
}

} // namespace display
