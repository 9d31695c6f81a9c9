#pragma once

#include "display/Event.h"

#include <QString>

// A failure of the live side of a VideoPlayback: "Play Failed", "Stream Not Found", "IO Error" or
// "Security Violation". Raised neither bubbling nor cancellable.
class VideoPlaybackErrorEvent : public display::Event {
public:
    static inline const QString ERROR = QStringLiteral("error");

    explicit VideoPlaybackErrorEvent(
        const QString& type, bool bubbles = false, bool cancelable = false, QString text = {})
        : display::Event(type, bubbles ? display::Bubbles::Yes : display::Bubbles::No)
        , _cancelable(cancelable)
        , _text(std::move(text))
    { }

    bool cancelable() const { return _cancelable; }
    // A short English description; empty unless given.
    const QString& text() const { return _text; }

private:
    bool _cancelable;
    QString _text;
};
