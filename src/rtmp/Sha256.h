#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// SHA-256 and HMAC-SHA256 (FIPS 180-4, RFC 2104), for the digest handshake only: a few
// hashes per connection, so a plain implementation serves.
namespace rtmp::detail {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
public:
    Sha256();
    void update(std::span<const uint8_t> bytes);
    Sha256Digest finish();

private:
    void compress(const uint8_t* block);

    std::array<uint32_t, 8> m_state;
    std::array<uint8_t, 64> m_block {};
    size_t m_blockLength = 0;
    uint64_t m_totalLength = 0;
};

// HMAC-SHA256 of the concatenation of `parts` under `key`.
Sha256Digest hmacSha256(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts);

} // namespace rtmp::detail
