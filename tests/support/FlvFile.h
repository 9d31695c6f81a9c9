#pragma once

// FLV files for the tests: reading the tags of files the ffmpeg command line made, and writing our
// own encoder's tags so that ffprobe and ffmpeg can read them.

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace testsupport {

struct FileTag {
    std::uint8_t type = 0; // 8 audio, 9 video, 18 script data
    std::uint32_t timestampMs = 0;
    std::vector<std::uint8_t> body;
};

// Every tag of an FLV file in file order, or nothing when it is not a whole FLV file (a tag cut off
// at the end included).
std::optional<std::vector<FileTag>> readFlv(const QString& path);
bool writeFlv(const QString& path, const std::vector<FileTag>& tags, bool hasAudio, bool hasVideo);

} // namespace testsupport
