// Handshake, both roles, both forms. The first byte picks the role under test and how the
// peer's blocks are made: as they came, or signed with the peer's key in either digest layout
// (random bytes never carry a valid digest, so the digest paths would never run otherwise).
// The rest is the peer's bytes. An independent model of the digest form checks every answer:
// the form chosen, the digest of our hello and the signature of our ack, and the verdict on
// the peer's ack. The same input cut in two must give the same verdict and output.
#include "rtmp/Handshake.h"
#include "rtmp/Sha256.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace {

using rtmp::Bytes;
using rtmp::ByteView;
using rtmp::Handshake;
using rtmp::Role;

constexpr size_t Block = Handshake::BlockSize;
constexpr size_t Hello = 1 + Block; // C0 C1 or S0 S1
constexpr size_t DigestLength = 32;

constexpr uint8_t KeyTail[32] = {0xF0, 0xEE, 0xC2, 0x4A, 0x80, 0x68, 0xBE, 0xE8, 0x2E, 0x00, 0xD0, 0xD1, 0x02,
    0x9E, 0x7E, 0x57, 0x6E, 0xEC, 0x5D, 0x2D, 0x29, 0x80, 0x6F, 0xAB, 0x93, 0xB8, 0xE6, 0x36, 0xCF, 0xEB,
    0x31, 0xAE};

struct Keys {
    Bytes hello; // signs C1 or S1
    Bytes ack; // derives the key that signs C2 or S2
};

Keys keysOf(std::string_view text)
{
    Keys keys {Bytes(text.begin(), text.end()), Bytes(text.begin(), text.end())};
    keys.ack.insert(keys.ack.end(), std::begin(KeyTail), std::end(KeyTail));
    return keys;
}

const Keys& keysOf(Role role)
{
    static const Keys client = keysOf("Genuine Adobe Flash Player 001");
    static const Keys server = keysOf("Genuine Adobe Flash Media Server 001");
    return role == Role::Client ? client : server;
}

Role peerOf(Role role)
{
    return role == Role::Client ? Role::Server : Role::Client;
}

size_t digestAt(const uint8_t* block, int layout)
{
    const size_t base = layout == 0 ? 8 : 772;
    return (size_t(block[base]) + block[base + 1] + block[base + 2] + block[base + 3]) % 728 + base + 4;
}

rtmp::detail::Sha256Digest digestOf(const uint8_t* block, size_t at, const Bytes& key)
{
    return rtmp::detail::hmacSha256(
        key, {{block, at}, {block + at + DigestLength, Block - at - DigestLength}});
}

// The layout whose digest is valid (0 first, as peers look), or -1. A zero version means the
// plain form whatever the bytes hold.
int signedLayout(const uint8_t* block, Role signer)
{
    if (std::all_of(block + 4, block + 8, [](uint8_t b) { return b == 0; }))
        return -1;
    for (int layout : {0, 1}) {
        const size_t at = digestAt(block, layout);
        const auto digest = digestOf(block, at, keysOf(signer).hello);
        if (std::equal(digest.begin(), digest.end(), block + at))
            return layout;
    }
    return -1;
}

void signHello(uint8_t* block, int layout, Role signer)
{
    block[4] |= 1;
    const size_t at = digestAt(block, layout);
    const auto digest = digestOf(block, at, keysOf(signer).hello);
    std::copy(digest.begin(), digest.end(), block + at);
}

// The signature an ack by `signer` carries in its last 32 bytes, answering `peerDigest`.
rtmp::detail::Sha256Digest ackSignature(const uint8_t* ack, const uint8_t* peerDigest, Role signer)
{
    const auto derived = rtmp::detail::hmacSha256(keysOf(signer).ack, {{peerDigest, DigestLength}});
    return rtmp::detail::hmacSha256(derived, {{ack, Block - DigestLength}});
}

