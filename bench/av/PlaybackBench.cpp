// Plays a 1080p30 H.264/AAC stream for 20 s through av::Player onto a VideoSurface shown at 1280×720
// (so every picture is scaled on the worker, bilinear unless --smoothing=off), fed in real time as a live
// server would, and decodes the same file with `ffmpeg -f null` in the same run. Prints CPU time per
// second of video and peak memory of both, and their ratios. With --runs=N the measurements alternate
// N times and the medians are reported (shared machines vary by tens of percent from run to run).
//
// ffmpeg also decodes the file at its own pace (-re), the like-for-like reference for a live player: on
// virtual machines a decoder that sleeps between pictures spends 25-35 % more CPU per picture than one
// decoding flat out (cold caches after each wait), ffmpeg as much as ours.
//
//   av_playback_bench [--seconds=20] [--surface=1280x720] [--smoothing=on] [--speed=1] [--runs=1]
//                     [--keep=DIR]
//
// Needs ffmpeg on the PATH; makes its input with it (libx264, veryfast, keyframe every 2 s).

#include "av/Player.h"
#include "av/VideoSurface.h"
#include "display/OffscreenHost.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

struct Usage {
    double cpuSeconds = 0;
    long peakKb = 0;
};

double seconds(const timeval& t)
{
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// Runs a program to its end; its CPU time and peak memory from wait4.
bool runChild(
    const std::vector<std::string>& args, Usage& usage, const std::vector<std::string>& extraEnv = {})
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (const std::string& e : extraEnv)
        env.push_back(const_cast<char*>(e.c_str()));
    for (char** e = environ; *e; ++e)
        env.push_back(*e);
    env.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), env.data()) != 0)
        return false;
    int status = 0;
    rusage ru {};
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    usage.cpuSeconds = seconds(ru.ru_utime) + seconds(ru.ru_stime);
    usage.peakKb = ru.ru_maxrss;
    return true;
}

Usage selfUsage()
{
    rusage ru {};
    getrusage(RUSAGE_SELF, &ru);
    return {seconds(ru.ru_utime) + seconds(ru.ru_stime), ru.ru_maxrss};
}

struct Tag {
    std::uint8_t type;
    std::uint32_t ms;
    std::vector<std::uint8_t> body;
};

std::vector<Tag> readFlv(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray data = file.readAll();
    const auto* p = reinterpret_cast<const std::uint8_t*>(data.constData());
    const auto size = static_cast<std::size_t>(data.size());
    auto be = [&](std::size_t at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = v << 8 | p[at + static_cast<std::size_t>(i)];
        return v;
    };
    std::vector<Tag> tags;
    if (size < 13)
        return tags;
    for (std::size_t at = be(5, 4) + 4; at + 11 <= size;) {
        const std::uint32_t length = be(at + 1, 3);
        if (at + 11 + length > size)
            break;
        tags.push_back(Tag {p[at], be(at + 4, 3) | be(at + 7, 1) << 24, {p + at + 11, p + at + 11 + length}});
        at += 11 + length + 4;
    }
    return tags;
}

