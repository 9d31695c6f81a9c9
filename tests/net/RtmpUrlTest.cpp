/*
 * Runs a table of address texts through RtmpUrl::parse and compares what comes out. Rows with a
 * Valid status are checked for host, port, app and tcUrl. Rows with another status only need a
 * non-empty error text, so their host, port and app columns are fillers that are not compared.
 */
#include "net/RtmpUrl.h"

#include <gtest/gtest.h>

namespace net {
namespace {

struct UrlCase {
    const char* text;
    RtmpUrl::Status status;
    const char* host;
    uint16_t port;
    const char* app;
};

TEST(RtmpUrl, SplitsAddressesAsTheConnectCallNeedsThem)
{
    // Port 1935 is expected where a valid text names none. The app loses a trailing slash ("/hls/"
    // gives "hls") but keeps further path parts and the query, with %26 left undecoded.
    const UrlCase cases[] = {
        {"rtmp://127.0.0.1:1937/hls/", RtmpUrl::Status::Valid, "127.0.0.1", 1937, "hls"},
        {"rtmp://example.org/zendra", RtmpUrl::Status::Valid, "example.org", 1935, "zendra"},
        {"  rtmp://h:1987/zendra/  ", RtmpUrl::Status::Valid, "h", 1987, "zendra"},
        {"rtmp://h/app/instance", RtmpUrl::Status::Valid, "h", 1935, "app/instance"},
        {"rtmp://h/app?token=a%26b", RtmpUrl::Status::Valid, "h", 1935, "app?token=a%26b"},
        {"rtmp://[::1]:1940/live", RtmpUrl::Status::Valid, "::1", 1940, "live"},
        {"RTMP://H/live", RtmpUrl::Status::Valid, "h", 1935, "live"},
        {"rtmp://h:0/live", RtmpUrl::Status::Malformed, "", 0, ""},
        {"rtmp://h:70000/live", RtmpUrl::Status::Malformed, "", 0, ""},
        {"rtmp:///live", RtmpUrl::Status::Malformed, "", 0, ""},
        {"rtmp://user:pw@h/live", RtmpUrl::Status::Malformed, "", 0, ""},
        {"http://h/live", RtmpUrl::Status::Malformed, "", 0, ""},
        {"h:1935/live", RtmpUrl::Status::Malformed, "", 0, ""},
        {"", RtmpUrl::Status::Malformed, "", 0, ""},
        {"rtmps://h/live", RtmpUrl::Status::EncryptionAsked, "", 0, ""},
        {"rtmpe://h/live", RtmpUrl::Status::EncryptionAsked, "", 0, ""},
        {"rtmpte://h/live", RtmpUrl::Status::EncryptionAsked, "", 0, ""},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.text);
        const RtmpUrl url = RtmpUrl::parse(QString::fromUtf8(c.text));
        EXPECT_EQ(url.status(), c.status);
        if (c.status != RtmpUrl::Status::Valid) {
            EXPECT_FALSE(url.error().isEmpty());
            continue;
        }
        EXPECT_EQ(url.host().toStdString(), c.host);
        EXPECT_EQ(url.port(), c.port);
        EXPECT_EQ(url.app(), c.app);
        EXPECT_EQ(url.tcUrl(), QString::fromUtf8(c.text).trimmed().toStdString());
    }
}

} // namespace
} // namespace net
