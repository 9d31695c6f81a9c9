/*
 * Computes SHA-256 over input that arrives in pieces, and HMAC-SHA256 on top of it. update()
 * gathers bytes into a 64-byte block and hands each full one to compress(), which folds it into
 * the eight state words. finish() sends its padding through the same path and then writes the
 * state out as the digest. Nothing resets an object after finish(), so one object hashes one
 * message, and hmacSha256() takes a fresh one for each of its hashes.
 */
#include "rtmp/Sha256.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace rtmp::detail {
namespace {

constexpr std::array<uint32_t, 64> RoundConstants = {
    0x428a2f98,
    0x71374491,
    0xb5c0fbcf,
    0xe9b5dba5,
    0x3956c25b,
    0x59f111f1,
    0x923f82a4,
    0xab1c5ed5,
    0xd807aa98,
    0x12835b01,
    0x243185be,
    0x550c7dc3,
    0x72be5d74,
    0x80deb1fe,
    0x9bdc06a7,
    0xc19bf174,
    0xe49b69c1,
    0xefbe4786,
    0x0fc19dc6,
    0x240ca1cc,
    0x2de92c6f,
    0x4a7484aa,
    0x5cb0a9dc,
    0x76f988da,
    0x983e5152,
    0xa831c66d,
    0xb00327c8,
    0xbf597fc7,
    0xc6e00bf3,
    0xd5a79147,
    0x06ca6351,
    0x14292967,
    0x27b70a85,
    0x2e1b2138,
    0x4d2c6dfc,
    0x53380d13,
    0x650a7354,
    0x766a0abb,
    0x81c2c92e,
    0x92722c85,
    0xa2bfe8a1,
    0xa81a664b,
    0xc24b8b70,
    0xc76c51a3,
    0xd192e819,
    0xd6990624,
    0xf40e3585,
    0x106aa070,
    0x19a4c116,
    0x1e376c08,
    0x2748774c,
    0x34b0bcb5,
    0x391c0cb3,
    0x4ed8aa4a,
    0x5b9cca4f,
    0x682e6ff3,
    0x748f82ee,
    0x78a5636f,
    0x84c87814,
    0x8cc70208,
    0x90befffa,
    0xa4506ceb,
    0xbef9a3f7,
    0xc67178f2,
};

constexpr uint32_t rotr(uint32_t x, int n)
{
    // `n` must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined for
    // a 32-bit value.
    return (x >> n) | (x << (32 - n));
}

} // namespace

Sha256::Sha256()
    : m_state {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19}
{ }

void Sha256::update(std::span<const uint8_t> bytes)
{
    m_totalLength += bytes.size();
    size_t offset = 0;
    while (offset < bytes.size()) {
        // A full block is emptied at once, so there is room for at least one byte here and the
        // loop always advances. With 10 bytes waiting, an update of 100 takes 54, compresses, then
        // keeps the other 46.
        const size_t take = std::min(bytes.size() - offset, m_block.size() - m_blockLength);
        std::memcpy(m_block.data() + m_blockLength, bytes.data() + offset, take);
        m_blockLength += take;
        offset += take;
        if (m_blockLength == m_block.size()) {
            compress(m_block.data());
            m_blockLength = 0;
        }
    }
}

Sha256Digest Sha256::finish()
{
    // Read before the padding goes in, because update() counts padding bytes in m_totalLength too.
    const uint64_t bitLength = m_totalLength * 8;
    const uint8_t one = 0x80;
    update({&one, 1});
    const uint8_t zero = 0;
    // Leaves exactly 8 bytes for the length. After a 60-byte message and the 0x80 the block holds
    // 61 bytes, so three zeros complete it and 56 more start another.
    while (m_blockLength != 56)
        update({&zero, 1});
    uint8_t lengthBytes[8];
    for (int i = 0; i < 8; ++i)
        lengthBytes[i] = static_cast<uint8_t>(bitLength >> (56 - 8 * i));
    // These 8 bytes fill the block, so the last compress() has run before the state is read below.
    update(lengthBytes);
    Sha256Digest digest;
    for (size_t i = 0; i < 8; ++i) {
        for (size_t j = 0; j < 4; ++j)
            digest[4 * i + j] = static_cast<uint8_t>(m_state[i] >> (24 - 8 * j));
    }
    return digest;
}

void Sha256::compress(const uint8_t* block)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        w[i] = (uint32_t(block[4 * i]) << 24) | (uint32_t(block[4 * i + 1]) << 16)
            | (uint32_t(block[4 * i + 2]) << 8) | block[4 * i + 3];
    }
    // Each further word mixes four earlier ones; the unsigned sums wrap modulo 2^32, as the
    // algorithm requires.
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];
    uint32_t e = m_state[4], f = m_state[5], g = m_state[6], h = m_state[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t s1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const uint32_t choice = (e & f) ^ (~e & g);
        const uint32_t t1 = h + s1 + choice + RoundConstants[i] + w[i];
        const uint32_t s0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = s0 + majority;
        // The order matters: going from h down to a, each variable is copied before it is
        // overwritten.
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
    m_state[4] += e;
    m_state[5] += f;
    m_state[6] += g;
    m_state[7] += h;
}

Sha256Digest hmacSha256(std::span<const uint8_t> key, std::initializer_list<std::span<const uint8_t>> parts)
{
    std::array<uint8_t, 64> blockKey {};
    // A key over 64 bytes is replaced by its 32-byte digest; a shorter one keeps the zeros behind
    // it.
    if (key.size() > blockKey.size()) {
        Sha256 hash;
        hash.update(key);
        const Sha256Digest digest = hash.finish();
        std::memcpy(blockKey.data(), digest.data(), digest.size());
    } else {
        std::memcpy(blockKey.data(), key.data(), key.size());
    }
    std::array<uint8_t, 64> inner;
    std::array<uint8_t, 64> outer;
    for (size_t i = 0; i < blockKey.size(); ++i) {
        inner[i] = blockKey[i] ^ 0x36;
        outer[i] = blockKey[i] ^ 0x5c;
    }
    Sha256 innerHash;
    innerHash.update(inner);
    // Feeding the parts in turn hashes their concatenation without building it in memory.
    for (std::span<const uint8_t> part : parts)
        innerHash.update(part);
    const Sha256Digest innerDigest = innerHash.finish();
    Sha256 outerHash;
    outerHash.update(outer);
    outerHash.update(innerDigest);
    return outerHash.finish();
}

} // namespace rtmp::detail
