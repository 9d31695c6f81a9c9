#pragma once

#include "av/MediaSource.h"

#include <algorithm>
#include <functional>
#include <memory>

// Passes a media source through to its stream, and calls `nothing` instead of handing on the
// metadata when the source decided on neither a picture nor a sound: a publication that
// would carry no media must fail, not look alive. The metadata names a codec for each
// medium the source sends, and comes once both are decided, before any tag.
class MediaGuard final : public av::MediaSource {
public:
    MediaGuard(std::unique_ptr<av::MediaSource> source, std::function<void()> nothing)
        : m_source(std::move(source))
        , m_nothing(std::move(nothing))
    { }

    void setMetadataHandler(MetadataHandler handler) override
    {
        m_source->setMetadataHandler([this, handler = std::move(handler)](const av::Metadata& metadata) {
            const bool carriesMedia = std::ranges::any_of(metadata, [](const av::MetadataField& field) {
                return field.name == "videocodecid" || field.name == "audiocodecid";
            });
            if (carriesMedia)
                handler(metadata);
            else
                m_nothing();
        });
    }
    void setTagHandler(TagHandler handler) override { m_source->setTagHandler(std::move(handler)); }
    void start() override { m_source->start(); }
    void stop() override { m_source->stop(); }

private:
    std::unique_ptr<av::MediaSource> m_source;
    std::function<void()> m_nothing;
};
