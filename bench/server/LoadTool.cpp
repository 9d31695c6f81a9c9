// zendra-load: a load generator for zendra-server (and nginx-rtmp) on loopback.
//
//   zendra-load room HOST:PORT [--members=500] [--rate=200] [--seconds=10] [--threads=4] [--flood=0]
//                              [--room=bench]
//     One room of members; member 0 sends `rate` "move" records a second. Every member
//     measures the delay from the send to its "onMessage". Prints delivered messages per
//     second, p50/p99/max latency and the number lost. With --flood=N one more member, on a
//     thread of its own, sends N records a second, asking a reply to each, and counts how many
//     the server refused.
//
//   zendra-load relay-delay HOST:PORT [--seconds=10] [--name=delay]
//     One publisher (30 frames a second at 600 kbit/s, each carrying its send time) and one
//     player of a live stream; prints the p50/p99/max delay the relay adds to a frame.
//
//   zendra-load churn HOST:PORT [--members=1000] [--leave=500] [--threads=4] [--server-pid=PID]
//     Members that behave like the client (each "participantChanged" answered with one
//     "getParticipants", pings answered) join one room all at once; then `leave` of them
//     leave at once. For each phase prints the server's CPU time (read from /proc when its pid
//     is given), the time until every member still in holds the same roster, naming exactly
//     the members still in, and the members the server dropped.
//
//   zendra-load live HOST:PORT [--players=2000] [--seconds=30] [--threads=4] [--name=meeting] [--rates=FILE]
//     Players of one live stream. Prints once a second how many play and what they receive.
//     SIGUSR1 opens a measuring window and SIGUSR2 closes it: then it prints the video frames
//     per second each player got in the window, lowest and median (and each player's to
//     FILE, one a line), so a script can measure the server's CPU over the very same window.
//     Several processes take 20,000 players: each holds one descriptor a player.

#include "Arguments.h"
#include "ChurnRoom.h"
#include "LoadClient.h"
#include "Workers.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using rtmp::AmfValue;
using Clock = std::chrono::steady_clock;

namespace {

struct Options : bench::OptionValues {
    std::string mode;
    asio::ip::tcp::endpoint server;
};

bool parse(int argc, char** argv, Options& options)
{
    if (argc < 3)
        return false;
    options.mode = argv[1];
    if (!bench::endpointOf(argv[2], options.server))
        return false;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t equals = arg.find('=');
        if (!arg.starts_with("--") || equals == std::string::npos)
            return false;
        options.values[arg.substr(2, equals - 2)] = arg.substr(equals + 1);
    }
    return options.mode == "room" || options.mode == "live" || options.mode == "churn"
        || options.mode == "relay-delay";
}

int64_t microsSince(Clock::time_point epoch)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - epoch).count();
}

