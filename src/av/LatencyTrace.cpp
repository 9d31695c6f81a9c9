/*
 * Writes one text line per presented picture, holding back the newest until its fate is known.
 * picture() stores it, and either painted() writes it with the paint time or the next picture()
 * writes it as never painted. The log file and the waiting picture are static state without
 * locking.
 */
#include "av/LatencyTrace.h"

#include "av/detail/CaptureStamp.h"

#include <cstdio>
#include <memory>

namespace av {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

struct Presented {
    std::int64_t shownUs;
    std::int64_t ptsMs;
    std::optional<std::int64_t> stampUs;
    PictureTimes times;
};

std::unique_ptr<std::FILE, FileCloser> s_file;
std::optional<Presented> s_unpainted;

void writeTime(std::FILE* file, std::int64_t us)
{
    // Zero stands for an unknown time, so a missing stamp, passed in as 0, also prints as a dash.
    if (us > 0)
        std::fprintf(file, " %lld", static_cast<long long>(us));
    else
        std::fputs(" -", file);
}

void write(const Presented& p, std::int64_t paintedUs)
{
    std::FILE* file = s_file.get();
    std::fprintf(file, "%lld %lld", static_cast<long long>(p.shownUs), static_cast<long long>(p.ptsMs));
    writeTime(file, p.stampUs.value_or(0));
    writeTime(file, paintedUs);
    for (const std::int64_t us :
        {p.times.arrivedUs, p.times.decodingUs, p.times.decodedUs, p.times.scaledUs, p.times.takenUs})
        writeTime(file, us);
    std::fputc('\n', file);
}

} // namespace

bool LatencyTrace::start(const std::string& path)
{
    s_file.reset(std::fopen(path.c_str(), "w"));
    if (!s_file)
        return false;
    // Line buffering hands each line to the system at its newline. It has to be set before the
    // first write to the file.
    std::setvbuf(s_file.get(), nullptr, _IOLBF, 256);
    std::fputs("# shown_us pts_ms stamp_us painted_us arrived_us decoding_us decoded_us scaled_us taken_us"
               " (steady clock, CLOCK_MONOTONIC)\n",
        s_file.get());
    return true;
}

void LatencyTrace::picture(std::optional<std::int64_t> stampUs, std::int64_t ptsMs, const PictureTimes& times)
{
    if (!s_file)
        return;
    // The previous picture was replaced before any paint, so its painted time is unknown.
    if (s_unpainted)
        write(*s_unpainted, 0);
    s_unpainted = Presented {detail::monotonicNowUs(), ptsMs, stampUs, times};
}

void LatencyTrace::painted()
{
    if (!s_file || !s_unpainted)
        return;
    write(*s_unpainted, detail::monotonicNowUs());
    // Cleared so that a repaint of the same picture adds no second line.
    s_unpainted.reset();
}

} // namespace av
