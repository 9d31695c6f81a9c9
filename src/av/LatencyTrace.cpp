#include "av/LatencyTrace.h"

#include "av/detail/CaptureStamp.h"

#include <cstdio>
#include <memory>

namespace av {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::unique_ptr<std::FILE, FileCloser> s_file;

} // namespace

bool LatencyTrace::start(const std::string& path)
{
    s_file.reset(std::fopen(path.c_str(), "w"));
    if (!s_file)
        return false;
    std::setvbuf(s_file.get(), nullptr, _IOLBF, 256);
    std::fputs("# shown_us pts_ms stamp_us (steady clock, CLOCK_MONOTONIC)\n", s_file.get());
    return true;
}

void LatencyTrace::picture(std::optional<std::int64_t> stampUs, std::int64_t ptsMs)
{
    if (!s_file)
        return;
    const long long shown = detail::monotonicNowUs();
    if (stampUs)
        std::fprintf(s_file.get(), "%lld %lld %lld\n", shown, static_cast<long long>(ptsMs),
            static_cast<long long>(*stampUs));
    else
        std::fprintf(s_file.get(), "%lld %lld -\n", shown, static_cast<long long>(ptsMs));
}

} // namespace av
