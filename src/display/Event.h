#pragma once

#include <QString>

namespace display {

class DisplayObject;
class EventDispatcher;

enum class Bubbles { No, Yes };

// A typed event. Raised synchronously by EventDispatcher::dispatchEvent: every listener has run when that
// call returns. Subclass it for events that carry data; listeners name the subclass they expect.
class Event {
public:
    // Types raised by the display tree itself.
    static inline const QString EnterFrame = QStringLiteral("enterFrame"); // every frame tick
    static inline const QString Resize = QStringLiteral("resize"); // on the stage, after its size changed
    static inline const QString FullScreen =
        QStringLiteral("fullScreen"); // on the stage, display state changed
    static inline const QString PointerLeave =
        QStringLiteral("mouseLeave"); // on the stage, pointer left window
    static inline const QString TimerTick = QStringLiteral("timer"); // on a display::Timer, each tick

    explicit Event(QString type, Bubbles bubbles = Bubbles::No);
    virtual ~Event();
    Event(const Event&) = default;
    Event& operator=(const Event&) = default;

    const QString& type() const { return m_type; }
    bool bubbles() const { return m_bubbles == Bubbles::Yes; }

    // The object the event was raised on, and the one whose listeners run now (differs while bubbling).
    EventDispatcher* target() const { return m_target; }
    EventDispatcher* currentTarget() const { return m_currentTarget; }
    // The same as display objects, or null when the dispatcher is not one.
    DisplayObject* targetObject() const;
    DisplayObject* currentTargetObject() const;

    // Listeners of the current object still run; no further object is visited.
    void stopPropagation() { m_stopped = true; }
    bool isPropagationStopped() const { return m_stopped; }

private:
    friend class EventDispatcher;
    friend class DisplayObject;

    QString m_type;
    Bubbles m_bubbles;
    bool m_stopped = false;
    EventDispatcher* m_target = nullptr;
    EventDispatcher* m_currentTarget = nullptr;
};

} // namespace display
