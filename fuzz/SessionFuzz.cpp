// Session: a peer that completed a plain handshake then sends anything. The first byte
// picks the role; every request the session reports is answered, so the output paths run
// too. Nothing may crash, and a failed session must say why.
#include "rtmp/Session.h"

#include <cstdlib>
#include <type_traits>

namespace {

// C0 C1 C2 to a server, or S0 S1 S2 to a client: version 0 selects the plain form, and
// neither side checks the echo.
rtmp::Bytes plainHandshake()
{
    rtmp::Bytes bytes(1 + 2 * rtmp::Handshake::BlockSize, 0);
    bytes[0] = 3;
    return bytes;
}

void answer(rtmp::Session& session, const rtmp::SessionEvent& event)
{
    std::visit(
        [&](const auto& e) {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, rtmp::ConnectRequest>) {
                session.acceptConnect(e.transactionId);
            } else if constexpr (std::is_same_v<T, rtmp::CallRequest>) {
                if (e.transactionId != 0)
                    session.replyResult(e.transactionId, {rtmp::AmfValue::null()});
            } else if constexpr (std::is_same_v<T, rtmp::PlayRequest>) {
                session.sendStreamEvent(rtmp::UserControlEvent::StreamBegin, e.streamId);
                session.sendStatus(
                    e.streamId, rtmp::makeStatusInfo("status", "NetStream.Play.Start", e.name));
            } else if constexpr (std::is_same_v<T, rtmp::MediaReceived>) {
                const rtmp::EncodedMessage shared = rtmp::Session::encodeShared(
                    e.type, e.streamId, e.timestamp, *e.payload, session.outChunkSize());
                if (!session.sendEncoded(shared))
                    std::abort();
            }
        },
        event);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const rtmp::Role role = (data[0] & 1) ? rtmp::Role::Client : rtmp::Role::Server;
    rtmp::SessionOptions options;
    options.seed = 1;
    options.limits.chunks.maxMessageLength = 1 << 20;
    rtmp::Session session(role, options);
    if (role == rtmp::Role::Client)
        session.connect(rtmp::makeConnectObject("app", "rtmp://h/app"));
    session.receive(plainHandshake());
    session.takeOutput();

    // Fed in two pieces, so that events are handled between reads as a real loop does.
    const rtmp::ByteView input(data + 1, size - 1);
    const size_t at = input.size() / 2;
    for (rtmp::ByteView piece : {input.first(at), input.subspan(at)}) {
        if (session.receive(piece) == rtmp::Session::ReceiveStatus::Failed) {
            if (session.failureReason().empty())
                std::abort();
            break;
        }
        while (auto event = session.pollEvent())
            answer(session, *event);
        session.takeOutputBytes();
    }
    return 0;
}
