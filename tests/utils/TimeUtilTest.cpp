/*
 * Compares TimeUtil::format with a table of clock texts; negative and NaN seconds give "0:00".
 */
#include "utils/TimeUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace {

TEST(TimeUtil, FormatsClockTexts)
{
    // Rounding comes before the split into units: 3599.5 becomes 3600 and reads "1:00:00", never
    // "59:60".
    const std::pair<double, const char*> cases[] = {
        {0, "0:00"},
        {0.4, "0:00"},
        {0.5, "0:01"},
        {59.4, "0:59"},
        {59.5, "1:00"},
        {61, "1:01"},
        {599, "9:59"},
        {600, "10:00"},
        {3599, "59:59"},
        {3599.5, "1:00:00"},
        {3600, "1:00:00"},
        {3725, "1:02:05"},
        {36000, "10:00:00"},
        {90061, "25:01:01"},
        {-0.5, "0:00"},
        {-5, "0:00"},
        {NAN, "0:00"},
    };
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(TimeUtil::format(seconds).toStdString(), text) << "t = " << seconds;
}

} // namespace
