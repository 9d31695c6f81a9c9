#pragma once

#include "av/MediaSink.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace net {

// A media sink that keeps what it is given instead of playing it: for tests of the streams and of
// what drives them. Every call is appended to calls() in order ("streamBegin", "videoTag", …), the
// tags to tags(); the playback properties are whatever the test sets. reportBuffer() plays the part
// of the real sink's timer and calls the buffer-status handler.
class RecordingSink : public av::MediaSink {
public:
    struct Tag {
        bool video = false;
        uint32_t timestamp = 0;
        std::vector<uint8_t> body;
    };

    void streamBegin() override { m_calls.emplace_back("streamBegin"); }
    void streamEof() override { m_calls.emplace_back("streamEof"); }
    void flush() override { m_calls.emplace_back("flush"); }
    void videoTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs) override;
    void audioTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs) override;
    void setBufferTime(double seconds) override { m_bufferTime = seconds; }
    double bufferTime() const override { return m_bufferTime; }
    double bufferLength() const override { return m_bufferLength; }
    double time() const override { return m_time; }
    double currentFps() const override { return m_fps; }
    void pause() override { m_calls.emplace_back("pause"); }
    void resume() override { m_calls.emplace_back("resume"); }
    void setVolume(double volume) override { m_volume = volume; }
    void setBufferStatusHandler(std::function<void(av::BufferStatus)> handler) override;

    const std::vector<std::string>& calls() const { return m_calls; }
    const std::vector<Tag>& tags() const { return m_tags; }
    double volume() const { return m_volume; }

    void setBufferLength(double seconds) { m_bufferLength = seconds; }
    void setTime(double seconds) { m_time = seconds; }
    void setCurrentFps(double fps) { m_fps = fps; }
    void reportBuffer(av::BufferStatus status) const;

private:
    std::vector<std::string> m_calls;
    std::vector<Tag> m_tags;
    double m_bufferTime = 0;
    double m_bufferLength = 0;
    double m_time = 0;
    double m_fps = 0;
    double m_volume = 1;
    std::function<void(av::BufferStatus)> m_handler;
};

} // namespace net
