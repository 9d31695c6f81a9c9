#pragma once

// Echo suppression of the microphone with libwebrtc-audio-processing. The processor works on 10 ms blocks
// at one of its native rates, which 22,050 Hz is not, so sound is resampled to 32 kHz, processed and
// resampled back; blocks of any length go in and the processed sound comes out in 10 ms steps.
//
// The echo reference is the sound this program plays. While broadcasting it plays none (the
// presenter's own playback stream is closed), so the canceller mostly has nothing to remove; it runs so
// that whatever is played later is taken out of the microphone.

#include "av/detail/FfmpegPtr.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace webrtc {
class AudioProcessing;
}

namespace av::detail {

class EchoCanceller {
public:
    explicit EchoCanceller(int sampleRate);
    ~EchoCanceller();

    // Returns an empty text or the reason it cannot run (sound then passes unprocessed).
    std::string open();
    // Appends the processed sound for `samples` (mono 16-bit at the sample rate) to `out`.
    void process(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out);

private:
    bool resample(SwrContext* context, std::span<const std::int16_t> in, std::vector<std::int16_t>& out);

    int m_rate;
    std::unique_ptr<webrtc::AudioProcessing> m_processor;
    SwrPtr m_up;
    SwrPtr m_down;
    std::vector<std::int16_t> m_pending; // at the processing rate, less than one block
    std::vector<float> m_block;
};

} // namespace av::detail
