#pragma once

#include "display/Event.h"

#include <QString>

#include <memory>

class Participant;

// A change of the room's roster kept by VideoPlayback: a member arrived, left, or changed its
// status. Copies keep the same participant. Raised neither bubbling nor cancellable.
class ParticipantEvent : public display::Event {
public:
    static inline const QString ADD = QStringLiteral("add");
    static inline const QString REMOVE = QStringLiteral("remove");
    static inline const QString CHANGE = QStringLiteral("change");

    ParticipantEvent(const QString& type, std::shared_ptr<Participant> participant)
        : display::Event(type)
        , _participant(std::move(participant))
    { }

    const std::shared_ptr<Participant>& participant() const { return _participant; }

private:
    std::shared_ptr<Participant> _participant;
};
