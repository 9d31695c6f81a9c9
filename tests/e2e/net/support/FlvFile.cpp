/*
 * Loads an FLV file into memory and replays it as a timed media source. read() walks the tags
 * once, keeping audio, video and the metadata record, and the source takes over the result. A 5 ms
 * timer then drives tick(), which hands out the metadata once and afterwards the tags that have
 * come due, going round again with shifted timestamps. Both handlers must be set before start(),
 * because tick() calls them unchecked.
 */
#include "e2e/net/support/FlvFile.h"

#include "rtmp/AmfDecoder.h"

#include <QDateTime>
#include <QFile>

namespace net::e2e {

namespace {

// FLV stores its numbers with the high byte first: 00 01 2C gives 300.
uint32_t be24(const uint8_t* p)
{
    return (uint32_t(p[0]) << 16) | (uint32_t(p[1]) << 8) | p[2];
}

// Codec 7 in the low half of a video body's first byte is AVC, codec 10 in the high half of an
// audio body's is AAC. For both, a second byte of 0 marks decoder setup, not a frame, as in 0x17
// 0x00.
bool isSequenceHeader(const FlvFile::Tag& tag)
{
    return tag.body.size() >= 2 && tag.body[1] == 0
        && (tag.type == av::TagType::Video ? (tag.body[0] & 0x0f) == 7 : (tag.body[0] >> 4) == 10);
}

av::Metadata toMetadata(const rtmp::AmfValue& record)
{
    av::Metadata metadata;
    // Values of other types, such as nested objects, are left out.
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

std::optional<FlvFile> FlvFile::read(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.constData());
    const size_t size = static_cast<size_t>(bytes.size());
    if (size < 13 || bytes.left(3) != "FLV")
        return std::nullopt;
    FlvFile flv;
    size_t at = 9 + 4; // header, then PreviousTagSize0
    // Fewer than 11 bytes at the end cannot hold a tag header and are ignored, but a tag whose
    // body or trailing size field passes the end rejects the whole file.
    while (at + 11 <= size) {
        const uint8_t type = data[at] & 0x1f;
        const uint32_t length = be24(data + at + 1);
        // The fourth byte holds the top 8 bits: 00 00 10 01 gives 0x01000010.
        const uint32_t timestamp = be24(data + at + 4) | (uint32_t(data[at + 7]) << 24);
        if (at + 11 + length + 4 > size)
            return std::nullopt;
        const uint8_t* body = data + at + 11;
        if (type == 8 || type == 9) {
            flv.tags.push_back({static_cast<av::TagType>(type), timestamp, {body, body + length}});
        } else if (type == 18) {
            rtmp::AmfDecoder decoder(rtmp::ByteView(body, length));
            std::vector<rtmp::AmfValue> values;
            // The first value is the name of the call, the second its record. A script tag that
            // does not decode is passed over.
            if (decoder.decodeAll(values) == rtmp::DecodeStatus::Done && values.size() >= 2)
                flv.metadata = values[1];
        }
        at += 11 + length + 4;
    }
    return flv;
}

FlvFileSource::FlvFileSource(FlvFile file)
    : m_file(std::move(file))
{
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
        m_metadataHandler(toMetadata(m_file.metadata));
    }
    const auto elapsed = static_cast<uint32_t>(QDateTime::currentMSecsSinceEpoch() - m_startedMs);
    // Checked on each round, because a handler may call stop() in the middle of a batch.
    while (m_timer.isActive()) {
        if (m_next == m_file.tags.size()) {
            // With the last tag at 2960 ms the next pass begins at 3000, so timestamps keep rising
            // across the seam.
            m_loopOffset += m_file.tags.back().timestamp + 40;
            m_next = 0;
        }
        const FlvFile::Tag& tag = m_file.tags[m_next];
        if (m_loopOffset > 0 && isSequenceHeader(tag)) {
            ++m_next;
            continue;
        }
        const uint32_t timestamp = tag.timestamp + m_loopOffset;
        // The tag is not due yet; m_next stays on it for a later tick.
        if (timestamp > elapsed)
            return;
        ++m_next;
        m_tagHandler(tag.type, tag.body, timestamp);
    }
}

} // namespace net::e2e
