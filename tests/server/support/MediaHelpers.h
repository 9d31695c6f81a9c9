#pragma once

#include "rtmp/SessionEvent.h"
#include "server/support/TestClient.h"

#include <string>
#include <vector>

namespace server::test {

// FLV tag bodies a publisher sends; `tag` is written into the payload so a player's copy
// can be told apart.
rtmp::Bytes videoConfig();
rtmp::Bytes audioConfig();
rtmp::Bytes keyframe(uint8_t tag, size_t size = 64);
rtmp::Bytes interframe(uint8_t tag, size_t size = 64);
rtmp::Bytes audioFrame(uint8_t tag, size_t size = 16);
// The tag written into a frame by the functions above.
uint8_t tagOf(const rtmp::MediaReceived& media);

// One line per event, for comparing what a player got with what it should get in order:
// "begin 1", "status NetStream.Play.Start", "data onMetaData", "video 33 key 7",
// "video 0 config", "audio 10 frame 3", …
std::string describe(const rtmp::SessionEvent& event);
// Reads until `client` holds `count` stream events (pings aside) or 3 s pass, then a little
// longer to catch any extra, and takes them all as lines.
std::vector<std::string> takeLines(TestClient& client, size_t count);

} // namespace server::test
