/*
 * Runs the opening exchange as a small state machine that collects fixed-size blocks from input
 * cut anywhere and queues replies for the caller to send. A client queues its hello on
 * construction, whereas a server stays silent until the client's hello is complete and then queues
 * its hello and its ack together. The peer's hello decides the form, and the own hello and its
 * digest are kept because the client needs them to judge the server's ack. Success and failure are
 * both final states.
 */
#include "rtmp/Handshake.h"

#include "rtmp/Sha256.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rtmp {
namespace {

constexpr uint8_t Version = 3;
constexpr size_t DigestLength = 32;
constexpr size_t SignedLength = Handshake::BlockSize - DigestLength;

// The digest handshake's keys: the public constants of the protocol, the same in every
// peer. A client signs with the first 30 bytes of the player key, a server with the
// first 36 bytes of the server key; the whole keys derive the C2/S2 signing keys.
constexpr uint8_t KeyTail[32] = {0xF0, 0xEE, 0xC2, 0x4A, 0x80, 0x68, 0xBE, 0xE8, 0x2E, 0x00, 0xD0, 0xD1, 0x02,
    0x9E, 0x7E, 0x57, 0x6E, 0xEC, 0x5D, 0x2D, 0x29, 0x80, 0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB,
    0x31, 0xAE};

// `length` covers the text and the tail, `signingLength` the text alone: 62 and 30 for the player
// key, 68 and 36 for the server key.
struct Key {
    uint8_t bytes[68];
    size_t length;
    size_t signingLength;
};

// `textLength` may be at most 36, as the tail fills the other 32 of the 68 bytes.
Key makeKey(const char* text, size_t textLength)
{
    Key key {};
    std::memcpy(key.bytes, text, textLength);
    std::memcpy(key.bytes + textLength, KeyTail, sizeof KeyTail);
    key.length = textLength + sizeof KeyTail;
    key.signingLength = textLength;
    return key;
}

const Key& playerKey()
{
    static const Key key = makeKey("Genuine Adobe Flash Player 001", 30);
    return key;
}

const Key& serverKey()
{
    static const Key key = makeKey("Genuine Adobe Flash Media Server 001", 36);
    return key;
}

// The two places peers put the digest of C1/S1: a base offset plus a position chosen by
// four bytes just before it.
size_t digestOffset(const uint8_t* block, int layout)
{
    const size_t base = layout == 0 ? 8 : 772;
    const size_t sum = size_t(block[base]) + block[base + 1] + block[base + 2] + block[base + 3];
    // The remainder keeps the 32 digest bytes inside the block: offsets run from 12 to 739 in
    // layout 0 and from 776 to 1503 in layout 1. Four bytes of 200 sum to 800, which gives 72 and,
    // in layout 0, offset 84. No offset is 0, which leaves 0 free to mean that no digest was
    // found.
    return sum % 728 + base + 4;
}

// The HMAC skips the 32 bytes where the digest itself sits, so the same call serves to create a
// digest before it is stored and to check one already there. At offset 84 it covers 84 bytes
// before and 1420 after.
detail::Sha256Digest blockDigest(const uint8_t* block, size_t offset, const Key& key)
{
    return detail::hmacSha256({key.bytes, key.signingLength},
        {{block, offset}, {block + offset + DigestLength, Handshake::BlockSize - offset - DigestLength}});
}

// Finds a valid digest in either layout; returns its offset or 0.
size_t findDigest(const uint8_t* block, const Key& key)
{
    for (int layout : {0, 1}) {
        const size_t offset = digestOffset(block, layout);
        const detail::Sha256Digest digest = blockDigest(block, offset, key);
        if (std::equal(digest.begin(), digest.end(), block + offset))
            return offset;
    }
    return 0;
}

// The signature of a C2/S2 that answers a peer digest.
detail::Sha256Digest ackSignature(const uint8_t* ack, const uint8_t* peerDigest, const Key& key)
{
    // Signing takes two steps: the whole key over the peer's digest gives a one-time key, and that
    // key signs the first 1504 bytes of the ack. This ties the ack to the hello it answers.
    const detail::Sha256Digest derived =
        detail::hmacSha256({key.bytes, key.length}, {{peerDigest, DigestLength}});
    return detail::hmacSha256(derived, {{ack, SignedLength}});
}

// A hello with zeros here is taken as the plain form without searching for a digest.
bool versionIsZero(const uint8_t* block)
{
    return block[4] == 0 && block[5] == 0 && block[6] == 0 && block[7] == 0;
}

} // namespace

