#pragma once

#include "av/MediaSource.h"

#include <cstdint>
#include <span>
#include <vector>

namespace net::test {

// A media source the test drives by hand: emit() plays the part of the encoders' queued output.
class FakeSource : public av::MediaSource {
public:
    void setMetadataHandler(MetadataHandler handler) override { m_metadata = std::move(handler); }
    void setTagHandler(TagHandler handler) override { m_tag = std::move(handler); }
    void start() override { ++starts; }
    void stop() override { ++stops; }

    void emitMetadata(const av::Metadata& metadata) const { m_metadata(metadata); }
    void emitTag(av::TagType type, const std::vector<uint8_t>& body, uint32_t timestamp) const
    {
        m_tag(type, body, timestamp);
    }

    int starts = 0;
    int stops = 0;

private:
    MetadataHandler m_metadata;
    TagHandler m_tag;
};

} // namespace net::test
