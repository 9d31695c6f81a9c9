#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace asio::ip {
class address;
}

namespace server {

// An IPv4 or IPv6 network in CIDR form ("192.0.2.0/24", "2001:db8::/32"; a bare address
// is the one host). IPv4 is kept as its IPv4-mapped IPv6 form, so that a peer that reaches
// a dual-stack listener as ::ffff:192.0.2.7 matches 192.0.2.0/24 as it would over IPv4.
class AddressRange {
public:
    static std::optional<AddressRange> parse(std::string_view text);

    bool contains(const asio::ip::address& address) const;

private:
    std::array<uint8_t, 16> m_network {};
    unsigned m_prefix = 0; // of the 128 bits
};

} // namespace server
