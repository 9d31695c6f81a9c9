// zendra-first-keyframe: the time a new player of a live stream waits for its first picture.
//
//   zendra-first-keyframe HOST:PORT [--name=meeting] [--runs=7] [--pause-ms=500]
//
// Plays `name` `runs` times, one player after the other, each from the play call to its first
// video keyframe, and prints every run and the median. On a relay with a keyframe cache the
// keyframe comes at once; on an edge, the first run of a name nobody plays there yet also
// waits for the pull from the origin, and the later runs, within the pull's linger, do not.

#include "Arguments.h"
#include "LoadClient.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Milliseconds from play to the first keyframe; nullopt when none came within 10 s.
std::optional<double> firstKeyframe(const asio::ip::tcp::endpoint& server, const std::string& name)
{
    asio::io_context io;
    std::optional<double> result;
    Clock::time_point played;
    auto client = std::make_shared<bench::LoadClient>(
        io, server,
        [&](bench::LoadClient& c, rtmp::SessionEvent& event) {
            if (auto* connected = std::get_if<rtmp::ConnectResult>(&event)) {
                if (!connected->accepted)
                    io.stop();
                else
                    c.session().createStream();
            } else if (auto* created = std::get_if<rtmp::StreamCreated>(&event)) {
                played = Clock::now();
                c.session().play(created->streamId, name);
            } else if (auto* media = std::get_if<rtmp::MediaReceived>(&event)) {
                const rtmp::Bytes& p = *media->payload;
                if (media->type == rtmp::MessageType::Video && p.size() > 1 && (p[0] >> 4) == 1
                    && p[1] == 1) {
                    result = std::chrono::duration<double, std::milli>(Clock::now() - played).count();
                    c.close();
                    io.stop();
                }
            }
        },
        [&](bench::LoadClient&, const std::string& reason) {
            std::fprintf(stderr, "player closed: %s\n", reason.c_str());
            io.stop();
        });
    client->start([&](bench::LoadClient& c) {
        c.session().connect(
            rtmp::makeConnectObject("hls", "rtmp://" + server.address().to_string() + "/hls"));
    });
    asio::steady_timer timeout(io, 10s);
    timeout.async_wait([&](const std::error_code& error) {
        if (!error)
            io.stop();
    });
    io.run();
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s HOST:PORT [--name=meeting] [--runs=7] [--pause-ms=500]\n", argv[0]);
        return 2;
    }
    asio::ip::tcp::endpoint server;
    if (!bench::endpointOf(argv[1], server)) {
        std::fprintf(stderr, "%s: HOST:PORT wanted, got %s\n", argv[0], argv[1]);
        return 2;
    }
    const bench::OptionValues options = bench::parseOptions(argc, argv, 2);
    const std::string name = options.text("name", "meeting");
    const long runs = options.number("runs", 7);
    const long pauseMs = options.number("pause-ms", 500);

    std::vector<double> times;
    for (long run = 1; run <= runs; ++run) {
        const std::optional<double> ms = firstKeyframe(server, name);
        if (!ms) {
            std::printf("run %ld: no keyframe within 10 s\n", run);
            return 1;
        }
        std::printf("run %ld: first keyframe %.1f ms after play\n", run, *ms);
        times.push_back(*ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    }
    std::sort(times.begin(), times.end());
    std::printf("median %.1f ms over %zu runs\n", times[times.size() / 2], times.size());
    return 0;
}
