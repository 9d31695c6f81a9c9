#pragma once

#include "display/Event.h"

#include <QPointF>

namespace display {

// Pointer input, targeted at the deepest object under the pointer that takes input, then bubbling up to
// the stage (rollOver and rollOut do not bubble: each object entered or left gets its own).
class PointerEvent : public Event {
public:
    static inline const QString Down = QStringLiteral("mouseDown");
    static inline const QString Up = QStringLiteral("mouseUp");
    static inline const QString Click = QStringLiteral("click"); // press and release on the same target
    static inline const QString Move = QStringLiteral("mouseMove");
    static inline const QString RollOver = QStringLiteral("rollOver");
    static inline const QString RollOut = QStringLiteral("rollOut");

    enum class Button { Up, Down };

    PointerEvent(QString type, QPointF stagePosition, Button primary, Bubbles bubbles = Bubbles::Yes);

    QPointF stagePosition() const { return m_stagePosition; }
    // The pointer in the coordinates of currentTarget (stage coordinates when it is no display object).
    QPointF localPosition() const;
    bool isPrimaryButtonDown() const { return m_primary == Button::Down; }

private:
    QPointF m_stagePosition;
    Button m_primary;
};

} // namespace display
