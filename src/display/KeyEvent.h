#pragma once

#include "display/Event.h"

namespace display {

// A key press, raised on the stage's focus object (or the stage) and bubbling to the stage. Key codes
// are the platform's: ASCII upper-case letters and digits, Enter 13, Escape 27, Backspace 8, Tab 9,
// Space 32, arrows 37 to 40, Delete 46, and Back for the device's Back key.
class KeyEvent : public Event {
public:
    static inline const QString Down = QStringLiteral("keyDown");
    static inline const QString Up = QStringLiteral("keyUp");

    static constexpr int Enter = 13;
    static constexpr int Escape = 27;
    static constexpr int Back = 0x01000061; // Qt::Key_Back, the device's Back key

    KeyEvent(QString type, int keyCode, QString text);

    int keyCode() const { return m_keyCode; }
    const QString& text() const { return m_text; }

    // Maps a Qt::Key to the key code above; keys without a listed code keep their Qt value.
    static int keyCodeFromQt(int qtKey);

private:
    int m_keyCode;
    QString m_text;
};

} // namespace display
