#pragma once

// Small FLV files made by the ffmpeg command line once per test run, in a temporary folder.

#include "FlvFile.h"

#include <QString>

#include <ostream>

namespace av::test {

struct Recipe {
    const char* name;
    QStringList ffmpegArguments; // codec options, between the inputs and the output
    int width = 320;
    int height = 240;
    int fps = 25;
    double seconds = 2;
};

inline void PrintTo(const Recipe& recipe, std::ostream* out)
{
    *out << recipe.name;
}

// The path of the file made from `recipe`, made on first use; empty when ffmpeg failed.
QString mediaFile(const Recipe& recipe);

} // namespace av::test
