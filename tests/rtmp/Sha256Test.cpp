/*
 * Checks the SHA-256 and HMAC code against known answers. An input string is viewed as bytes and
 * hashed, and the digest is turned into lowercase hex, the form the expected values are written
 * in.
 */
#include "rtmp/Sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string hex(const rtmp::detail::Sha256Digest& digest)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    // High half of the byte first: 0xba gives "b" from the shift, then "a" from the mask.
    for (uint8_t byte : digest) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

// The span borrows the string's storage, so the string must outlive it.
std::span<const uint8_t> bytes(const std::string& text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string sha(const std::string& text)
{
    rtmp::detail::Sha256 hash;
    hash.update(bytes(text));
    return hex(hash.finish());
}

} // namespace

TEST(Sha256, MatchesPublishedVectors)
{
    EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 56 bytes leave too little of a 64-byte block for the padding mark and 8-byte length, so
    // padding spills into a second block.
    EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
    EXPECT_EQ(
        sha(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, HmacMatchesRfc4231)
{
    const std::string key = "Jefe";
    const std::string data = "what do ya want for nothing?";
    EXPECT_EQ(hex(rtmp::detail::hmacSha256(bytes(key), {bytes(data)})),
        "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    // A key longer than the block is hashed first (test case 6), and parts concatenate.
    const std::string longKey(131, '\xaa');
    EXPECT_EQ(hex(rtmp::detail::hmacSha256(bytes(longKey),
                  {bytes("Test Using Larger Than Block-"), bytes("Size Key - Hash Key First")})),
        "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}
