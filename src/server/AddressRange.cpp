/*
 * Parses a network in CIDR form and tests whether an address lies in it. Both sides go through
 * mappedBytes(), so one 128-bit comparison serves IPv4 and IPv6. parse() clears the host bits, and
 * contains() relies on that when it masks only the address.
 */
#include "server/AddressRange.h"

#include <asio/ip/address.hpp>

#include <charconv>
#include <string>

namespace server {

namespace {

std::array<uint8_t, 16> mappedBytes(const asio::ip::address& address)
{
    if (address.is_v4())
        return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4()).to_bytes();
    return address.to_v6().to_bytes();
}

} // namespace

std::optional<AddressRange> AddressRange::parse(std::string_view text)
{
    const size_t slash = text.find('/');
    std::error_code error;
    const auto address = asio::ip::make_address(std::string(text.substr(0, slash)), error);
    if (error)
        return std::nullopt;
    const unsigned width = address.is_v4() ? 32 : 128;
    unsigned prefix = width;
    if (slash != std::string_view::npos) {
        const std::string_view digits = text.substr(slash + 1);
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), prefix);
        // Refuses an empty prefix, trailing text as in "24x", and a prefix wider than the address
        // family.
        if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size() || prefix > width)
            return std::nullopt;
    }
    AddressRange range;
    range.m_network = mappedBytes(address);
    // An IPv4 prefix moves past the 96 bits of the mapped form: /24 becomes 120.
    range.m_prefix = prefix + (128 - width);
    // The host bits are cleared, so "192.0.2.7/24" means the network it lies in.
    for (unsigned bit = range.m_prefix; bit < 128; ++bit)
        range.m_network[bit / 8] &= static_cast<uint8_t>(~(0x80u >> (bit % 8)));
    return range;
}

bool AddressRange::contains(const asio::ip::address& address) const
{
    const auto bytes = mappedBytes(address);
    for (unsigned bit = 0; bit < m_prefix; bit += 8) {
        const unsigned bits = m_prefix - bit < 8 ? m_prefix - bit : 8;
        // Keeps the top `bits` bits of the byte: for an IPv4 /20 the last step has 4 bits, giving
        // 0xf0.
        const auto mask = static_cast<uint8_t>(0xff00u >> bits);
        if ((bytes[bit / 8] & mask) != m_network[bit / 8])
            return false;
    }
    return true;
}

} // namespace server
