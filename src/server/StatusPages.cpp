/*
 * Builds the status pages as text, afresh for each request. statusPage() picks the page by path;
 * metricsText() writes counters through Exposition, and statJson() joins JSON by hand with
 * jsonString() for text values. Room state is read directly, live streams through
 * LiveApp::inspect(), and connection sets through Server::forEachConnectionSet(), which blocks
 * until every thread has answered. The parts are read one after another, so figures on one page
 * need not be of the same instant.
 */
#include "server/StatusPages.h"

#include "server/Server.h"

#include <cstdio>
#include <map>

namespace server {

namespace {

// Series exist from the start, so that a rate over them works before the first event.
constexpr std::string_view Apps[] = {"room", "live"};
// These words must match the ones the counting code uses. A reason missing here still shows up,
// since seeded() starts from the counted ones, but only after its first event.
constexpr std::string_view DropReasons[] = {
    "connect_timeout", "ping_timeout", "protocol_error", "send_queue", "send_timeout", "slow_member"};
constexpr std::string_view RefusalReasons[] = {"call", "call_rate", "connect", "connection_limit",
    "publish_name", "publish_name_taken", "publish_not_allowed"};

// Escapes backslash, quote and newline, the three characters the metrics format does not take raw
// in a label value: a"b becomes a\"b.
std::string labelValue(std::string_view text)
{
    std::string out;
    for (const char c : text) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// family() sets the name that the following sample() calls write under, so the samples of a family
// must come right after its header and before the next family() call.
class Exposition {
public:
    void family(std::string_view name, std::string_view type, std::string_view help)
    {
        m_text += "# HELP " + std::string(name) + " " + std::string(help) + "\n";
        m_text += "# TYPE " + std::string(name) + " " + std::string(type) + "\n";
        m_name = name;
    }
    void sample(uint64_t value) { m_text += m_name + " " + std::to_string(value) + "\n"; }
    // After family("zendra_streams", ...), sample("app", "live", 3) writes
    // zendra_streams{app="live"} 3 and a newline.
    void sample(std::string_view label, std::string_view labelText, uint64_t value)
    {
        m_text += m_name + "{" + std::string(label) + "=\"" + labelValue(labelText) + "\"} "
            + std::to_string(value) + "\n";
    }
    // Moves the text out, so call it once, after the last sample.
    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
    std::string m_name;
};

// try_emplace() leaves a reason already counted as it is and adds the others at 0. With only
// ping_timeout counted, at 2, the drops come out as ping_timeout 2 and the five other known
// reasons 0.
template<std::size_t N>
std::map<std::string, uint64_t, std::less<>> seeded(
    const std::string_view (&known)[N], const std::map<std::string, uint64_t, std::less<>>& counted)
{
    std::map<std::string, uint64_t, std::less<>> all(counted);
    for (std::string_view reason : known)
        all.try_emplace(std::string(reason), 0);
    return all;
}

struct StreamFigures {
    uint64_t streams = 0;
    uint64_t publishers = 0;
    uint64_t players = 0;
};

// Streams can outnumber publishers, since a stream also exists while its players wait for one.
StreamFigures figures(const StreamService& service)
{
    StreamFigures result;
    for (const auto& [key, stream] : service.all()) {
        ++result.streams;
        result.publishers += stream->hasPublisher() ? 1 : 0;
        result.players += stream->playerCount();
    }
    return result;
}

std::string metricsText(Server& server)
{
    std::map<std::string, uint64_t, std::less<>> connections;
    for (std::string_view app : Apps)
        connections[std::string(app)] = 0;
    uint64_t queued = 0;
    server.forEachConnectionSet([&](ConnectionSet& set) {
        for (const auto& [id, connection] : set.all()) {
            // Both applications start at 0 above, so an idle one still has a series. An app() of
            // another value gets an entry of its own here.
            ++connections[connection->app()];
            queued += connection->pendingBytes();
        }
    });
    uint64_t members = 0;
    for (const auto& [name, room] : server.roomApp().rooms())
        members += room.size();
    // The relay threads use the live streams too, so these are read inside inspect(); the room
    // application's belong to this thread and are read directly.
    const StreamFigures live = server.liveApp().inspect([](LiveApp& app) { return figures(app.streams()); });
    const StreamFigures own = figures(server.roomApp().streams());
    Metrics metrics = server.metrics();
    // The result is dropped: the call is there to give each application its entry before the loops
    // below walk metrics.traffic. `metrics` is a summed copy, so the running counters are not
    // touched.
    for (std::string_view app : Apps)
        metrics.trafficOf(app);

    Exposition out;
    out.family("zendra_connections", "gauge", "Open RTMP connections.");
    for (const auto& [app, count] : connections)
        out.sample("app", app, count);
    out.family("zendra_connections_accepted_total", "counter", "RTMP connections accepted.");
    for (const auto& [app, traffic] : metrics.traffic)
        out.sample("app", app, traffic.accepted);
    out.family("zendra_received_bytes_total", "counter", "Bytes read from RTMP peers.");
    for (const auto& [app, traffic] : metrics.traffic)
        out.sample("app", app, traffic.bytesIn);
    out.family("zendra_sent_bytes_total", "counter", "Bytes written to RTMP peers.");
    for (const auto& [app, traffic] : metrics.traffic)
        out.sample("app", app, traffic.bytesOut);
    out.family("zendra_queued_bytes", "gauge", "Bytes queued for RTMP peers and not yet written.");
    out.sample(queued);
    out.family("zendra_rooms", "gauge", "Rooms with at least one member.");
    out.sample(server.roomApp().rooms().size());
    out.family("zendra_room_members", "gauge", "Members of all rooms.");
    out.sample(members);
    out.family("zendra_streams", "gauge", "Live streams published or played.");
    out.sample("app", "live", live.streams);
    out.sample("app", "room", own.streams);
    out.family("zendra_stream_publishers", "gauge", "Live streams that have a publisher.");
    out.sample("app", "live", live.publishers);
    out.sample("app", "room", own.publishers);
    out.family("zendra_stream_players", "gauge", "Players of live streams.");
    out.sample("app", "live", live.players);
    out.sample("app", "room", own.players);
    out.family("zendra_messages_relayed_total", "counter",
        "Messages relayed: room messages once per member, media frames once per player.");
    out.sample("kind", "media_frame", metrics.mediaFramesRelayed);
    out.sample("kind", "room_message", metrics.roomMessagesRelayed);
    out.family(
        "zendra_frames_skipped_total", "counter", "Media frames not sent to players too slow for them.");
    out.sample(metrics.framesSkipped);
    out.family("zendra_drops_total", "counter", "Connections the server closed, by reason.");
    for (const auto& [reason, count] : seeded(DropReasons, metrics.drops))
        out.sample("reason", reason, count);
    out.family(
        "zendra_refusals_total", "counter", "Connections, joins, calls and publishes refused, by reason.");
    for (const auto& [reason, count] : seeded(RefusalReasons, metrics.refusals))
        out.sample("reason", reason, count);
    return out.take();
}

std::string peerJson(const Connection& connection)
{
    const auto& remote = connection.remote();
    return "{\"id\":" + std::to_string(connection.id()) + ",\"address\":"
        + jsonString(remote.address().to_string()) + ",\"port\":" + std::to_string(remote.port()) + "}";
}

// `first` belongs to the caller and spans calls, because statJson() writes live and room streams
// into one array. With no live streams, the first room stream still gets no leading comma.
void appendStreams(std::string& out, std::string_view app, const StreamService& service, bool& first)
{
    for (const auto& [key, stream] : service.all()) {
        out += first ? "" : ",";
        first = false;
        out += "{\"app\":" + jsonString(app) + ",\"name\":" + jsonString(stream->name()) + ",\"publisher\":";
        // The publisher takes one of three forms: an object for a connected peer, the string
        // "origin" for a stream that is fed, or null.
        if (const Connection* publisher = stream->publisher())
            out += peerJson(*publisher);
        else
            out += stream->isFed() ? "\"origin\"" : "null";
        out += ",\"players\":[";
        bool firstPlayer = true;
        stream->forEachPlayer([&](const Connection& player) {
            out += firstPlayer ? "" : ",";
            firstPlayer = false;
            out += peerJson(player);
        });
        out += "]}";
    }
}

std::string statJson(Server& server)
{
    std::string out = "{\"rooms\":[";
    bool first = true;
    for (const auto& [name, room] : server.roomApp().rooms()) {
        out += first ? "" : ",";
        first = false;
        out += "{\"name\":" + jsonString(name) + ",\"members\":[";
        bool firstMember = true;
        for (const Member& member : room.members()) {
            out += firstMember ? "" : ",";
            firstMember = false;
            out += "{\"userName\":" + jsonString(member.userName) + ",\"farID\":" + jsonString(member.farId)
                + ",\"role\":" + jsonString(member.role) + ",\"status\":" + jsonString(member.status)
                + ",\"connection\":" + peerJson(*member.connection) + "}";
        }
        out += "]}";
    }
    out += "],\"streams\":[";
    // A new array begins, so the comma flag starts over.
    first = true;
    server.liveApp().inspect([&](LiveApp& app) { appendStreams(out, "live", app.streams(), first); });
    appendStreams(out, "room", server.roomApp().streams(), first);
    out += "]}\n";
    return out;
}

// The length of the UTF-8 sequence at the start of `text`, or 0 when it is not one.
size_t utf8Length(std::string_view text)
{
    // Reads the first byte unchecked, so `text` must not be empty; the loop in jsonString() sees
    // to that.
    const auto lead = static_cast<unsigned char>(text[0]);
    // Bytes 0x80 to 0xbf only continue a sequence, 0xc0 and 0xc1 could only start overlong forms,
    // and 0xf5 upwards would pass U+10FFFF; all of them give 0.
    size_t length = lead < 0x80       ? 1
        : lead >= 0xc2 && lead < 0xe0 ? 2
        : lead >= 0xe0 && lead < 0xf0 ? 3
        : lead >= 0xf0 && lead < 0xf5 ? 4
                                      : 0;
    if (length == 0 || length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        // Continuation bytes have the top bits 10: 0xa9 & 0xc0 is 0x80 and passes, while 'A'
        // (0x41) gives 0x40 and fails.
        if ((static_cast<unsigned char>(text[i]) & 0xc0) != 0x80)
            return 0;
    }
    // A one-byte sequence has no second byte; the 0 put in its place matters to no check below, as
    // those need a lead of 0xe0 or more. Examples they reject: e0 80 80 is overlong, and ed a0 80
    // would be the surrogate U+D800.
    const auto second = static_cast<unsigned char>(length > 1 ? text[1] : 0);
    // Overlong forms, surrogates and code points past U+10FFFF.
    if ((lead == 0xe0 && second < 0xa0) || (lead == 0xed && second >= 0xa0) || (lead == 0xf0 && second < 0x90)
        || (lead == 0xf4 && second >= 0x90))
        return 0;
    return length;
}

} // namespace

// Takes one sequence at a time off the front and copies valid ones whole.
std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    while (!text.empty()) {
        const size_t length = utf8Length(text);
        const char c = text[0];
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out + "\"";
}

// Paths must match exactly; any other path gives nullopt, which leaves the answer to the HTTP
// listener.
std::optional<HttpStatus::Page> statusPage(Server& server, std::string_view path)
{
    if (path == "/healthz")
        return HttpStatus::Page {"text/plain; charset=utf-8", "ok\n"};
    if (path == "/metrics")
        return HttpStatus::Page {"text/plain; version=0.0.4; charset=utf-8", metricsText(server)};
    if (path == "/stat")
        return HttpStatus::Page {"application/json", statJson(server)};
    return std::nullopt;
}

} // namespace server
