/*
 * Checks that roundHalfUp sends halves towards positive infinity, also below zero: -1.5 gives -1,
 * not -2.
 */
#include "utils/Rounding.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

TEST(Rounding, HalfwayGoesUpOtherwiseNearest)
{
    const std::pair<double, double> cases[] = {{160.5, 161}, {160.49, 160}, {-0.5, 0}, {-0.51, -1},
        {-1.5, -1}, {2, 2}, {0.5, 1}, {1e15 + 0.5, 1e15 + 1}};
    for (const auto& [value, rounded] : cases)
        EXPECT_EQ(utils::roundHalfUp(value), rounded) << value;
}

} // namespace
