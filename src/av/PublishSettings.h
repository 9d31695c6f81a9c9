#pragma once

// What a publication captures and how it encodes it. The defaults are the fixed settings of a camera
// broadcast; only the devices are chosen by the user's settings.

#include <string>

namespace av {

// The user's device settings (`camera`, `microphone`): empty for the system's default device, "test" for
// the synthetic source (a moving test pattern with a clock; a tone), otherwise a device name (camera: a
// V4L2 device path; microphone: a PulseAudio source or, failing that, an ALSA device).
struct CaptureSettings {
    std::string camera;
    std::string microphone;
};

inline constexpr const char* kSyntheticDevice = "test";

enum class CaptureStamp {
    Off,
    // Each picture carries the time it was taken (detail/CaptureStamp.h), for measuring latency.
    On,
};

struct PublishSettings {
    CaptureSettings devices;
    bool captureVideo = true;
    bool captureAudio = true;

    // Asked of the camera, which gives its nearest mode.
    int width = 800;
    int height = 450;
    int fps = 15;
    // Picture quality 1 (lowest) to 100 (highest); bandwidth in bytes per second, 0 for no limit.
    int quality = 90;
    int bandwidth = 0;
    int keyframeIntervalMs = 2000;
    CaptureStamp captureStamp = CaptureStamp::Off;

    int sampleRate = 22050;
    bool echoSuppression = true;
    // Activity level 0 to 100 below which the microphone counts as silent, and the silence after which
    // it counts as inactive and no sound is sent.
    int silenceLevel = 10;
    int silenceTimeoutMs = 1000;
    // The synthetic microphone's tone, as a fraction of full scale.
    double toneAmplitude = 0.3;
};

} // namespace av
