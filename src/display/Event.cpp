/*
 * Sets up events and offers their dispatchers as display objects through dynamic_cast, which gives
 * null when the cast does not fit.
 */
#include "display/Event.h"

#include "display/DisplayObject.h"

namespace display {

Event::Event(QString type, Bubbles bubbles)
    : m_type(std::move(type))
    , m_bubbles(bubbles)
{ }

Event::~Event() = default;

DisplayObject* Event::targetObject() const
{
    return dynamic_cast<DisplayObject*>(m_target);
}

DisplayObject* Event::currentTargetObject() const
{
    return dynamic_cast<DisplayObject*>(m_currentTarget);
}

} // namespace display