Handshake::Handshake(Role role, uint64_t seed)
    : m_role(role)
    , m_random(seed)
{
    if (m_role == Role::Client) {
        // C1 offering the digest form: time 0, a player version, random bytes, then the
        // digest in the first layout.
        m_ownHello.assign(8, 0);
        m_ownHello[4] = 9;
        m_ownHello[5] = 0;
        m_ownHello[6] = 124;
        m_ownHello[7] = 2;
        appendRandom(m_ownHello, BlockSize - 8);
        // The random fill must come first: the offset is computed from bytes 8 to 11, and the
        // digest covers the rest of the block. Changing any byte outside the digest afterwards
        // would invalidate it.
        const size_t offset = digestOffset(m_ownHello.data(), 0);
        const detail::Sha256Digest digest = blockDigest(m_ownHello.data(), offset, playerKey());
        std::copy(digest.begin(), digest.end(), m_ownHello.begin() + static_cast<std::ptrdiff_t>(offset));
        std::copy(digest.begin(), digest.end(), m_helloDigest);
        m_output.push_back(Version);
        m_output.insert(m_output.end(), m_ownHello.begin(), m_ownHello.end());
    }
}

DecodeStatus Handshake::receive(ByteView input, size_t& consumed)
{
    consumed = 0;
    // One call can pass through both steps when the blocks arrive together. If a client gets 3083
    // bytes at once, 1537 go to the hello and 1536 to the ack, so `consumed` is 3073 and the last
    // 10 bytes belong to the chunk stream. Once finished, a further call consumes nothing and
    // repeats the final result.
    while (m_state == State::WaitPeerHello || m_state == State::WaitPeerAck) {
        const size_t need = m_state == State::WaitPeerHello ? 1 + BlockSize : BlockSize;
        const size_t take = std::min(need - m_buffer.size(), input.size() - consumed);
        m_buffer.insert(m_buffer.end(), input.begin() + static_cast<std::ptrdiff_t>(consumed),
            input.begin() + static_cast<std::ptrdiff_t>(consumed + take));
        consumed += take;
        if (m_buffer.size() < need)
            return DecodeStatus::InProgress;
        if (m_state == State::WaitPeerHello) {
            if (m_buffer[0] != Version)
                return fail("handshake: unsupported RTMP version " + std::to_string(m_buffer[0]));
            // The pointer goes into m_buffer, which is therefore cleared only after the handler
            // returns.
            onPeerHello(m_buffer.data() + 1);
            m_state = State::WaitPeerAck;
        } else {
            if (!onPeerAck(m_buffer.data()))
                return DecodeStatus::Error;
            m_state = State::Complete;
        }
        // The next step counts its bytes from an empty buffer.
        m_buffer.clear();
    }
    return m_state == State::Complete ? DecodeStatus::Done : DecodeStatus::Error;
}

