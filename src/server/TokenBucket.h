#pragma once

#include <algorithm>
#include <chrono>

namespace server {

// A rate bound: tokens come at `rate` a second, at most `burst` of them saved up, and each
// event takes one. Time is the caller's, so that tests can step it.
class TokenBucket {
public:
    using Clock = std::chrono::steady_clock;

    TokenBucket(double rate, double burst, Clock::time_point now)
        : m_rate(rate)
        , m_burst(burst)
        , m_tokens(burst)
        , m_last(now)
    { }

    // Takes a token; false, taking nothing, when none is left.
    bool take(Clock::time_point now)
    {
        if (now > m_last) {
            m_tokens =
                std::min(m_burst, m_tokens + m_rate * std::chrono::duration<double>(now - m_last).count());
            m_last = now;
        }
        if (m_tokens < 1)
            return false;
        m_tokens -= 1;
        return true;
    }

private:
    double m_rate;
    double m_burst;
    double m_tokens;
    Clock::time_point m_last;
};

} // namespace server
