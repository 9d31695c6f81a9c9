#pragma once

#include "rtmp/AmfValue.h"
#include "server/Config.h"
#include "server/MediaFrame.h"

#include <optional>
#include <vector>

namespace server {

// What a player that joins a running stream needs to start at once: the stream's metadata,
// the latest decoder configurations and every frame since the last video keyframe, in
// arrival order. A group of pictures that outgrows the limits is dropped and the cache
// waits for the next keyframe, so a stream without keyframes never holds memory.
class GopCache {
public:
    explicit GopCache(CacheLimits limits)
        : m_limits(limits)
    { }

    void setMetadata(rtmp::AmfValue record) { m_metadata = std::move(record); }
    const std::optional<rtmp::AmfValue>& metadata() const { return m_metadata; }

    void add(const FramePtr& frame);

    const FramePtr& videoConfig() const { return m_videoConfig; }
    const FramePtr& audioConfig() const { return m_audioConfig; }
    // Starts with a video keyframe, or is empty.
    const std::vector<FramePtr>& frames() const { return m_frames; }
    size_t bytes() const { return m_bytes; }

    // Forgets everything (the publisher left).
    void clear();

private:
    CacheLimits m_limits;
    std::optional<rtmp::AmfValue> m_metadata;
    FramePtr m_videoConfig;
    FramePtr m_audioConfig;
    std::vector<FramePtr> m_frames;
    size_t m_bytes = 0;
};

} // namespace server
