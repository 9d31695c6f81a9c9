#include "display/PointerEvent.h"

#include "display/DisplayObject.h"

namespace display {

PointerEvent::PointerEvent(QString type, QPointF stagePosition, Button primary, Bubbles bubbles)
    : Event(std::move(type), bubbles)
    , m_stagePosition(stagePosition)
    , m_primary(primary)
{ }

QPointF PointerEvent::localPosition() const
{
    if (auto* object = currentTargetObject())
        return object->globalToLocal(m_stagePosition);
    return m_stagePosition;
}

} // namespace display
