/*
 * Turns the tags of an already parsed FLV file into a live-paced media source. The constructor
 * sorts them into media and metadata; after start(), a 5 ms timer calls tick(), which sends the
 * metadata once and then the tags whose time has come, measured from the start. Handlers have to
 * be set before start(), as tick() calls them unchecked.
 */
#include "e2e/net/support/FlvFileSource.h"

#include "rtmp/AmfDecoder.h"

#include <QDateTime>

namespace net::e2e {

namespace {

bool isSequenceHeader(av::TagType type, const std::vector<uint8_t>& body)
{
    return body.size() >= 2 && body[1] == 0
        && (type == av::TagType::Video ? (body[0] & 0x0f) == 7 : (body[0] >> 4) == 10);
}

av::Metadata toMetadata(const rtmp::AmfValue& record)
{
    av::Metadata metadata;
    for (const rtmp::AmfProperty& p : record.properties()) {
        if (p.value.isNumber())
            metadata.push_back({p.name, p.value.asNumber()});
        else if (p.value.isBoolean())
            metadata.push_back({p.name, p.value.asBool()});
        else if (p.value.isString())
            metadata.push_back({p.name, p.value.asString()});
    }
    return metadata;
}

} // namespace

FlvFileSource::FlvFileSource(const std::vector<testsupport::FileTag>& tags)
{
    for (const testsupport::FileTag& tag : tags) {
        // Types 8 and 9 are audio and video and keep their file order; type 18 is script data,
        // whose second value is the metadata record.
        if (tag.type == 8 || tag.type == 9) {
            m_tags.push_back({static_cast<av::TagType>(tag.type), tag.timestampMs, tag.body});
        } else if (tag.type == 18) {
            rtmp::AmfDecoder decoder(rtmp::ByteView(tag.body.data(), tag.body.size()));
            std::vector<rtmp::AmfValue> values;
            if (decoder.decodeAll(values) == rtmp::DecodeStatus::Done && values.size() >= 2)
                m_metadata = values[1];
        }
    }
    m_timer.setInterval(5);
    QObject::connect(&m_timer, &QTimer::timeout, this, &FlvFileSource::tick);
}

void FlvFileSource::start()
{
    m_startedMs = QDateTime::currentMSecsSinceEpoch();
    m_timer.start();
}

void FlvFileSource::stop()
{
    m_timer.stop();
}

void FlvFileSource::tick()
{
    if (!m_metadataSent) {
        m_metadataSent = true;
        m_metadataHandler(toMetadata(m_metadata));
    }
    // Due tags are found by wall-clock time, not by counting ticks, so a late tick catches up by
    // sending several.
    const auto elapsed = static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch() - m_startedMs);
    while (m_timer.isActive()) {
        if (m_next == m_tags.size()) {
            m_loopOffset += m_tags.back().timestamp + 40;
            m_next = 0;
        }
        const Tag& tag = m_tags[m_next];
        // Later passes skip the decoder setup, which the receiver already has from the first one.
        if (m_loopOffset > 0 && isSequenceHeader(tag.type, tag.body)) {
            ++m_next;
            continue;
        }
        // In a second pass with an offset of 3000, a tag stamped 40 goes out at 3040.
        const uint32_t timestamp = tag.timestamp + m_loopOffset;
        if (timestamp > elapsed)
            return;
        ++m_next;
        m_tagHandler(tag.type, tag.body, timestamp);
    }
}

} // namespace net::e2e
