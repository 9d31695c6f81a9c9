#pragma once

#include "display/Event.h"

#include <QStringList>

// A launch of the application: the arguments it was launched with (the launch link first),
// empty for a launch without an argument.
class InvokeEvent : public display::Event {
public:
    static inline const QString INVOKE = QStringLiteral("invoke");

    explicit InvokeEvent(QStringList arguments)
        : display::Event(INVOKE)
        , _arguments(std::move(arguments))
    { }

    const QStringList& arguments() const { return _arguments; }

private:
    QStringList _arguments;
};