std::string option(int argc, char** argv, const char* name, const char* fallback)
{
    const std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return argv[i] + prefix.size();
    return fallback;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Our player, live (buffer time 0, as joins use), fed in real time; the CPU time it took.
double playOurs(QApplication& app, const std::vector<Tag>& tags, QSize surfaceSize, bool smoothing,
    double speed, int duration, av::Player::Stats& stats)
{
    display::OffscreenHost host(surfaceSize);
    auto* surface = host.stage().addChild(std::make_unique<av::VideoSurface>(surfaceSize));
    surface->setSmoothing(smoothing);
    av::Player player({}, av::Player::Sound::Off);
    surface->attach(player);
    host.render(); // the surface learns the size it is shown at

    const Usage before = selfUsage();
    QElapsedTimer clock;
    clock.start();
    std::size_t next = 0;
    bool ended = false;
    QTimer feeder;
    feeder.setTimerType(Qt::PreciseTimer);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        const auto now = static_cast<std::uint32_t>(clock.elapsed() * speed);
        for (; next < tags.size() && tags[next].ms <= now; ++next) {
            if (tags[next].type == 9)
                player.videoTag(tags[next].body, tags[next].ms);
            else if (tags[next].type == 8)
                player.audioTag(tags[next].body, tags[next].ms);
        }
        if (next == tags.size() && !ended) {
            player.streamEof();
            ended = true;
        }
        if (ended && now > static_cast<std::uint32_t>(duration * 1000 + 300 * speed))
            app.quit();
    });
    feeder.start(10);
    app.exec();
    stats = player.stats();
    return selfUsage().cpuSeconds - before.cpuSeconds;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int duration = std::stoi(option(argc, argv, "seconds", "20"));
    // Above 1 the stream is fed faster than real time (a check on how pacing itself costs).
    const double speed = std::stod(option(argc, argv, "speed", "1"));
    int surfaceW = 1280, surfaceH = 720;
    std::sscanf(option(argc, argv, "surface", "1280x720").c_str(), "%dx%d", &surfaceW, &surfaceH);
    const bool smoothing = option(argc, argv, "smoothing", "on") != "off";
    const int runs = std::max(1, std::stoi(option(argc, argv, "runs", "1")));

    QTemporaryDir temp;
    const std::string keep = option(argc, argv, "keep", "");
    const QString dir = keep.empty() ? temp.path() : QString::fromStdString(keep);
    const QString file = dir + QString("/bench-1080p30-%1s.flv").arg(duration);
    if (!QFile::exists(file)) {
        std::fprintf(stderr, "making %d s of 1080p30 H.264/AAC with ffmpeg...\n", duration);
        Usage ignored;
        if (!runChild({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                          "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t",
                          std::to_string(duration), "-c:v", "libx264", "-preset", "veryfast", "-profile:v",
                          "main", "-g", "60", "-b:v", "4M", "-c:a", "aac", "-f", "flv", file.toStdString()},
                ignored)) {
            std::fprintf(stderr, "ffmpeg could not make the input\n");
            return 1;
        }
    }
    const std::vector<Tag> tags = readFlv(file);

    // Per run: ffmpeg decoding the same file as fast as it can, with its default threads and with one,
    // and at the file's pace with its default threads; ffplay, a real-time player like ours, on SDL's dummy
    // video and audio drivers (software rendering into a window of the surface's size; optional, as ffplay
    // may be missing); then our player.
    std::vector<double> ours, ffmpeg, ffmpeg1, paced, ffplay, ratio, ratio1, ratioPaced, ratioPlay;
    long ffmpegPeakKb = 0, ffmpeg1PeakKb = 0, pacedPeakKb = 0, ffplayPeakKb = 0;
    av::Player::Stats stats;
    for (int run = 0; run < runs; ++run) {
        Usage full, single, realTime, play;
        if (!runChild({"ffmpeg", "-v", "error", "-i", file.toStdString(), "-f", "null", "-"}, full)
            || !runChild(
                {"ffmpeg", "-v", "error", "-threads", "1", "-i", file.toStdString(), "-f", "null", "-"},
                single)
            || !runChild(
                {"ffmpeg", "-v", "error", "-re", "-i", file.toStdString(), "-f", "null", "-"}, realTime)) {
            std::fprintf(stderr, "ffmpeg -f null failed\n");
            return 1;
        }
        const bool playedFfplay =
            runChild({"ffplay", "-v", "error", "-autoexit", "-x", std::to_string(surfaceW), "-y",
                         std::to_string(surfaceH), file.toStdString()},
                play, {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy"});
        const double cpu =
            playOurs(app, tags, QSize(surfaceW, surfaceH), smoothing, speed, duration, stats) / duration;
        ours.push_back(cpu);
        ffmpeg.push_back(full.cpuSeconds / duration);
        ffmpeg1.push_back(single.cpuSeconds / duration);
        paced.push_back(realTime.cpuSeconds / duration);
        ratio.push_back(cpu / ffmpeg.back());
        ratio1.push_back(cpu / ffmpeg1.back());
        ratioPaced.push_back(cpu / paced.back());
        ffmpegPeakKb = std::max(ffmpegPeakKb, full.peakKb);
        ffmpeg1PeakKb = std::max(ffmpeg1PeakKb, single.peakKb);
        pacedPeakKb = std::max(pacedPeakKb, realTime.peakKb);
        if (playedFfplay) {
            ffplay.push_back(play.cpuSeconds / duration);
            ratioPlay.push_back(cpu / ffplay.back());
            ffplayPeakKb = std::max(ffplayPeakKb, play.peakKb);
        }
        if (runs > 1)
            std::printf(
                "run %d: CPU s/s ours %.3f, ffmpeg %.3f, -threads 1 %.3f, -re %.3f; ratio %.2f, paced %.2f\n",
                run + 1, cpu, ffmpeg.back(), ffmpeg1.back(), paced.back(), ratio.back(), ratioPaced.back());
        std::fflush(stdout);
    }
    const long peakKb = selfUsage().peakKb;
    const bool haveFfplay = ffplay.size() == ours.size();

    std::printf("1080p30 H.264 + AAC, %d s, surface %dx%d (%s)%s\n", duration, surfaceW, surfaceH,
        smoothing ? "bilinear" : "nearest", runs > 1 ? ", medians of the runs" : "");
    std::printf("  pictures: decoded %llu, shown %llu, dropped packets %llu, decode errors %llu\n",
        static_cast<unsigned long long>(stats.picturesDecoded),
        static_cast<unsigned long long>(stats.picturesShown),
        static_cast<unsigned long long>(stats.packetsDropped),
        static_cast<unsigned long long>(stats.decodeErrors));
    std::printf("  %-34s %10s %12s\n", "", "CPU s / s", "peak MiB");
    std::printf("  %-34s %10.3f %12.1f\n", "av::Player (decode+scale+show)", median(ours), peakKb / 1024.0);
    std::printf(
        "  %-34s %10.3f %12.1f\n", "ffmpeg -f null (default threads)", median(ffmpeg), ffmpegPeakKb / 1024.0);
    std::printf(
        "  %-34s %10.3f %12.1f\n", "ffmpeg -f null -threads 1", median(ffmpeg1), ffmpeg1PeakKb / 1024.0);
    std::printf(
        "  %-34s %10.3f %12.1f\n", "ffmpeg -f null -re (real time)", median(paced), pacedPeakKb / 1024.0);
    if (haveFfplay)
        std::printf("  %-34s %10.3f %12.1f\n", "ffplay (real time, SDL dummy)", median(ffplay),
            ffplayPeakKb / 1024.0);
    std::printf("  ratio CPU  vs default: %.2f   vs -threads 1: %.2f   vs -re: %.2f", median(ratio),
        median(ratio1), median(ratioPaced));
    if (haveFfplay)
        std::printf("   vs ffplay: %.2f", median(ratioPlay));
    std::printf("\n");
    std::printf("  ratio peak vs default: %.2f   vs -threads 1: %.2f\n",
        static_cast<double>(peakKb) / static_cast<double>(ffmpegPeakKb),
        static_cast<double>(peakKb) / static_cast<double>(ffmpeg1PeakKb));
    return 0;
}
