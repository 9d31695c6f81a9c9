#pragma once

// The errors of one stream's decoder: every one is counted, only the first is logged (a broken
// stream would otherwise log on every tag).

#include <cstdint>

namespace av::detail {

class DecodeErrors {
public:
    // `medium` starts the log line: "audio", "video".
    explicit DecodeErrors(const char* medium)
        : m_medium(medium)
    { }

    // `error`: the AVERROR behind it, or 0.
    void fail(const char* what, int error = 0);
    std::uint64_t count() const { return m_count; }

private:
    const char* m_medium;
    std::uint64_t m_count = 0;
    bool m_logged = false;
};

} // namespace av::detail
