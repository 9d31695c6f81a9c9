/*
 * Counts ticks and keeps the next due time for a timer that enters itself in its stage's list when
 * built and leaves it when destroyed.
 */
#include "display/Timer.h"

#include "display/Stage.h"

#include <algorithm>

namespace display {

Timer::Timer(Stage& stage, int delayMs, int repeatCount)
    : m_stage(&stage)
    , m_delay(std::max(1, delayMs))
    , m_repeatCount(std::max(0, repeatCount))
{
    m_stage->m_timers.push_back(this);
}

Timer::~Timer()
{
    if (m_stage)
        std::erase(m_stage->m_timers, this);
}

void Timer::setDelay(int delayMs)
{
    m_delay = std::max(1, delayMs);
}

void Timer::start()
{
    if (m_running || !m_stage)
        return;
    m_running = true;
    m_due = m_stage->now() + m_delay;
    m_order = ++m_stage->m_timerOrder;
}

void Timer::stop()
{
    m_running = false;
}

void Timer::reset()
{
    m_running = false;
    m_count = 0;
}

void Timer::tick()
{
    ++m_count;
    // The next due time builds on the last, so lateness does not add up: due at 100 with delay 40,
    // it is next due at 140.
    if (m_repeatCount > 0 && m_count >= m_repeatCount)
        m_running = false;
    else
        m_due += m_delay;
    // Last: a listener may stop, restart or destroy the timer.
    Event event(Event::TimerTick);
    dispatchEvent(event);
}

} // namespace display
