#pragma once

#include "rtmp/Bytes.h"
#include "rtmp/DecodeStatus.h"
#include "rtmp/Role.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtmp {

// The RTMP handshake (C0 C1 C2 / S0 S1 S2, 1 + 1536 + 1536 bytes each way), both roles.
//
// Two forms exist. In the plain form each side echoes the other's random block. In the
// digest form, which Flash-era players and servers use and which some servers insist on
// before they serve H.264, C1 and S1 carry an HMAC-SHA256 digest at a position derived
// from their own bytes, and C2 and S2 are signed with keys derived from the peer's digest.
// The keys are the public constants every such peer uses; they authenticate nothing.
//
// The client offers the digest form. The server answers in the form the client used: it
// looks for a valid C1 digest in both layouts peers use and falls back to the plain form.
// The client takes a server S1 without a valid digest as the plain form. In the digest
// form the client accepts an S2 that is either correctly signed or an echo of its C1, as
// servers send both; the server does not check C2 (clients differ there too).
//
// Only C0/S0 version 3 is accepted (6 and 8 are the encrypted variants, not supported).
class Handshake {
public:
    enum class Form { Plain, Digest };

    // `seed` feeds the random blocks; any value works, a fixed one makes tests repeatable.
    // A client queues C0 and C1 at once.
    Handshake(Role role, uint64_t seed);

    // Consumes handshake bytes. Done once the handshake is complete; `consumed` then says
    // where the chunk stream begins in `input`. InProgress: all input used, more needed.
    // Error: see error(). Take the output after every call.
    DecodeStatus receive(ByteView input, size_t& consumed);

    // Bytes to send to the peer; empties the queue.
    Bytes takeOutput();
    bool hasOutput() const { return !m_output.empty(); }

    bool isComplete() const { return m_state == State::Complete; }
    // The form agreed: meaningful once the peer's C1 (server) or S1 (client) has arrived.
    Form form() const { return m_form; }
    const std::string& error() const { return m_error; }

    static constexpr size_t BlockSize = 1536;

private:
    enum class State { WaitPeerHello, WaitPeerAck, Complete, Failed };

    void onPeerHello(const uint8_t* hello);
    bool onPeerAck(const uint8_t* ack);
    void appendRandom(Bytes& out, size_t count);
    DecodeStatus fail(std::string reason);

    Role m_role;
    State m_state = State::WaitPeerHello;
    Form m_form = Form::Plain;
    uint64_t m_random;
    Bytes m_ownHello; // our C1 or S1
    Bytes m_buffer; // peer bytes of the current step, when cut by the input
    Bytes m_output;
    uint8_t m_helloDigest[32] = {}; // client: the digest of our C1, from which S2 is signed
    std::string m_error;
};

} // namespace rtmp
