#pragma once

#include "display/Event.h"

#include <QString>

// What happened to the live playback of a VideoPlayback. Carries nothing but its type. Raised neither
// bubbling nor cancellable.
class VideoPlaybackEvent : public display::Event {
public:
    static inline const QString VOLUME_CHANGE = QStringLiteral("volumeChange");
    static inline const QString META_DATA = QStringLiteral("metaData");
    static inline const QString CUE_POINT = QStringLiteral("cuePoint");
    static inline const QString BUFFER_EMPTY = QStringLiteral("bufferEmpty");
    static inline const QString BUFFER_FULL = QStringLiteral("bufferFull");
    static inline const QString BUFFER_FLUSH = QStringLiteral("bufferFlush");
    static inline const QString PLAY = QStringLiteral("play");
    static inline const QString START = QStringLiteral("start");
    static inline const QString STOP = QStringLiteral("stop");
    static inline const QString PAUSE = QStringLiteral("pause");
    static inline const QString SEEK = QStringLiteral("seek");
    static inline const QString COMPLETE = QStringLiteral("complete");
    static inline const QString CLOSE = QStringLiteral("close");
    // The room connection failed or closed, and when it has been reopened.
    static inline const QString ROOM_CLOSE = QStringLiteral("roomClose");
    static inline const QString ROOM_CONNECT = QStringLiteral("roomConnect");

    explicit VideoPlaybackEvent(const QString& type, bool bubbles = false, bool cancelable = false)
        : display::Event(type, bubbles ? display::Bubbles::Yes : display::Bubbles::No)
        , _cancelable(cancelable)
    { }

    bool cancelable() const { return _cancelable; }

private:
    bool _cancelable;
};
