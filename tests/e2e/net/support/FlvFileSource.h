#pragma once

#include "av/MediaSource.h"
#include "rtmp/AmfValue.h"
#include "support/FlvFile.h"

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <vector>

namespace net::e2e {

// Plays the tags of an FLV file as a media source: the onMetaData record of its script tag first,
// then its audio and video tags, paced by their timestamps as a camera would deliver them, and again
// from the start (frames only, later timestamps) until stopped.
class FlvFileSource : public QObject, public av::MediaSource {
public:
    explicit FlvFileSource(const std::vector<testsupport::FileTag>& tags);

    void setMetadataHandler(MetadataHandler handler) override { m_metadataHandler = std::move(handler); }
    void setTagHandler(TagHandler handler) override { m_tagHandler = std::move(handler); }
    void start() override;
    void stop() override;

private:
    struct Tag {
        av::TagType type;
        uint32_t timestamp;
        std::vector<uint8_t> body;
    };

    void tick();

    rtmp::AmfValue m_metadata;
    std::vector<Tag> m_tags;
    MetadataHandler m_metadataHandler;
    TagHandler m_tagHandler;
    QTimer m_timer;
    qint64 m_startedMs = 0;
    size_t m_next = 0;
    uint32_t m_loopOffset = 0;
    bool m_metadataSent = false;
};

} // namespace net::e2e
