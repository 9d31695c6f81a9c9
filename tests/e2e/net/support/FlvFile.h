#pragma once

#include "av/MediaSource.h"
#include "rtmp/AmfValue.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <vector>

namespace net::e2e {

// The tags of an FLV file, as a recording made by ffmpeg holds them.
struct FlvFile {
    struct Tag {
        av::TagType type;
        uint32_t timestamp;
        std::vector<uint8_t> body;
    };

    // Reads the file; nullopt when it is not a well-formed FLV file.
    static std::optional<FlvFile> read(const QString& path);

    rtmp::AmfValue metadata; // the onMetaData record of its script tag
    std::vector<Tag> tags; // audio and video, in file order
};

// Plays an FLV file's tags as a media source, paced by their timestamps as a camera would deliver
// them, and again from the start (frames only, later timestamps) until stopped.
class FlvFileSource : public QObject, public av::MediaSource {
public:
    explicit FlvFileSource(FlvFile file);

    void setMetadataHandler(MetadataHandler handler) override { m_metadataHandler = std::move(handler); }
    void setTagHandler(TagHandler handler) override { m_tagHandler = std::move(handler); }
    void start() override;
    void stop() override;

private:
    void tick();

    FlvFile m_file;
    MetadataHandler m_metadataHandler;
    TagHandler m_tagHandler;
    QTimer m_timer;
    qint64 m_startedMs = 0;
    size_t m_next = 0;
    uint32_t m_loopOffset = 0;
    bool m_metadataSent = false;
};

} // namespace net::e2e
