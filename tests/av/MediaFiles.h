#pragma once

// Small FLV files made by the ffmpeg command line once per test run, in a temporary folder.

#include "support/FlvFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>
#include <ostream>

namespace av::test {

using testsupport::FileTag;
using testsupport::readFlv;
using testsupport::writeFlv;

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

// Runs a program to its end (at most 60 s); returns its standard output, or nothing if it failed.
std::optional<QByteArray> run(const QString& program, const QStringList& arguments);

} // namespace av::test
