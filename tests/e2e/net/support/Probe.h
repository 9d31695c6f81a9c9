#pragma once

#include <QJsonObject>

#include <string>

namespace net::e2e {

// Why the peers of these tests (nginx with its RTMP module, ffmpeg, ffprobe) cannot run here; empty
// when all are installed.
std::string missingPeers();

// Skips the test, saying which package is absent, when a peer cannot run here.
#define REQUIRE_PEERS()                                                                                      \
    do {                                                                                                     \
        if (const std::string why = ::net::e2e::missingPeers(); !why.empty())                                \
            GTEST_SKIP() << why;                                                                             \
    } while (false)

// What ffprobe, playing `url`, finds in the stream.
struct Probe {
    bool ok = false;
    std::string output;
    std::string errors;
    QJsonObject video;
    QJsonObject audio;
};

Probe probeStream(const std::string& url);

} // namespace net::e2e
