#pragma once

#include "display/Event.h"
#include "rtmp/AmfValue.h"

#include <QString>

#include <memory>

// Carries one room message (a keyed record: `a`, `txt`, `x`, `y`, `from`) from VideoPlayback to the
// player. VideoPlayback raises only TMMESSAGE; the player handles all three types alike. Raised
// neither bubbling nor cancellable.
class ShowMessageEvent : public display::Event {
public:
    static inline const QString TXTMESSAGE = QStringLiteral("txtmessage");
    static inline const QString WBMESSAGE = QStringLiteral("wbmessage");
    static inline const QString TMMESSAGE = QStringLiteral("tmmessage");

    ShowMessageEvent(const QString& type, std::shared_ptr<rtmp::AmfValue> msg)
        : display::Event(type)
        , _msg(msg ? std::move(msg) : std::make_shared<rtmp::AmfValue>(rtmp::AmfValue::object()))
    { }

    // The record; never null (a null record given to the constructor becomes an empty one).
    const std::shared_ptr<rtmp::AmfValue>& msg() const { return _msg; }
    // A new event of the same type holding the same record (shared, not copied).
    ShowMessageEvent clone() const { return ShowMessageEvent(type(), _msg); }

private:
    std::shared_ptr<rtmp::AmfValue> _msg;
};
