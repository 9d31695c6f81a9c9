#pragma once

// Where a publication's pictures and sound come from: a V4L2 camera and a PulseAudio (or ALSA)
// microphone through libavdevice, or the synthetic camera (a moving test pattern with a clock) and
// microphone (a tone) that the setting "test" selects. Each capture belongs to one worker thread and
// blocks in next() until its next picture or block of sound, or until `stop` is set. Opening fails with
// a reason, never a crash.

#include "av/PublishSettings.h"
#include "av/detail/FfmpegPtr.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace av::detail {

class VideoCapture {
public:
    virtual ~VideoCapture() = default;
    // The next picture, valid until the next call, with the steady-clock time in ms it was taken;
    // null when the capture stopped or failed.
    virtual const AVFrame* next(std::int64_t& takenAtMs) = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    virtual int fps() const = 0;
};

class AudioCapture {
public:
    virtual ~AudioCapture() = default;
    // The next block (mono, 16-bit, at the settings' sample rate) and the steady-clock time in ms of its
    // first sample; false when the capture stopped or failed.
    virtual bool next(std::vector<std::int16_t>& samples, std::int64_t& startedAtMs) = 0;
};

struct CaptureError {
    std::string reason;
};

std::variant<std::unique_ptr<VideoCapture>, CaptureError> openCamera(
    const PublishSettings& settings, const std::atomic<bool>& stop);
std::variant<std::unique_ptr<AudioCapture>, CaptureError> openMicrophone(
    const PublishSettings& settings, const std::atomic<bool>& stop);

std::int64_t steadyNowMs();

} // namespace av::detail
