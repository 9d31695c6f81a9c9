#include "net/RecordingSink.h"

namespace net {

void RecordingSink::videoTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs)
{
    m_calls.emplace_back("videoTag");
    m_tags.push_back({true, timestampMs, {body.begin(), body.end()}});
}

void RecordingSink::audioTag(std::span<const std::uint8_t> body, std::uint32_t timestampMs)
{
    m_calls.emplace_back("audioTag");
    m_tags.push_back({false, timestampMs, {body.begin(), body.end()}});
}

void RecordingSink::setBufferStatusHandler(std::function<void(av::BufferStatus)> handler)
{
    m_handler = std::move(handler);
}

void RecordingSink::reportBuffer(av::BufferStatus status) const
{
    // A copy: the handler may destroy the stream, and with it this sink.
    if (auto handler = m_handler)
        handler(status);
}

} // namespace net