// Starts `count` clients, at most `perBatch` connecting at a time, so the listener's
// backlog never overflows.
template<class Make>
void rampUp(size_t count, Make make, std::atomic<size_t>& connected, size_t perBatch = 100)
{
    for (size_t started = 0; started < count;) {
        const size_t batch = std::min(perBatch, count - started);
        const size_t target = started + batch;
        for (; started < target; ++started)
            make(started);
        const auto deadline = Clock::now() + 5s;
        while (connected < target && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
    }
}

// ---- room

int runRoom(const Options& options)
{
    const size_t members = options.number("members", 500);
    const long rate = options.number("rate", 200);
    const long seconds = options.number("seconds", 10);
    bench::Workers workers(options.number("threads", 4));
    const std::string room = options.text("room", "bench"); // several at once load several rooms
    const auto epoch = Clock::now();

    struct ThreadStats {
        std::mutex lock;
        std::vector<uint32_t> latencies;
        uint64_t delivered = 0;
    };
    std::vector<ThreadStats> stats(workers.size());
    std::atomic<size_t> joined = 0;
    std::atomic<size_t> closed = 0;
    std::atomic<bool> measuring = false;
    std::atomic<uint64_t> refused = 0; // _error replies to the flooding member
    std::vector<std::shared_ptr<bench::LoadClient>> clients(members);

    auto make = [&](size_t i) {
        ThreadStats& mine = stats[i % workers.size()];
        auto client = std::make_shared<bench::LoadClient>(
            workers.at(i), options.server,
            [&, i](bench::LoadClient&, rtmp::SessionEvent& event) {
                if (auto* result = std::get_if<rtmp::ConnectResult>(&event)) {
                    if (result->accepted)
                        ++joined;
                    else
                        std::fprintf(stderr, "member %zu refused\n", i);
                } else if (auto* call = std::get_if<rtmp::CallRequest>(&event)) {
                    if (call->name != "onMessage" || call->arguments.size() < 2 || !measuring)
                        return;
                    const AmfValue& record = call->arguments[1];
                    const AmfValue* sent = record.find("y");
                    if (!sent)
                        return;
                    const int64_t latency = microsSince(epoch) - static_cast<int64_t>(sent->asNumber());
                    std::lock_guard guard(mine.lock);
                    mine.latencies.push_back(static_cast<uint32_t>(std::max<int64_t>(latency, 0)));
                    ++mine.delivered;
                }
            },
            [&, i](bench::LoadClient&, const std::string& reason) {
                ++closed;
                std::fprintf(stderr, "member %zu closed: %s\n", i, reason.c_str());
            });
        client->index = i;
        clients[i] = client;
        asio::post(workers.at(i), [client, i, &room] {
            client->start([i, &room](bench::LoadClient& c) {
                c.session().connect(rtmp::makeConnectObject("zendra", "rtmp://127.0.0.1/zendra"),
                    {AmfValue::string("Load-" + std::to_string(i)), AmfValue::string(room),
                        AmfValue::string("2")});
            });
        });
    };
    rampUp(members, make, joined);
    if (joined != members) {
        std::fprintf(stderr, "only %zu of %zu members joined\n", joined.load(), members);
        return 1;
    }
    // A flooding member has a thread of its own, so that its sending does not delay what
    // the measured members read.
    const long flood = options.number("flood", 0);
    bench::Workers floodWorker(1);
    std::shared_ptr<bench::LoadClient> flooder;
    std::atomic<bool> flooderIn = false;
    if (flood > 0) {
        flooder = std::make_shared<bench::LoadClient>(
            floodWorker.at(0), options.server,
            [&](bench::LoadClient&, rtmp::SessionEvent& event) {
                if (auto* result = std::get_if<rtmp::ConnectResult>(&event))
                    flooderIn = result->accepted;
                else if (auto* reply = std::get_if<rtmp::CallReply>(&event))
                    refused += reply->isError;
            },
            [](bench::LoadClient&, const std::string& reason) {
                std::fprintf(stderr, "flooder closed: %s\n", reason.c_str());
            });
        asio::post(floodWorker.at(0), [flooder, &room] {
            flooder->start([&room](bench::LoadClient& c) {
                c.session().connect(rtmp::makeConnectObject("zendra", "rtmp://127.0.0.1/zendra"),
                    {AmfValue::string("Load-flood"), AmfValue::string(room), AmfValue::string("2")});
            });
        });
        for (int i = 0; i < 500 && !flooderIn; ++i)
            std::this_thread::sleep_for(10ms);
        if (!flooderIn) {
            std::fprintf(stderr, "the flooder could not join\n");
            return 1;
        }
    }
    std::this_thread::sleep_for(1s); // the joins' participantChanged storm settles

    // Member 0 sends on its own thread's context, on a fixed schedule.
    const long total = rate * seconds;
    std::atomic<long> sent = 0;
    measuring = true;
    auto sender = clients[0];
    auto timer = std::make_shared<asio::steady_timer>(workers.at(0));
    const auto start = Clock::now();
    const auto interval = std::chrono::nanoseconds(1'000'000'000 / rate);
    std::function<void()> tick = [&, timer, sender] {
        const long seq = sent++;
        sender->session().call("sendMessage",
            {AmfValue::string(room), AmfValue::string("Load-0"),
                AmfValue::object(
                    {{"a", AmfValue::string("move")}, {"x", AmfValue::number(static_cast<double>(seq))},
                        {"y", AmfValue::number(static_cast<double>(microsSince(epoch)))}})});
        sender->flush();
        if (seq + 1 >= total)
            return;
        timer->expires_at(start + interval * (seq + 1));
        timer->async_wait([&](const std::error_code& error) {
            if (!error)
                tick();
        });
    };
    asio::post(workers.at(0), tick);

    // The flooder sends in slices of a millisecond.
    std::atomic<long> flooded = 0;
    std::function<void()> floodTick;
    if (flooder) {
        auto floodTimer = std::make_shared<asio::steady_timer>(floodWorker.at(0));
        floodTick = [&, flooder, floodTimer] {
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
            const long due = static_cast<long>(flood * elapsed.count() / 1'000'000);
            for (; flooded < due; ++flooded) {
                flooder->session().call("sendMessage",
                    {AmfValue::string(room), AmfValue::string("Load-flood"),
                        AmfValue::object({{"a", AmfValue::string("move")},
                            {"x", AmfValue::number(static_cast<double>(flooded.load()))}})},
                    rtmp::Session::Reply::Expected);
            }
            flooder->flush();
            if (elapsed >= std::chrono::seconds(seconds))
                return;
            floodTimer->expires_after(1ms);
            floodTimer->async_wait([&](const std::error_code& error) {
                if (!error)
                    floodTick();
            });
        };
        asio::post(floodWorker.at(0), floodTick);
    }
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    std::this_thread::sleep_for(2s); // the last deliveries
    measuring = false;

    std::vector<uint32_t> all;
    uint64_t delivered = 0;
    for (ThreadStats& s : stats) {
        std::lock_guard guard(s.lock);
        all.insert(all.end(), s.latencies.begin(), s.latencies.end());
        delivered += s.delivered;
    }
    std::sort(all.begin(), all.end());
    auto quantile = [&](double q) {
        return all.empty() ? 0.0
                           : all[std::min(all.size() - 1, static_cast<size_t>(q * all.size()))] / 1000.0;
    };
    const uint64_t expected = static_cast<uint64_t>(sent) * members;
    std::printf(
        "room: %zu members, %ld records sent at %ld/s for %ld s\n", members, sent.load(), rate, seconds);
    std::printf("delivered %llu of %llu (lost %llu), %.0f messages/s\n",
        static_cast<unsigned long long>(delivered), static_cast<unsigned long long>(expected),
        static_cast<unsigned long long>(expected - delivered),
        static_cast<double>(delivered) / static_cast<double>(seconds));
    std::printf("latency ms: p50 %.2f  p99 %.2f  max %.2f\n", quantile(0.50), quantile(0.99), quantile(1.0));
    std::printf("members closed: %zu\n", closed.load());
    if (flood > 0) {
        std::printf("flooder sent %ld at %ld/s: %llu refused\n", flooded.load(), flood,
            static_cast<unsigned long long>(refused.load()));
    }
    floodWorker.stop();
    workers.stop();
    return delivered == expected ? 0 : 3;
}

// ---- live

volatile std::sig_atomic_t s_windowSignal = 0; // the last of SIGUSR1 and SIGUSR2 received

void onWindowSignal(int signal)
{
    s_windowSignal = signal;
}

// Video frames per second of each player over a window: the lowest and the median; each
// player's on a line of `ratesFile` when one is named, for a figure over several processes.
void printWindow(const std::vector<uint64_t>& begin, const std::vector<std::atomic<uint64_t>>& now,
    std::chrono::duration<double> length, const std::string& ratesFile)
{
    std::vector<double> rates(begin.size());
    for (size_t i = 0; i < begin.size(); ++i)
        rates[i] = static_cast<double>(now[i].load(std::memory_order_relaxed) - begin[i]) / length.count();
    std::sort(rates.begin(), rates.end());
    if (!ratesFile.empty()) {
        std::ofstream out(ratesFile);
        for (double rate : rates)
            out << rate << '\n';
    }
    const auto below = std::count_if(rates.begin(), rates.end(), [](double rate) { return rate < 29; });
    std::printf("window: %.1f s, %zu players; video frames/s per player: min %.1f median %.1f max %.1f; %lld "
                "below 29\n",
        length.count(), rates.size(), rates.empty() ? 0.0 : rates.front(),
        rates.empty() ? 0.0 : rates[rates.size() / 2], rates.empty() ? 0.0 : rates.back(),
        static_cast<long long>(below));
    std::fflush(stdout);
}

int runLive(const Options& options)
{
    const size_t players = options.number("players", 2000);
    const long seconds = options.number("seconds", 30);
    const std::string name = options.text("name", "meeting");
    bench::Workers workers(options.number("threads", 4));

    std::atomic<size_t> connected = 0;
    std::atomic<size_t> playing = 0; // got video
    std::atomic<size_t> closed = 0;
    std::atomic<uint64_t> videoFrames = 0;
    std::atomic<uint64_t> audioFrames = 0;
    std::atomic<uint64_t> bytes = 0;
    std::vector<std::shared_ptr<bench::LoadClient>> clients(players);
    std::vector<char> gotVideo(players, 0);
    std::vector<uint32_t> streams(players, 0);
    // Written by the player's own thread, read by the window's end.
    std::vector<std::atomic<uint64_t>> playerVideo(players);
    std::signal(SIGUSR1, onWindowSignal);
    std::signal(SIGUSR2, onWindowSignal);

    auto make = [&](size_t i) {
        auto client = std::make_shared<bench::LoadClient>(
            workers.at(i), options.server,
            [&, i](bench::LoadClient& c, rtmp::SessionEvent& event) {
                if (auto* result = std::get_if<rtmp::ConnectResult>(&event)) {
                    if (!result->accepted)
                        return;
                    ++connected;
                    c.session().createStream();
                } else if (auto* created = std::get_if<rtmp::StreamCreated>(&event)) {
                    streams[i] = created->streamId;
                    c.session().play(created->streamId, name);
                    c.session().setBufferLength(created->streamId, 1000);
                } else if (auto* media = std::get_if<rtmp::MediaReceived>(&event)) {
                    bytes += media->payload->size();
                    if (media->type == rtmp::MessageType::Video) {
                        ++videoFrames;
                        playerVideo[i].fetch_add(1, std::memory_order_relaxed);
                        if (!gotVideo[i]) {
                            gotVideo[i] = 1;
                            ++playing;
                        }
                    } else {
                        ++audioFrames;
                    }
                }
            },
            [&, i](bench::LoadClient&, const std::string& reason) {
                if (++closed <= 10)
                    std::fprintf(stderr, "player %zu closed: %s\n", i, reason.c_str());
            });
        clients[i] = client;
        asio::post(workers.at(i), [client] {
            client->start([](bench::LoadClient& c) {
                c.session().connect(rtmp::makeConnectObject("hls", "rtmp://127.0.0.1/hls"));
            });
        });
    };
    const auto begin = Clock::now();
    rampUp(players, make, connected);
    std::printf("live: %zu players connected in %.1f s\n", connected.load(),
        std::chrono::duration<double>(Clock::now() - begin).count());
    std::fflush(stdout);

    uint64_t lastBytes = bytes;
    uint64_t lastVideo = videoFrames;
    std::vector<uint64_t> windowBegin(players);
    Clock::time_point windowOpened;
    std::sig_atomic_t windowSeen = 0;
    for (long t = 1; t <= seconds; ++t) {
        for (int tick = 0; tick < 10; ++tick) {
            std::this_thread::sleep_for(100ms);
            const std::sig_atomic_t signal = s_windowSignal;
            if (signal == windowSeen)
                continue;
            windowSeen = signal;
            if (signal == SIGUSR1) {
                windowOpened = Clock::now();
                for (size_t i = 0; i < players; ++i)
                    windowBegin[i] = playerVideo[i].load(std::memory_order_relaxed);
            } else {
                printWindow(windowBegin, playerVideo, Clock::now() - windowOpened, options.text("rates", ""));
            }
        }
        const uint64_t nowBytes = bytes;
        const uint64_t nowVideo = videoFrames;
        std::printf("t=%ld playing=%zu closed=%zu video/s=%llu (%.1f per player) Mbit/s=%.1f\n", t,
            playing.load(), closed.load(), static_cast<unsigned long long>(nowVideo - lastVideo),
            playing ? static_cast<double>(nowVideo - lastVideo) / static_cast<double>(playing) : 0.0,
            static_cast<double>(nowBytes - lastBytes) * 8 / 1e6);
        std::fflush(stdout);
        lastBytes = nowBytes;
        lastVideo = nowVideo;
    }
    std::printf("live: %zu of %zu players got video, %zu closed; %llu video and %llu audio frames in all\n",
        playing.load(), players, closed.load(), static_cast<unsigned long long>(videoFrames.load()),
        static_cast<unsigned long long>(audioFrames.load()));
    workers.stop();
    return 0;
}

// ---- relay delay

// One publisher and one player of a stream, in this process: each video frame carries its
// send time, so the player measures what the relay adds to a frame's way.
int runRelayDelay(const Options& options)
{
    const long seconds = options.number("seconds", 10);
    const std::string name = options.text("name", "delay");
    bench::Workers workers(2);
    const auto epoch = Clock::now();
    std::mutex lock;
    std::vector<int64_t> delays;
    std::atomic<bool> publishing = false;
    std::atomic<uint32_t> stream = 0;

    auto publisherClient = std::make_shared<bench::LoadClient>(
        workers.at(0), options.server,
        [&](bench::LoadClient& c, rtmp::SessionEvent& event) {
            if (auto* result = std::get_if<rtmp::ConnectResult>(&event); result && result->accepted)
                c.session().createStream();
            else if (auto* created = std::get_if<rtmp::StreamCreated>(&event)) {
                stream = created->streamId;
                c.session().publish(created->streamId, name);
            } else if (auto* status = std::get_if<rtmp::StatusReceived>(&event);
                       status && status->code() == "NetStream.Publish.Start")
                publishing = true;
        },
        [](bench::LoadClient&, const std::string& reason) {
            std::fprintf(stderr, "publisher: %s\n", reason.c_str());
        });
    asio::post(workers.at(0), [publisherClient] {
        publisherClient->start([](bench::LoadClient& c) {
            c.session().connect(rtmp::makeConnectObject("hls", "rtmp://127.0.0.1/hls"));
        });
    });
    auto playerClient = std::make_shared<bench::LoadClient>(
        workers.at(1), options.server,
        [&](bench::LoadClient& c, rtmp::SessionEvent& event) {
            if (auto* result = std::get_if<rtmp::ConnectResult>(&event); result && result->accepted) {
                c.session().createStream();
            } else if (auto* created = std::get_if<rtmp::StreamCreated>(&event)) {
                c.session().play(created->streamId, name);
            } else if (auto* media = std::get_if<rtmp::MediaReceived>(&event)) {
                const rtmp::Bytes& p = *media->payload;
                if (media->type != rtmp::MessageType::Video || p.size() < 13 || p[1] != 1)
                    return;
                int64_t sent = 0;
                std::memcpy(&sent, p.data() + 5, sizeof sent);
                std::lock_guard guard(lock);
                delays.push_back(microsSince(epoch) - sent);
            }
        },
        [](bench::LoadClient&, const std::string& reason) {
            std::fprintf(stderr, "player: %s\n", reason.c_str());
        });
    asio::post(workers.at(1), [playerClient] {
        playerClient->start([](bench::LoadClient& c) {
            c.session().connect(rtmp::makeConnectObject("hls", "rtmp://127.0.0.1/hls"));
        });
    });
    for (int i = 0; i < 500 && !publishing; ++i)
        std::this_thread::sleep_for(10ms);
    if (!publishing) {
        std::fprintf(stderr, "could not publish\n");
        return 1;
    }

    // 30 frames a second of 2,500 bytes (600 kbit/s), a keyframe each second.
    auto timer = std::make_shared<asio::steady_timer>(workers.at(0));
    const auto start = Clock::now();
    const long total = 30 * seconds;
    std::function<void(long)> frame = [&, timer](long n) {
        rtmp::Bytes payload(2500, 0x5a);
        if (n == 0) {
            const rtmp::Bytes config = {0x17, 0x00, 0, 0, 0, 0x01, 0x4d, 0x40, 0x1f, 0xff, 0xe1};
            publisherClient->session().sendVideo(stream, 0, config);
        }
        payload[0] = n % 30 == 0 ? 0x17 : 0x27;
        payload[1] = 0x01;
        const int64_t now = microsSince(epoch);
        std::memcpy(payload.data() + 5, &now, sizeof now);
        publisherClient->session().sendVideo(stream, static_cast<uint32_t>(n * 33), payload);
        publisherClient->flush();
        if (n + 1 >= total)
            return;
        timer->expires_at(start + std::chrono::microseconds(33'333) * (n + 1));
        timer->async_wait([&, n](const std::error_code& error) {
            if (!error)
                frame(n + 1);
        });
    };
    asio::post(workers.at(0), [&] { frame(0); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds) + 1s);
    workers.stop();

    std::sort(delays.begin(), delays.end());
    auto quantile = [&](double q) {
        return delays.empty()
            ? 0.0
            : static_cast<double>(delays[std::min(delays.size() - 1, static_cast<size_t>(q * delays.size()))])
                / 1000.0;
    };
    std::printf("relay delay of one player: %zu of %ld frames, ms: p50 %.2f  p99 %.2f  max %.2f\n",
        delays.size(), total, quantile(0.5), quantile(0.99), quantile(1.0));
    return delays.empty() ? 3 : 0;
}

// ---- churn

// CPU seconds the process has used, or a negative number when it cannot be read.
double cpuSeconds(long pid)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (pid <= 0 || close == std::string::npos)
        return -1;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    std::vector<std::string> fields;
    size_t at = close + 2;
    while (at < stat.size()) {
        const size_t space = stat.find(' ', at);
        fields.push_back(stat.substr(at, space - at));
        if (space == std::string::npos)
            break;
        at = space + 1;
    }
    if (fields.size() < 13)
        return -1;
    return static_cast<double>(std::stoll(fields[11]) + std::stoll(fields[12]))
        / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int runChurn(const Options& options)
{
    const size_t members = options.number("members", 1000);
    const size_t leaving = options.number("leave", static_cast<long>(members / 2));
    const long pid = options.number("server-pid", 0);
    bench::Workers workers(options.number("threads", 4));
    bench::ChurnRoom room(workers, options.server, "churn");
    constexpr auto Patience = 30s;

    auto phase = [&](const char* what, size_t count, auto change) {
        const double cpu0 = cpuSeconds(pid);
        const auto begin = Clock::now();
        const size_t changed = change();
        const double took = std::chrono::duration<double>(Clock::now() - begin).count();
        const auto equal = room.waitForEqualRosters(Patience);
        const double cpu1 = cpuSeconds(pid);
        std::printf("churn %s: %zu of %zu in %.2f s; rosters equal %s after the last; server CPU %s; %zu in "
                    "the room\n",
            what, changed, count, took,
            equal ? (std::to_string(equal->count()) + " ms").c_str() : "not within 30 s",
            cpu0 < 0 ? "unknown" : (std::to_string(cpu1 - cpu0).substr(0, 5) + " s").c_str(),
            room.membersIn());
        std::fflush(stdout);
        return std::pair(equal.has_value(), cpu1 - cpu0);
    };
    const auto [joinedEqual, joinCpu] = phase("joins", members, [&] { return room.join(members, Patience); });
    const auto [leftEqual, leaveCpu] = phase("leaves", leaving, [&] { return room.leave(leaving); });
    std::printf("churn of %zu members: %zu dropped, %llu notices, server CPU %.2f s in all\n", members,
        room.dropped(), static_cast<unsigned long long>(room.notices()), joinCpu + leaveCpu);
    workers.stop();
    return room.dropped() == 0 && joinedEqual && leftEqual ? 0 : 3;
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
            "usage: zendra-load room|live|churn|relay-delay HOST:PORT [--members=N --rate=N --flood=N "
            "--room=NAME | "
            "--players=N | "
            "--members=N --leave=N --server-pid=PID] "
            "[--seconds=N] [--threads=N] [--name=STREAM]\n");
        return 2;
    }
    if (options.mode == "churn")
        return runChurn(options);
    if (options.mode == "relay-delay")
        return runRelayDelay(options);
    return options.mode == "room" ? runRoom(options) : runLive(options);
}
