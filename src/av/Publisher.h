#pragma once

// The media side of a publication: captures the camera and the microphone (or the synthetic sources),
// encodes H.264 and AAC and hands FLV tag bodies and the stream metadata to a NetStream through the
// MediaSource handlers. As a PictureSource it shows the camera on a VideoSurface (the local preview).
// The microphone is never played back.
//
// start() opens the devices on two workers, one per medium (each blocks on its own device); a device
// that is missing or refused is left out with a log line and the publication goes on with the other.
// The metadata is handed over once both media are decided, before any tag. Main thread only.

#include "av/MediaSource.h"
#include "av/PictureSource.h"
#include "av/PublishSettings.h"

#include <memory>

namespace av {

class Publisher final : public MediaSource, public PictureSource {
public:
    explicit Publisher(PublishSettings settings = {});
    ~Publisher() override;

    void setMetadataHandler(MetadataHandler handler) override;
    void setTagHandler(TagHandler handler) override;
    void start() override;
    void stop() override;

    bool isRunning() const;
    const PublishSettings& settings() const;

private:
    struct Core;
    std::unique_ptr<Core> m_core;
};

} // namespace av
