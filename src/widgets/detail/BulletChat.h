#pragma once

// Bullet-comment chat: lines that fly across the video area, the message panel and its switch.
//
// Every line moves at its own period and step, all on ONE clock: a single stage timer that wakes at
// the next moment some line is due and moves exactly the lines due then, so the lines stand where a
// timer per line would have put them while thousands in flight cost one timer. Lines of one period
// fall due in the order they started, round and round, so each period keeps its lines in a queue and
// a step costs the same however many lines fly. A line goes
// once what is drawn of it (its 400-pixel box, or less) has passed the left edge, and it lays out at
// most MaxLineChars characters: its box shows far fewer, and a huge message must not cost a huge
// layout or keep an invisible line flying for hours. The lines live in one layer above the widget's
// other children, which paints thousands of overlapping lines as one picture; once the last line has
// gone, the memory their pictures took is handed back to the system.

#include "display/WeakRef.h"

#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class RoomMessage;
class VideoPlayer;
namespace display {
class Event;
class Stage;
class TextLayer;
class TextLine;
class Timer;
} // namespace display

namespace widgets::detail {

struct PlayerSkin;

class BulletChat {
public:
    // A 400-pixel box at 24 pixels shows little more than a hundred characters.
    static constexpr int MaxLineChars = 300;

    BulletChat(VideoPlayer& player, const PlayerSkin& skin);
    ~BulletChat();

    void show(const QString& text);
    void received(const RoomMessage& message);
    void sendTyped();
    void sendTypedAndClear();
    void switchShowing();
    void togglePanel();
    void closePanel();

private:
    struct Flight {
        std::int64_t due;
        std::uint64_t order; // ties go in start order, as separate timers would
        int step;
        display::WeakRef<display::TextLine> line;
    };
    // The lines of one period, soonest due first.
    struct Lane {
        int period;
        std::deque<Flight> flights;
    };

    void sendLine(const QString& text);
    // The layer the next line joins: the widget's topmost child.
    display::TextLayer& topLayer();
    void ensureClock(display::Stage& stage);
    void tick(display::Event& event);
    // Moves one line by one step; false when it has left and was removed.
    bool advance(display::TextLine& line, int step) const;
    // The lane whose first line is due soonest; null when none flies.
    Lane* nextDue();
    void rearm(std::int64_t now);

    VideoPlayer& m_player;
    const PlayerSkin& m_skin;
    display::WeakRef<display::TextLayer> m_layer;
    std::vector<Lane> m_lanes; // one per period a line has flown at
    std::unique_ptr<display::Timer> m_clock;
    display::WeakRef<display::Stage> m_clockStage;
    std::uint64_t m_started = 0;
};

} // namespace widgets::detail
