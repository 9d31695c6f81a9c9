#pragma once

// FLV files for the tests: reading the tags of files the ffmpeg command line made, writing our own
// encoder's tags so that ffprobe can read them, and running ffmpeg/ffprobe.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace av::test {

struct FileTag {
    std::uint8_t type = 0; // 8 audio, 9 video, 18 script data
    std::uint32_t timestampMs = 0;
    std::vector<std::uint8_t> body;
};

// The tags of an FLV file, or nothing when it is not one.
std::optional<std::vector<FileTag>> readFlv(const QString& path);
bool writeFlv(const QString& path, const std::vector<FileTag>& tags, bool hasAudio, bool hasVideo);

// Runs a program to its end (at most 60 s); returns its standard output, or nothing if it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments);

} // namespace av::test
