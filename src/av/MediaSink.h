#pragma once

// The receiving end of a played stream. A NetStream in play mode hands every audio and video
// message it receives to a MediaSink, on the Qt main thread, in arrival order, and reads the
// playback properties back from it. The sink decodes on a worker of its own; nothing here blocks.
//
// Contract:
// - audioTag()/videoTag() take the RTMP message payload unchanged: the FLV tag body (for video the
//   VideoTagHeader byte, then for AVC the packet type and the 24-bit composition time, then data;
//   for audio the SoundFormat byte, then for AAC the packet type, then data) with the message's
//   RTMP timestamp in milliseconds. The bytes are copied before the call returns. Bodies are
//   hostile input: a malformed or unsupported one is dropped with one log line, never a crash.
// - The buffer-status handler is called on the main thread from the sink's own timer, never from
//   inside a call on this interface, so a handler may destroy the sink.
// - Properties are cheap to read and read 0 before any data has arrived.

#include <cstdint>
#include <functional>
#include <span>

namespace av {

enum class BufferStatus {
    Full, // enough is buffered: playback (re)starts
    Empty, // the buffer ran dry: playback waits for data
};

// The status code a NetStream reports for a buffer transition.
constexpr const char* bufferStatusCode(BufferStatus status)
{
    return status == BufferStatus::Full ? "NetStream.Buffer.Full" : "NetStream.Buffer.Empty";
}

class MediaSink {
public:
    virtual ~MediaSink() = default;

    // A new stream begins (StreamBegin, or the start of a new play): whatever is buffered is
    // dropped, timestamps may restart, buffering starts anew. The last picture stays shown.
    virtual void streamBegin() = 0;
    // The publisher ended the stream (StreamEOF): what is buffered still plays out, then the
    // buffer reports Empty.
    virtual void streamEof() = 0;
    // Drops everything buffered and not yet shown (seek, NetStream.Play.Reset); the next data
    // starts a new timeline and buffering starts anew. The last picture stays shown.
    virtual void flush() = 0;

    virtual void videoTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs) = 0;
    virtual void audioTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs) = 0;

    // 0: live, as soon as possible: each frame at its own time, behind the newest arrivals by a
    // small delay that covers their measured jitter (detail/LivePlayout.h holds the rule). Above 0:
    // wait until that much is buffered, then play paced by timestamps with the audio as the clock.
    virtual void setBufferTime(double seconds) = 0;
    virtual double bufferTime() const = 0;
    // Seconds of media received and not yet played.
    virtual double bufferLength() const = 0;
    // Playback position in seconds: the timestamp of what is being shown or heard now.
    virtual double time() const = 0;
    // Pictures shown during the last second.
    virtual double currentFps() const = 0;

    // Paused: the clock stops and nothing new is shown or heard; data keeps arriving and is
    // buffered (a live stream that falls too far behind catches up after resume).
    virtual void pause() = 0;
    virtual void resume() = 0;
    // 0 silent to 1 full; applied at once.
    virtual void setVolume(double volume) = 0;

    virtual void setBufferStatusHandler(std::function<void(BufferStatus)> handler) = 0;
};

} // namespace av
