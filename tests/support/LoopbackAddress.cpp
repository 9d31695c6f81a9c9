#include "support/LoopbackAddress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <system_error>

namespace testsupport {

std::string ownLoopbackAddress(int variant)
{
    static const std::string binary = [] {
        std::error_code error;
        return std::filesystem::read_symlink("/proc/self/exe", error).string();
    }();
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string name =
        binary + ":" + test->test_suite_name() + "." + test->name() + "#" + std::to_string(variant);
    // FNV-1a: stable across runs, and 22 bits of it make a clash between two tests that run at once
    // unlikely.
    std::uint32_t hash = 2166136261u;
    for (const char c : name)
        hash = (hash ^ static_cast<std::uint8_t>(c)) * 16777619u;
    // 127.128-191.x.y, clear of the addresses below 127.128 that other tests pick by hand; y is never
    // 0 or 255.
    const std::uint32_t b = 128 + (hash & 0x3f);
    const std::uint32_t x = (hash >> 6) & 0xff;
    const std::uint32_t y = 1 + ((hash >> 14) % 254);
    return "127." + std::to_string(b) + "." + std::to_string(x) + "." + std::to_string(y);
}

} // namespace testsupport
