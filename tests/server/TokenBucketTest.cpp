/*
 * Checks the rate and burst limits of a token bucket by handing it made-up times, so ten minutes
 * of traffic needs no waiting. The start time goes to the constructor and each later time to
 * take(), which tells whether a call is accepted. One test counts acceptances over whole runs, the
 * other walks the edges of a single burst.
 */
#include "server/TokenBucket.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using server::TokenBucket;

// The bound of a room member's calls (200 a second, bursts of 400) against senders of
// steady rates, on a stepped clock.
TEST(TokenBucket, SteadySendersBelowTheRateAreNeverRefusedAndFloodsGetTheRate)
{
    struct Case {
        const char* who;
        std::chrono::microseconds interval;
        std::chrono::seconds duration;
        int minAccepted, maxAccepted; // of the whole run
    };
    // In the flood, the last call comes at 9.9999 s: 400 + 200 * 9.9999 = 2399.98, so 2399 whole
    // tokens, within the margin of one.
    const Case cases[] = {
        {"a presenter drawing, 100 moves a second for ten minutes", 10ms, 600s, 60000, 60000},
        {"just at the rate", 5ms, 60s, 12000, 12000},
        {"a flood of 10,000 a second", 100us, 10s, 400 + 2000 - 1, 400 + 2000 + 1},
    };
    for (const Case& c : cases) {
        auto now = TokenBucket::Clock::time_point() + 1h;
        TokenBucket bucket(200, 400, now);
        int accepted = 0;
        const auto end = now + c.duration;
        for (; now < end; now += c.interval)
            accepted += bucket.take(now);
        EXPECT_GE(accepted, c.minAccepted) << c.who;
        EXPECT_LE(accepted, c.maxAccepted) << c.who;
    }
}

TEST(TokenBucket, ABurstIsTakenAtOnceAndRefillsAtTheRate)
{
    auto now = TokenBucket::Clock::time_point() + 1h;
    TokenBucket bucket(200, 400, now);
    for (int i = 0; i < 400; ++i)
        ASSERT_TRUE(bucket.take(now)) << i;
    EXPECT_FALSE(bucket.take(now));
    // 4 ms earn 0.8 of a token. The refusal must keep that fraction, or the call at 5 ms would
    // fall short of one.
    EXPECT_FALSE(bucket.take(now + 4ms));
    EXPECT_TRUE(bucket.take(now + 5ms)) << "one token every 5 ms";
    EXPECT_FALSE(bucket.take(now + 5ms));
    EXPECT_FALSE(bucket.take(now - 1s)) << "a clock that goes back gives nothing";
    int refilled = 0;
    // The time stays the same, so only the first call refills and the loop ends; uncapped, 10 s
    // would earn about 2000.
    while (bucket.take(now + 10s))
        ++refilled;
    EXPECT_EQ(refilled, 400) << "no more than the burst is saved up";
}
