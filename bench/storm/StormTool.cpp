// zendra-storm: hostile room traffic against a watching client, and the check of what the client's
// screenshot shows afterwards (bench/storm/run drives it).
//
//   zendra-storm stroke HOST:PORT [--room=meeting] [--members=50] [--points=10000] [--send-at=EPOCH_MS]
//                                 [--linger-ms=3000] [--in-order=0] [--diagonals=0]
//     Members join the room; at `send-at` (wall clock, ms since the epoch) one of them chooses the pen
//     and starts a stroke, and the members send its "move" records in turn, each its share, as fast
//     as the sockets take them: no member passes the server's per-member call bound, the room as a
//     whole does. Member 0 counts what the server relays back and prints when the last record came.
//     The stroke is a serpentine of rows (see strokePoint), so that records that pass each other
//     between members still land on the row they belong to; its last point (FinalPoint) is sent
//     once the others are relayed. With --in-order=1 each member sends a run of the points in turn
//     and no record passes another: the same stroke as a friendly room would send it. With
//     --diagonals=1 every segment crosses the video area corner to corner instead (no rows: not for
//     check-stroke; the last segment still ends at FinalPoint). With --order-log=FILE the points' numbers
//     are written to FILE one a line in the order member 0 got them, to replay that order elsewhere.
//
//   zendra-storm chat HOST:PORT [--room=meeting] [--members=5] [--rate=450] [--seconds=12]
//   [--start-at=EPOCH_MS]
//     Members send chat lines in turn, `rate` a second over the room, on a fixed schedule.
//
//   Both end with a roster ("getParticipants") and print the members that are not the tool's own:
//   the watching client still in the room is named there.
//
//   zendra-storm check-stroke PNG
//     Reads the client's screenshot and prints how much of each row of the stroke is drawn, and
//     whether its last segment is. Exit status 0 when every row and the last segment are drawn.
//
//   zendra-storm check-chat PNG
//     Prints how many pixels of the screenshot are bright (text) outside the loading indicator.

#include "../server/Arguments.h"
#include "../server/LoadClient.h"
#include "../server/Workers.h"

#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using rtmp::AmfValue;

namespace {

using Options = bench::OptionValues;

int64_t wallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void sleepUntilWall(int64_t epochMs)
{
    const int64_t now = wallMs();
    if (epochMs > now)
        std::this_thread::sleep_for(std::chrono::milliseconds(epochMs - now));
}

// The stroke: `Rows` rows between RowLeft and RowRight, from the top row down, left to right on even
// rows and back on odd ones, in video-area pixels.
constexpr int Rows = 10;
constexpr double RowLeft = 140;
constexpr double RowRight = 1140;
constexpr double RowTop = 120;
constexpr double RowStep = 50;

struct Point {
    double x;
    double y;
};

Point strokePoint(long i, long points)
{
    const long perRow = std::max<long>(points / Rows, 2);
    const long row = std::min<long>(i / perRow, Rows - 1);
    const long along = std::min<long>(i - row * perRow, perRow - 1);
    const double t = double(along) / double(perRow - 1);
    const double x =
        (row % 2 == 0) ? RowLeft + t * (RowRight - RowLeft) : RowRight - t * (RowRight - RowLeft);
    return {x, RowTop + RowStep * double(row)};
}

// The stroke's last point, away from the rows: its segment, from wherever the rows ended near the
// bottom row's left end, is the only red below the rows.
constexpr Point FinalPoint {1240, 640};
constexpr double LastRowEndX = RowLeft + 30; // about where the rows end, for the check

// Members of one room on a few worker threads; member 0 counts the records relayed back.
class Room {
public:
    Room(asio::ip::tcp::endpoint server, std::string room, size_t members)
        : m_workers(4)
        , m_room(std::move(room))
    {
        for (size_t i = 0; i < members; ++i) {
            auto client = std::make_shared<bench::LoadClient>(
                m_workers.at(i), server,
                [this, i](bench::LoadClient&, rtmp::SessionEvent& event) { onEvent(i, event); },
                [this, i](bench::LoadClient&, const std::string& reason) {
                    ++m_closed;
                    std::fprintf(stderr, "member %zu closed: %s\n", i, reason.c_str());
                });
            client->index = i;
            m_clients.push_back(client);
            asio::post(m_workers.at(i), [this, client, i] {
                client->start([this, i](bench::LoadClient& c) {
                    c.session().connect(rtmp::makeConnectObject("zendra", "rtmp://127.0.0.1/zendra"),
                        {AmfValue::string(name(i)), AmfValue::string(m_room), AmfValue::string("2")});
                });
            });
        }
    }
    ~Room() { m_workers.stop(); }

