/*
 * Sorts incoming frames into two configuration slots, which a new keyframe leaves alone, and a
 * frame list that a video keyframe restarts.
 */
#include "server/GopCache.h"

namespace server {

void GopCache::add(const FramePtr& frame)
{
    switch (frame->kind()) {
    case FrameKind::VideoConfig:
        m_videoConfig = frame;
        return;
    case FrameKind::AudioConfig:
        m_audioConfig = frame;
        return;
    case FrameKind::VideoKey:
        m_frames.clear();
        m_bytes = 0;
        break;
    case FrameKind::Video:
    case FrameKind::Audio:
        if (m_frames.empty())
            return; // no keyframe to start from
        break;
    }
    m_frames.push_back(frame);
    m_bytes += frame->payload()->size();
    // The frame that crosses a limit is dropped too; the empty list then makes add() skip video
    // and audio until a keyframe.
    if (m_bytes > m_limits.maxBytes || m_frames.size() > m_limits.maxFrames) {
        m_frames.clear();
        m_bytes = 0;
    }
}

void GopCache::clear()
{
    m_metadata.reset();
    m_videoConfig.reset();
    m_audioConfig.reset();
    m_frames.clear();
    m_bytes = 0;
}

} // namespace server
