/*
 * Checks how an address range is read from text and which addresses it then contains. Accepted
 * ranges are parsed and asked about one address each; malformed text must yield no range at all.
 */
#include "server/AddressRange.h"

#include <asio/ip/address.hpp>
#include <gtest/gtest.h>

using server::AddressRange;

TEST(AddressRange, MatchesItsNetworkInEitherFamily)
{
    // The /9 rows cut inside an octet: 127 and 128 differ in the ninth bit, so only the first is
    // inside. An IPv4-mapped prefix counts 96 fixed bits, so /120 equals /24 on the IPv4 address.
    const struct {
        const char* range;
        const char* address;
        bool inside;
    } cases[] = {
        {"192.0.2.0/24", "192.0.2.7", true},
        {"192.0.2.0/24", "192.0.3.7", false},
        {"192.0.2.77/24", "192.0.2.1", true}, // host bits do not matter
        {"192.0.2.7", "192.0.2.7", true}, // a bare address is one host
        {"192.0.2.7", "192.0.2.8", false},
        {"10.0.0.0/9", "10.127.255.255", true},
        {"10.0.0.0/9", "10.128.0.0", false},
        {"0.0.0.0/0", "203.0.113.9", true},
        {"0.0.0.0/0", "2001:db8::1", false}, // every IPv4 address, and only those
        {"192.0.2.0/24", "::ffff:192.0.2.7", true}, // a dual-stack listener's view of an IPv4 peer
        {"::ffff:192.0.2.0/120", "192.0.2.7", true},
        {"2001:db8::/32", "2001:db8:ffff::1", true},
        {"2001:db8::/32", "2001:db9::1", false},
        {"::1", "::1", true},
        {"::1", "127.0.0.1", false},
        {"::/0", "127.0.0.1", true},
        {"127.0.0.0/8", "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        const auto range = AddressRange::parse(c.range);
        // Stops before an empty result is dereferenced below.
        ASSERT_TRUE(range) << c.range;
        EXPECT_EQ(range->contains(asio::ip::make_address(c.address)), c.inside)
            << c.range << " " << c.address;
    }
}

TEST(AddressRange, RefusesWhatIsNoNetwork)
{
    // Prefix lengths end at 32 for IPv4 and 128 for IPv6; signs and blanks are refused too.
    for (const char* text : {"", "/24", "192.0.2.0/", "192.0.2.0/33", "2001:db8::/129", "192.0.2.0/x",
             "192.0.2.0/24/1", "192.0.2", "host.example", "192.0.2.0/-1", "192.0.2.0/ 8"})
        EXPECT_FALSE(AddressRange::parse(text)) << text;
}
