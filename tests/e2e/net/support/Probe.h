#pragma once

#include <QJsonObject>
#include <QString>

#include <string>

namespace net::e2e {

// Why the peers of these tests (nginx with its RTMP module, ffmpeg, ffprobe) cannot run here; empty
// when all are installed.
QString missingPeers();

// Skips the test, saying which package is absent, when a peer cannot run here.
#define REQUIRE_PEERS()                                                                                      \
    do {                                                                                                     \
        if (const QString why = ::net::e2e::missingPeers(); !why.isEmpty())                                  \
            GTEST_SKIP() << why.toStdString();                                                               \
    } while (false)

// What ffprobe, playing `url`, finds in the stream.
struct Probe {
    bool ok = false;
    std::string output;
    std::string errors;
    QJsonObject video;
    QJsonObject audio;
};

Probe probeStream(const QString& url);

} // namespace net::e2e
