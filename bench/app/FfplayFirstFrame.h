#pragma once

// One run of `ffplay -fflags nobuffer -autoexit URL`, on the X display of the environment. ffplay creates
// its video texture when it shows its first picture (logged at -loglevel verbose as "Created WxH texture
// with …", right before that picture is presented); the figure is the time from starting the process to
// that line. It is stopped by its pid as soon as the line arrives.

#include <QString>

#include <chrono>
#include <optional>

namespace appbench {

struct FfplayTimes {
    // Start of the process to its TCP connection being made (its start-up cost: loading, SDL, the window).
    double connectedMs = 0;
    // Start of the process to its first picture.
    double firstFrameMs = 0;
};

// Empty when ffplay could not be started or showed no picture within `timeout`; its last log lines are
// then on stderr.
std::optional<FfplayTimes> measureFfplayFirstFrame(const QString& url, std::chrono::milliseconds timeout);

} // namespace appbench