// Settles the form and queues the reply. A server appends S0, S1 and S2 in that order; a client
// has already queued C0 and C1 and adds just C2.
void Handshake::onPeerHello(const uint8_t* hello)
{
    if (m_role == Role::Server) {
        const size_t offset = versionIsZero(hello) ? 0 : findDigest(hello, playerKey());
        m_form = offset ? Form::Digest : Form::Plain;
        m_output.push_back(Version);
        // Time and version start as zeros, and the plain form leaves them so, which is what makes
        // a client using this class skip the digest search.
        m_ownHello.assign(8, 0);
        if (m_form == Form::Digest) {
            m_ownHello[4] = 4;
            m_ownHello[5] = 5;
            m_ownHello[6] = 0;
            m_ownHello[7] = 1;
        }
        appendRandom(m_ownHello, BlockSize - 8);
        if (m_form == Form::Digest) {
            // The offset ranges of the two layouts don't overlap, so this comparison identifies
            // the one the client used, and S1 answers in the same one.
            const int layout = offset == digestOffset(hello, 0) ? 0 : 1;
            const size_t ownOffset = digestOffset(m_ownHello.data(), layout);
            const detail::Sha256Digest digest = blockDigest(m_ownHello.data(), ownOffset, serverKey());
            std::copy(
                digest.begin(), digest.end(), m_ownHello.begin() + static_cast<std::ptrdiff_t>(ownOffset));
        }
        m_output.insert(m_output.end(), m_ownHello.begin(), m_ownHello.end());
        if (m_form == Form::Digest) {
            Bytes ack;
            appendRandom(ack, SignedLength);
            const detail::Sha256Digest signature = ackSignature(ack.data(), hello + offset, serverKey());
            ack.insert(ack.end(), signature.begin(), signature.end());
            m_output.insert(m_output.end(), ack.begin(), ack.end());
        } else {
            m_output.insert(m_output.end(), hello, hello + BlockSize);
        }
        return;
    }
    const size_t offset = versionIsZero(hello) ? 0 : findDigest(hello, serverKey());
    if (offset == 0) {
        m_form = Form::Plain;
        m_output.insert(m_output.end(), hello, hello + BlockSize);
        return;
    }
    m_form = Form::Digest;
    Bytes ack;
    appendRandom(ack, SignedLength);
    const detail::Sha256Digest signature = ackSignature(ack.data(), hello + offset, playerKey());
    ack.insert(ack.end(), signature.begin(), signature.end());
    m_output.insert(m_output.end(), ack.begin(), ack.end());
}

bool Handshake::onPeerAck(const uint8_t* ack)
{
    if (m_role == Role::Server || m_form == Form::Plain)
        return true;
    // The echo test comes before the signature test, so an echoing server passes even when the
    // digest form was agreed.
    if (std::equal(m_ownHello.begin(), m_ownHello.end(), ack))
        return true;
    // The server signed with the digest of our C1, so the expected value is recomputed from the
    // copy saved in the constructor.
    const detail::Sha256Digest expected = ackSignature(ack, m_helloDigest, serverKey());
    if (!std::equal(expected.begin(), expected.end(), ack + SignedLength)) {
        fail("handshake: the server's S2 signature does not match");
        return false;
    }
    return true;
}

Bytes Handshake::takeOutput()
{
    // The exchange leaves a definitely empty queue, so no byte is handed out twice.
    return std::exchange(m_output, {});
}

void Handshake::appendRandom(Bytes& out, size_t count)
{
    // splitmix64: the blocks need to differ between connections, not to be secret.
    for (size_t i = 0; i < count; ++i) {
        // The state advances once per 8 bytes, and the bytes between take successive parts of the
        // same 64-bit value, lowest first. A new call starts a new value, so the 1528 bytes of a
        // hello use 191 steps.
        if (i % 8 == 0) {
            m_random += 0x9E3779B97F4A7C15ull;
        }
        uint64_t z = m_random;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        out.push_back(static_cast<uint8_t>(z >> (8 * (i % 8))));
    }
}

DecodeStatus Handshake::fail(std::string reason)
{
    // This state ends the loop in receive() and makes later calls return Error.
    m_state = State::Failed;
    m_error = std::move(reason);
    return DecodeStatus::Error;
}

} // namespace rtmp
