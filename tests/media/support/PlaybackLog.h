/*
 * Turns the events of a VideoPlayback into short strings that a test can compare as one text. The
 * listeners added by watch() append to a shared list, which joined() and has() read. Calling
 * clear() empties the list between steps while the listeners stay attached.
 */
#pragma once

#include "media/Participant.h"
#include "media/ParticipantEvent.h"
#include "media/ShowMessageEvent.h"
#include "media/VideoPlayback.h"
#include "media/VideoPlaybackErrorEvent.h"
#include "media/VideoPlaybackEvent.h"

#include <QStringList>

#include <ostream>

// QString in gtest messages.
inline void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}

namespace mediatest {

// Records every event a VideoPlayback raises, one word each in order: the type, "error:<text>",
// "tmmessage:<a>", "add:<userName>". Must be destroyed after the VideoPlayback it watches, or the
// VideoPlayback first.
class PlaybackLog {
public:
    // The listeners keep a pointer to this log, so it must stay at its address while they exist.
    // Watching the same object twice would record its events twice.
    void watch(VideoPlayback& playback)
    {
        for (const QString& type : {VideoPlaybackEvent::VOLUME_CHANGE, VideoPlaybackEvent::META_DATA,
                 VideoPlaybackEvent::CUE_POINT, VideoPlaybackEvent::BUFFER_EMPTY,
                 VideoPlaybackEvent::BUFFER_FULL, VideoPlaybackEvent::BUFFER_FLUSH, VideoPlaybackEvent::PLAY,
                 VideoPlaybackEvent::START, VideoPlaybackEvent::STOP, VideoPlaybackEvent::PAUSE,
                 VideoPlaybackEvent::SEEK, VideoPlaybackEvent::COMPLETE, VideoPlaybackEvent::CLOSE})
            playback.addListener(type, [this](display::Event& event) { lines << event.type(); });
        playback.addListener(VideoPlaybackErrorEvent::ERROR, [this](display::Event& event) {
            lines << "error:" + static_cast<VideoPlaybackErrorEvent&>(event).text();
        });
        playback.addListener(ShowMessageEvent::TMMESSAGE, [this](display::Event& event) {
            auto& message = static_cast<ShowMessageEvent&>(event);
            // The whole message is kept beside its line, since the line shows only the field "a".
            messages.push_back(message.msg());
            lines << "tmmessage:" + QString::fromStdString(std::string(message.msg()->stringAt("a")));
        });
        for (const QString& type :
            {ParticipantEvent::ADD, ParticipantEvent::REMOVE, ParticipantEvent::CHANGE})
            playback.addListener(type, [this](display::Event& event) {
                lines << event.type() + ":" + static_cast<ParticipantEvent&>(event).participant()->userName();
            });
    }

    QString joined() const { return lines.join(' '); }
    // Compares whole lines: "error" does not match "error:IO Error", so the text has to be given
    // too.
    bool has(const QString& line) const { return lines.contains(line); }
    void clear()
    {
        lines.clear();
        messages.clear();
    }

    QStringList lines;
    std::vector<std::shared_ptr<rtmp::AmfValue>> messages;
};

} // namespace mediatest
