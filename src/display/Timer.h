#pragma once

#include "display/EventDispatcher.h"

#include <cstdint>

namespace display {

class Stage;

// A timer on the stage's millisecond clock. While running it raises Event::TimerTick every delay ms
// (repeatCount times, or forever with 0) and then stops. Ticks happen inside Stage::advanceMs, so tests
// step them exactly. Either the timer or the stage may be destroyed first.
class Timer : public EventDispatcher {
public:
    Timer(Stage& stage, int delayMs, int repeatCount = 0);
    ~Timer() override;

    int delay() const { return m_delay; }
    void setDelay(int delayMs); // takes effect from the next tick; at least 1 ms
    int repeatCount() const { return m_repeatCount; }
    int currentCount() const { return m_count; }
    bool isRunning() const { return m_running; }

    // The first tick comes delay ms after start(); start() on a running timer changes nothing.
    void start();
    void stop();
    // Stops and sets the count back to 0.
    void reset();

private:
    friend class Stage;

    void tick(); // called by the stage when due

    Stage* m_stage;
    int m_delay;
    int m_repeatCount;
    int m_count = 0;
    bool m_running = false;
    std::int64_t m_due = 0;
    std::uint64_t m_order = 0; // ties between timers due at the same ms go in start order
};

} // namespace display
