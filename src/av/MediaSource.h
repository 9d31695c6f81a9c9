#pragma once

// The sending end of a publish stream. A MediaSource captures and encodes on workers of its own
// and hands the results to its handlers on the Qt main thread, ready to send as RTMP messages:
// first the stream metadata (for the "@setDataFrame" "onMetaData" data message), then for each
// medium its sequence header (AVC decoder configuration, AAC AudioSpecificConfig) and then its
// frames, each as an FLV tag body with a timestamp in milliseconds from the start of the
// publication. Audio and video timestamps each never go backwards; between the two media the
// order is that of the encoders' output.
//
// Contract:
// - Handlers are called on the main thread from queued calls, never from inside start() or
//   stop(); a handler may call stop() or destroy the source.
// - start() never fails: a missing or refused device leaves that medium out (one log line says
//   why) and the metadata then describes only what is sent.
// - After stop() returns no handler is called again.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace av {

// FLV tag types, which are also the RTMP message type ids of audio and video.
enum class TagType : std::uint8_t {
    Audio = 8,
    Video = 9,
};

// One member of the metadata record. Numbers are AMF0 numbers, flags AMF0 booleans.
struct MetadataField {
    std::string name;
    std::variant<double, bool, std::string> value;

    bool operator==(const MetadataField&) const = default;
};
// Members in the order they are to be written.
using Metadata = std::vector<MetadataField>;

class MediaSource {
public:
    using MetadataHandler = std::function<void(const Metadata&)>;
    using TagHandler =
        std::function<void(TagType, std::span<const std::uint8_t> body, std::uint32_t timestampMs)>;

    virtual ~MediaSource() = default;

    virtual void setMetadataHandler(MetadataHandler handler) = 0;
    virtual void setTagHandler(TagHandler handler) = 0;

    // Opens the devices and starts capturing; the metadata follows before any tag.
    virtual void start() = 0;
    // Stops capturing and closes the devices; idempotent.
    virtual void stop() = 0;
};

} // namespace av
