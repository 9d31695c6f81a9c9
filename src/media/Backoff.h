#pragma once

// The waits between attempts to reopen a lost connection: 1 s, doubling up to 30 s, back to 1 s
// once a connection succeeds.
class Backoff {
public:
    static constexpr int FirstMs = 1000;
    static constexpr int MostMs = 30000;

    // The wait before the next attempt; each call doubles the one after it.
    int next();
    void reset() { m_nextMs = FirstMs; }

private:
    int m_nextMs = FirstMs;
};