bool ackIsSigned(const uint8_t* ack, const uint8_t* peerDigest, Role signer)
{
    const auto expected = ackSignature(ack, peerDigest, signer);
    return std::equal(expected.begin(), expected.end(), ack + Block - DigestLength);
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

struct Run {
    rtmp::DecodeStatus status = rtmp::DecodeStatus::InProgress;
    size_t consumed = 0;
    Bytes output;
    Handshake::Form form = Handshake::Form::Plain;
    std::string error;
};

Run run(Role role, ByteView input, size_t cut)
{
    Handshake handshake(role, 1);
    Run result;
    result.output = handshake.takeOutput();
    for (ByteView piece : {input.first(cut), input.subspan(cut)}) {
        size_t consumed = 0;
        result.status = handshake.receive(piece, consumed);
        check(consumed <= piece.size());
        result.consumed += consumed;
        const Bytes out = handshake.takeOutput();
        result.output.insert(result.output.end(), out.begin(), out.end());
        if (result.status != rtmp::DecodeStatus::InProgress)
            break;
        check(consumed == piece.size());
    }
    result.form = handshake.form();
    result.error = handshake.error();
    check(handshake.isComplete() == (result.status == rtmp::DecodeStatus::Done));
    check((result.status == rtmp::DecodeStatus::Error) == !result.error.empty());
    return result;
}

// What the side under test sent, checked against the model once the peer's hello is in.
void checkAnswer(Role role, const Bytes& peer, const Run& result)
{
    const uint8_t* peerHello = peer.data() + 1;
    const int layout = signedLayout(peerHello, peerOf(role));
    check(result.form == (layout < 0 ? Handshake::Form::Plain : Handshake::Form::Digest));
    // A server sends S0 S1 S2 at once; a client sent C0 C1 at the start and adds C2.
    check(result.output.size() == 1 + 2 * Block);
    const uint8_t* ownHello = result.output.data() + 1;
    const uint8_t* ownAck = ownHello + Block;
    if (role == Role::Client)
        check(signedLayout(ownHello, role) == 0);
    if (layout < 0) {
        check(std::equal(peerHello, peerHello + Block, ownAck));
        return;
    }
    if (role == Role::Server)
        check(signedLayout(ownHello, role) == layout);
    check(ackIsSigned(ownAck, peerHello + digestAt(peerHello, layout), role));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const Role role = data[0] & 1 ? Role::Client : Role::Server;
    const bool signPeerHello = data[0] & 2;
    const int peerLayout = (data[0] >> 2) & 1;
    const int ackMode = (data[0] >> 3) & 3; // 0 as given, 1 signed, 2 an echo of our hello
    Bytes peer(data + 1, data + size);

    // The hello the side under test sends first is the same in every run (fixed seed).
    Handshake probe(role, 1);
    const Bytes ownStart = probe.takeOutput();
    if (signPeerHello) {
        peer.resize(std::max(peer.size(), Hello));
        peer[0] = 3;
        signHello(peer.data() + 1, peerLayout, peerOf(role));
    }
    if (role == Role::Client && ackMode != 0 && peer.size() >= Hello) {
        peer.resize(std::max(peer.size(), Hello + Block));
        uint8_t* ack = peer.data() + Hello;
        const uint8_t* ownHello = ownStart.data() + 1;
        if (ackMode == 2) {
            std::copy(ownHello, ownHello + Block, ack);
        } else {
            const auto signature = ackSignature(ack, ownHello + digestAt(ownHello, 0), Role::Server);
            std::copy(signature.begin(), signature.end(), ack + Block - DigestLength);
        }
    }

    const Run whole = run(role, peer, peer.size());
    const Run cut = run(role, peer, (size_t(data[0] >> 5) * 977) % (peer.size() + 1));
    check(whole.status == cut.status && whole.consumed == cut.consumed && whole.output == cut.output
        && whole.form == cut.form && whole.error == cut.error);

    if (peer.size() < Hello || peer[0] != 3) {
        check(whole.status != rtmp::DecodeStatus::Done);
        return 0;
    }
    checkAnswer(role, peer, whole);
    if (peer.size() < Hello + Block) {
        check(whole.status == rtmp::DecodeStatus::InProgress);
        return 0;
    }
    // The server takes any C2; the client an S2 that answers the plain form, echoes its C1 or is
    // signed against its C1's digest.
    bool acceptable = true;
    if (role == Role::Client && whole.form == Handshake::Form::Digest) {
        const uint8_t* ack = peer.data() + Hello;
        const uint8_t* ownHello = ownStart.data() + 1;
        acceptable = std::equal(ownHello, ownHello + Block, ack)
            || ackIsSigned(ack, ownHello + digestAt(ownHello, 0), Role::Server);
    }
    check(whole.status == (acceptable ? rtmp::DecodeStatus::Done : rtmp::DecodeStatus::Error));
    check(!acceptable || whole.consumed == Hello + Block);
    return 0;
}
