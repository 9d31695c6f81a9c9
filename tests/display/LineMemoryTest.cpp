#include "display/detail/LineMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using display::detail::LineBlock;

struct Held {
    LineBlock block;
    std::byte mark;
};

Held make(std::size_t bytes, int index)
{
    Held held {LineBlock(bytes), std::byte(index * 37 + 11)};
    std::fill_n(held.block.data(), bytes, held.mark);
    return held;
}

bool intact(const Held& held)
{
    return std::all_of(held.block.data(), held.block.data() + held.block.size(),
        [&held](std::byte b) { return b == held.mark; });
}

// Blocks of every size, enough to fill several chunks of some sizes, keep their bytes while others
// are freed and taken again in between (a block given twice, or a chunk given back while in use,
// shows as a changed byte, or under AddressSanitizer as a bad access).
TEST(LineBlock, BlocksKeepTheirBytesWhileOthersComeAndGo)
{
    const std::size_t sizes[] = {1, 100, 2048, 2049, 9000, 20000, 65536, 65537, 300000};
    std::mt19937 random(3);
    std::vector<Held> held;
    for (int i = 0; i < 900; ++i)
        held.push_back(make(sizes[random() % std::size(sizes)], i));
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = round; i < held.size(); i += 2)
            held[i] = make(sizes[random() % std::size(sizes)], int(i) + round);
        for (const Held& h : held)
            ASSERT_TRUE(intact(h)) << h.block.size() << " bytes";
    }
    LineBlock moved = std::move(held.front().block);
    EXPECT_EQ(held.front().block.data(), nullptr);
    EXPECT_TRUE(std::all_of(moved.data(), moved.data() + moved.size(),
        [mark = held.front().mark](std::byte b) { return b == mark; }));
    EXPECT_EQ(LineBlock(0).data(), nullptr);
}

} // namespace
