#pragma once

// An offscreen stage for tests of any module: a hand-stepped frame and millisecond clock, pointer and
// key input, and rendering to an image. Header only; link zv_display.

#include "display/DisplayObject.h"
#include "display/OffscreenHost.h"

#include <QImage>
#include <QString>
#include <QStringList>

namespace testsupport {

class OffscreenStage : public display::OffscreenHost {
public:
    using display::OffscreenHost::OffscreenHost;

    // The centre of an object's bounds on the stage.
    static QPointF centreOf(const display::DisplayObject& object) { return object.bounds(nullptr).center(); }
    void clickOn(const display::DisplayObject& object) { click(centreOf(object)); }
    void moveOver(const display::DisplayObject& object) { pointerMove(centreOf(object)); }
};

// Records the events it hears as "type@name" (name of the object whose listener ran).
class EventLog {
public:
    void listen(display::EventDispatcher& source, const QString& type)
    {
        source.addEventListener(type, this, &EventLog::record);
    }
    void record(display::Event& event)
    {
        const display::DisplayObject* at = event.currentTargetObject();
        m_entries << event.type() + u'@' + (at ? at->name() : QStringLiteral("?"));
    }
    const QStringList& entries() const { return m_entries; }
    QString joined() const { return m_entries.join(u' '); }
    void clear() { m_entries.clear(); }

private:
    QStringList m_entries;
};

} // namespace testsupport