    static std::string name(size_t i) { return "Storm-" + std::to_string(i); }

    bool waitJoined(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_joined < m_clients.size() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        return m_joined == m_clients.size();
    }

    // Sends one record from member `i`, on that member's thread.
    void send(size_t i, AmfValue record)
    {
        auto client = m_clients[i];
        asio::post(m_workers.at(i), [this, client, i, record = std::move(record)]() mutable {
            client->session().call(
                "sendMessage", {AmfValue::string(m_room), AmfValue::string(name(i)), std::move(record)});
            client->flush();
        });
    }

    // Waits until member 0 received `count` records, or `timeout`; the wall time of the last one.
    int64_t waitRelayed(uint64_t count, std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (m_relayed < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        return m_lastRelayedMs;
    }
    uint64_t relayed() const { return m_relayed; }
    uint64_t outOfOrder() const { return m_outOfOrder; }
    std::vector<long> order()
    {
        std::lock_guard guard(m_lock);
        return m_order;
    }
    size_t closed() const { return m_closed; }

    // Asks for the roster from member 0 and returns the names that are not the tool's.
    std::vector<std::string> others(std::chrono::milliseconds timeout)
    {
        m_rosterDone = false;
        auto client = m_clients[0];
        asio::post(m_workers.at(0), [this, client] {
            client->session().call(
                "getParticipants", {AmfValue::string(m_room)}, rtmp::Session::Reply::Expected);
            client->flush();
        });
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!m_rosterDone && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        std::lock_guard guard(m_lock);
        return m_others;
    }

    // Waits until a member that is not the tool's is in the room.
    bool waitForWatcher(std::chrono::milliseconds timeout)
    {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (!others(1s).empty())
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

private:
    void onEvent(size_t i, rtmp::SessionEvent& event)
    {
        if (auto* result = std::get_if<rtmp::ConnectResult>(&event)) {
            if (result->accepted)
                ++m_joined;
            else
                std::fprintf(stderr, "member %zu refused\n", i);
        } else if (auto* call = std::get_if<rtmp::CallRequest>(&event)) {
            if (i != 0 || call->name != "onMessage" || call->arguments.size() < 2)
                return;
            const AmfValue* seq = call->arguments[1].find("seq");
            if (seq) {
                const double s = seq->asNumber();
                if (s < m_lastSeq)
                    ++m_outOfOrder;
                m_lastSeq = s;
                std::lock_guard guard(m_lock);
                m_order.push_back(long(s));
            }
            m_lastRelayedMs = wallMs();
            ++m_relayed;
        } else if (auto* reply = std::get_if<rtmp::CallReply>(&event)) {
            if (i != 0)
                return;
            std::vector<std::string> names;
            if (!reply->isError && !reply->arguments.empty()) {
                for (const AmfValue& record : reply->arguments[0].elements()) {
                    std::string userName(record.stringAt("userName"));
                    if (userName.rfind("Storm-", 0) != 0)
                        names.push_back(std::move(userName));
                }
            }
            std::lock_guard guard(m_lock);
            m_others = std::move(names);
            m_rosterDone = true;
        }
    }

    bench::Workers m_workers;
    std::string m_room;
    std::vector<std::shared_ptr<bench::LoadClient>> m_clients;
    std::atomic<size_t> m_joined = 0;
    std::atomic<size_t> m_closed = 0;
    std::atomic<uint64_t> m_relayed = 0;
    std::atomic<int64_t> m_lastRelayedMs = 0;
    double m_lastSeq = -1; // member 0's thread only
    std::atomic<uint64_t> m_outOfOrder = 0;
    std::mutex m_lock;
    std::vector<std::string> m_others;
    std::vector<long> m_order; // the seq of each record member 0 got
    std::atomic<bool> m_rosterDone = false;
};

// The worst case for the drawing layer: each segment crosses the whole video area.
Point diagonalPoint(long i)
{
    return i % 2 == 0 ? Point {100, 100} : Point {1180, 620};
}

AmfValue pointRecord(const char* action, Point p, long seq)
{
    return AmfValue::object({{"a", AmfValue::string(action)}, {"x", AmfValue::number(p.x)},
        {"y", AmfValue::number(p.y)}, {"seq", AmfValue::number(double(seq))}});
}

void printOthers(Room& room)
{
    const std::vector<std::string> others = room.others(3s);
    std::printf("watchers_in_room=%zu", others.size());
    for (const auto& n : others)
        std::printf(" %s", n.c_str());
    std::printf("\n");
}

// Every member joined and the watching client in the room, or a message on stderr.
bool ready(Room& room)
{
    if (!room.waitJoined(10s)) {
        std::fprintf(stderr, "not every member joined\n");
        return false;
    }
    if (!room.waitForWatcher(10s)) {
        std::fprintf(stderr, "no watching client in the room\n");
        return false;
    }
    return true;
}

int runStroke(asio::ip::tcp::endpoint server, const Options& options)
{
    const long points = options.number("points", 10000);
    const size_t members = size_t(options.number("members", 50));
    Room room(server, options.text("room", "meeting"), members);
    if (!ready(room))
        return 1;
    std::this_thread::sleep_for(1500ms); // the joins' roster notices settle; the buckets refill
    sleepUntilWall(options.number("send-at", 0));
    const int64_t start = wallMs();
    // The pen first, so that the stroke has the pen's width and colour whatever tool the client held.
    room.send(0, pointRecord("pen_btn", strokePoint(0, points), -2));
    room.send(0, pointRecord("down", strokePoint(0, points), -1));
    if (options.number("diagonals", 0) != 0) {
        for (long i = 1; i < points - 1; ++i)
            room.send(size_t(i) % members, pointRecord("move", diagonalPoint(i), i));
    } else if (options.number("in-order", 0) != 0) {
        // A friendly room for comparison: each member sends a run of the points and the next
        // member starts once that run is relayed, so that no record passes another.
        const long run = (points - 2 + long(members) - 1) / long(members);
        for (long i = 1; i < points - 1; ++i) {
            room.send(size_t((i - 1) / run), pointRecord("move", strokePoint(i, points), i));
            if (i % run == 0)
                room.waitRelayed(uint64_t(i) + 2, 10s);
        }
    } else {
        for (long i = 1; i < points - 1; ++i)
            room.send(size_t(i) % members, pointRecord("move", strokePoint(i, points), i));
    }
    // The records of different members may pass each other on the way; the last one goes once the
    // others are relayed, so that the stroke's last segment is the one check-stroke looks for.
    room.waitRelayed(uint64_t(points), 10s);
    room.send(size_t(points - 1) % members, pointRecord("move", FinalPoint, points - 1));
    const uint64_t expected = uint64_t(points) + 1;
    const int64_t last = room.waitRelayed(expected, 10s);
    std::printf(
        "stroke_points=%ld members=%zu send_start_ms=%lld last_relayed_ms=%lld relay_ms=%lld relayed=%llu "
        "expected=%llu out_of_order=%llu\n",
        points, members, (long long)start, (long long)last, (long long)(last - start),
        (unsigned long long)room.relayed(), (unsigned long long)expected,
        (unsigned long long)room.outOfOrder());
    const std::string orderLog = options.text("order-log", "");
    if (!orderLog.empty()) {
        if (std::FILE* file = std::fopen(orderLog.c_str(), "w")) {
            for (long seq : room.order())
                std::fprintf(file, "%ld\n", seq);
            std::fclose(file);
        } else {
            std::fprintf(stderr, "cannot write %s\n", orderLog.c_str());
        }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(options.number("linger-ms", 3000)));
    printOthers(room);
    std::printf("members_closed=%zu\n", room.closed());
    return room.relayed() == expected ? 0 : 1;
}

int runChat(asio::ip::tcp::endpoint server, const Options& options)
{
    const long rate = options.number("rate", 450);
    const long seconds = options.number("seconds", 12);
    const size_t members = size_t(options.number("members", 5));
    Room room(server, options.text("room", "meeting"), members);
    if (!ready(room))
        return 1;
    std::this_thread::sleep_for(1500ms);
    sleepUntilWall(options.number("start-at", 0));
    const int64_t startMs = wallMs();
    const auto start = std::chrono::steady_clock::now();
    const long total = rate * seconds;
    long sent = 0;
    // Sends what is due in slices of a millisecond, so that the rate holds over any second.
    while (sent < total) {
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
        const long due = std::min<long>(total, long(rate * elapsed.count() / 1'000'000));
        for (; sent < due; ++sent) {
            const std::string text =
                "storm line " + std::to_string(sent) + " from " + Room::name(size_t(sent) % members);
            room.send(size_t(sent) % members,
                AmfValue::object({{"a", AmfValue::string("onSendMsg")}, {"txt", AmfValue::string(text)},
                    {"seq", AmfValue::number(double(sent))}}));
        }
        std::this_thread::sleep_for(1ms);
    }
    const int64_t endMs = wallMs();
    const int64_t last = room.waitRelayed(uint64_t(total), 5s);
    std::printf(
        "chat_lines=%ld rate=%ld members=%zu start_ms=%lld end_ms=%lld last_relayed_ms=%lld relayed=%llu\n",
        total, rate, members, (long long)startMs, (long long)endMs, (long long)last,
        (unsigned long long)room.relayed());
    printOthers(room);
    std::printf("members_closed=%zu\n", room.closed());
    return room.relayed() == uint64_t(total) ? 0 : 1;
}

bool isRed(QRgb c)
{
    return qRed(c) > 150 && qGreen(c) < 90 && qBlue(c) < 90;
}

// Red within a few pixels of (x, y): the pen is 6 pixels wide and smoothed.
bool redNear(const QImage& image, int x, int y)
{
    for (int dy = -4; dy <= 4; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
            const int px = x + dx;
            const int py = y + dy;
            if (px >= 0 && py >= 0 && px < image.width() && py < image.height() && isRed(image.pixel(px, py)))
                return true;
        }
    }
    return false;
}

int checkStroke(const QString& path)
{
    const QImage image(path);
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 2;
    }
    // The loading indicator stands over the drawing layer in the middle of the stage.
    const QRect spinner(image.width() / 2 - 34, image.height() / 2 - 34, 68, 68);
    bool all = true;
    std::printf("rows_drawn:");
    for (int row = 0; row < Rows; ++row) {
        int drawn = 0;
        int samples = 0;
        const int y = int(RowTop + RowStep * row);
        for (int x = int(RowLeft); x <= int(RowRight); x += 10) {
            if (spinner.contains(x, y))
                continue;
            drawn += redNear(image, x, y);
            ++samples;
        }
        std::printf(" %d/%d", drawn, samples);
        all = all && drawn == samples;
    }
    // The last segment: sampled over its right part, which lies below the rows, to the final point.
    const Point from {LastRowEndX, RowTop + RowStep * (Rows - 1)};
    int segmentDrawn = 0;
    int segmentSamples = 0;
    for (double x = 400; x <= FinalPoint.x; x += 10, ++segmentSamples) {
        const double t = (x - from.x) / (FinalPoint.x - from.x);
        segmentDrawn += redNear(image, int(x), int(from.y + t * (FinalPoint.y - from.y) + 0.5));
    }
    segmentDrawn += redNear(image, int(FinalPoint.x), int(FinalPoint.y));
    ++segmentSamples;
    const bool lastSegment = segmentDrawn == segmentSamples;
    std::printf("\nlast_segment_to=(%.0f,%.0f) drawn=%d/%d\n", FinalPoint.x, FinalPoint.y, segmentDrawn,
        segmentSamples);
    return all && lastSegment ? 0 : 1;
}

int checkChat(const QString& path)
{
    const QImage image(path);
    if (image.isNull()) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(path));
        return 2;
    }
    // The loading indicator in the middle and the pointer at the top right are bright too.
    const QRect spinner(image.width() / 2 - 40, image.height() / 2 - 40, 80, 80);
    const QRect pointer(image.width() - 80, 0, 80, 60);
    long bright = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (spinner.contains(x, y) || pointer.contains(x, y))
                continue;
            const QColor c = image.pixelColor(x, y);
            bright += c.lightness() > 160;
        }
    }
    std::printf("bright_pixels=%ld\n", bright);
    return bright > 500 ? 0 : 1;
}

void usage()
{
    std::fprintf(stderr,
        "usage: zendra-storm stroke|chat HOST:PORT [--option=value]...\n"
        "       zendra-storm check-stroke|check-chat PNG\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        usage();
        return 2;
    }
    const std::string mode = argv[1];
    const Options options = bench::parseOptions(argc, argv, 3);
    if (mode == "check-stroke")
        return checkStroke(QString::fromLocal8Bit(argv[2]));
    if (mode == "check-chat")
        return checkChat(QString::fromLocal8Bit(argv[2]));
    asio::ip::tcp::endpoint server;
    if (!bench::endpointOf(argv[2], server)) {
        usage();
        return 2;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (mode == "stroke")
        return runStroke(server, options);
    if (mode == "chat")
        return runChat(server, options);
    usage();
    return 2;
}
