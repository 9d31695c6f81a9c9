/*
 * Makes small FLV bodies with a recognisable byte in them and turns received session events back
 * into short text lines. A test sends a frame with some tag, collects a player's events through
 * takeLines, and compares the lines, in which describe has put the tag found by tagOf. The head
 * lengths used for building and the offsets used for reading the tag must therefore change
 * together.
 */
#include "server/support/MediaHelpers.h"

#include "rtmp/Overloaded.h"

namespace server::test {

namespace {

// The tag goes right behind the head and 0x5a fills the rest: keyframe(7, 64) has the tag at index
// 5 and 58 filler bytes. A size too small for head and tag is raised, so audioFrame(3, 1) is 3
// bytes long.
rtmp::Bytes tagged(std::initializer_list<uint8_t> head, uint8_t tag, size_t size)
{
    rtmp::Bytes bytes(head);
    bytes.resize(std::max(size, bytes.size() + 1), 0x5a);
    bytes[head.size()] = tag;
    return bytes;
}

} // namespace

rtmp::Bytes videoConfig()
{
    return {0x17, 0x00, 0, 0, 0, 0x01, 0x4d, 0x40, 0x1f, 0xff, 0xe1};
}

rtmp::Bytes audioConfig()
{
    return {0xaf, 0x00, 0x13, 0x88};
}

rtmp::Bytes keyframe(uint8_t tag, size_t size)
{
    return tagged({0x17, 0x01, 0, 0, 0}, tag, size);
}

// The high four bits of 0x27 are 2, where a keyframe's 0x17 has 1; describe tells the two apart by
// them.
rtmp::Bytes interframe(uint8_t tag, size_t size)
{
    return tagged({0x27, 0x01, 0, 0, 0}, tag, size);
}

rtmp::Bytes audioFrame(uint8_t tag, size_t size)
{
    return tagged({0xaf, 0x01}, tag, size);
}

uint8_t tagOf(const rtmp::MediaReceived& media)
{
    // These are the head lengths given to tagged: five bytes for video, two for audio. A payload
    // that ends before the tag yields 0, the same as a real tag of 0.
    const size_t at = media.type == rtmp::MessageType::Video ? 5 : 2;
    return media.payload->size() > at ? (*media.payload)[at] : 0;
}

std::string describe(const rtmp::SessionEvent& event)
{
    // The generic lambda at the end takes the event types without a lambda of their own, as an
    // exact match wins over a template.
    return std::visit(
        rtmp::Overloaded {
            [](const rtmp::StatusReceived& status) { return "status " + std::string(status.code()); },
            [](const rtmp::DataReceived& data) { return "data " + data.name; },
            [](const rtmp::UserControlReceived& control) {
                switch (control.event) {
                case rtmp::UserControlEvent::StreamBegin:
                    return std::string("begin");
                case rtmp::UserControlEvent::StreamEof:
                    return std::string("eof");
                default:
                    return "control " + std::to_string(int(control.event));
                }
            },
            [](const rtmp::MediaReceived& media) {
                const rtmp::Bytes& p = *media.payload;
                const bool video = media.type == rtmp::MessageType::Video;
                std::string line = (video ? "video " : "audio ") + std::to_string(media.timestamp);
                // Configs must be caught first, since they carry no tag and would otherwise be
                // printed as frames.
                if (p.size() > 1 && p[1] == 0x00)
                    return line + " config";
                if (video)
                    line += (p[0] >> 4) == 1 ? " key " : " inter ";
                else
                    line += " frame ";
                return line + std::to_string(tagOf(media));
            },
            [](const auto&) { return std::string("other"); },
        },
        event);
}

std::vector<std::string> takeLines(TestClient& client, size_t count)
{
    // Pings come by the server's clock, so counting them would make the expected lines depend on
    // timing.
    auto isStreamEvent = [](const rtmp::SessionEvent& event) {
        auto* control = std::get_if<rtmp::UserControlReceived>(&event);
        return !control || control->event != rtmp::UserControlEvent::PingRequest;
    };
    auto held = [&] { return std::count_if(client.events().begin(), client.events().end(), isStreamEvent); };
    const auto deadline = std::chrono::steady_clock::now() + 3s;
    while (size_t(held()) < count && std::chrono::steady_clock::now() < deadline && !client.isClosed())
        client.pumpFor(10ms);
    // This runs even when the count was met at once, so that a surplus event shows up in the
    // comparison.
    client.pumpFor(50ms);
    std::vector<std::string> lines;
    for (const rtmp::SessionEvent& event : client.events()) {
        if (isStreamEvent(event))
            lines.push_back(describe(event));
    }
    client.clear();
    return lines;
}

} // namespace server::test
