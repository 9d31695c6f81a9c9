/*
 * Drives a crowd of simulated clients through one room and checks that they end up agreeing on who
 * is in it. The owner's thread adds and removes members and polls for the outcome, while
 * connection events arrive on the workers. The two sides meet in each member's atomic flags and in
 * its roster, which a lock guards together with its hash. A notice from the server triggers a
 * roster request, the reply replaces the stored roster, and the polling owner compares the
 * results.
 */
#include "ChurnRoom.h"

#include <algorithm>
#include <thread>

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;
using rtmp::AmfValue;

// The newline after each name keeps the borders in the hash: without it {"ab", "c"} and {"a",
// "bc"} would give the same value. The order of the names counts too.
uint64_t hashNames(const std::vector<std::string>& names)
{
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    for (const std::string& name : names) {
        for (const char c : name + '\n') {
            hash ^= static_cast<uint8_t>(c);
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

} // namespace

ChurnRoom::ChurnRoom(Workers& workers, asio::ip::tcp::endpoint server, std::string room)
    : m_workers(workers)
    , m_server(std::move(server))
    , m_room(std::move(room))
{ }

ChurnRoom::~ChurnRoom()
{
    // Members that left have had their close posted already. The lambda holds its own reference,
    // so the client survives the destruction of m_members.
    for (auto& member : m_members) {
        if (member->client && !member->left)
            asio::post(m_workers.at(member->client->index), [client = member->client] { client->close(); });
    }
}

size_t ChurnRoom::join(size_t count, std::chrono::milliseconds timeout)
{
    // Waiting and counting below cover only the members added by this call.
    const size_t first = m_members.size();
    for (size_t i = first; i < first + count; ++i) {
        auto member = std::make_unique<Member>();
        member->name = "Churn-" + std::to_string(i);
        // Stays valid while m_members grows, because the vector moves the unique_ptrs and not the
        // members they own.
        Member* raw = member.get();
        member->client = std::make_shared<LoadClient>(
            m_workers.at(i), m_server,
            [this, raw](LoadClient& client, rtmp::SessionEvent& event) { onEvent(*raw, client, event); },
            [this, raw](LoadClient&, const std::string&) {
                // LoadClient::close() does not lead here, so members sent away by leave() are not
                // counted as dropped. Setting `done` keeps join() from waiting for a connection
                // that failed.
                ++m_dropped;
                raw->closed = true;
                raw->done = true;
            });
        // Set before the start is posted; leave() and the destructor use it to find the client's
        // worker again.
        member->client->index = i;
        m_members.push_back(std::move(member));
        asio::post(m_workers.at(i), [this, raw] {
            raw->client->start([this, raw](LoadClient& c) {
                c.session().connect(rtmp::makeConnectObject("zendra", "rtmp://127.0.0.1/zendra"),
                    {AmfValue::string(raw->name), AmfValue::string(m_room), AmfValue::string("2")});
            });
        });
    }
    const auto deadline = Clock::now() + timeout;
    auto settled = [&] {
        return std::all_of(m_members.begin() + static_cast<std::ptrdiff_t>(first), m_members.end(),
            [](const auto& m) { return m->done.load(); });
    };
    // At the deadline the members still pending are given up on, and the count below covers those
    // joined so far.
    while (!settled() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return static_cast<size_t>(std::count_if(m_members.begin() + static_cast<std::ptrdiff_t>(first),
        m_members.end(), [](const auto& m) { return m->joined.load(); }));
}

size_t ChurnRoom::leave(size_t count)
{
    size_t left = 0;
    // Flips at each member still in, starting with a take: of six members in, a count of 3 closes
    // the first, third and fifth. A count of 5 closes the same three, as there is only one pass.
    bool pick = false;
    for (auto& member : m_members) {
        if (left == count)
            break;
        if (!member->isIn())
            continue;
        pick = !pick;
        if (!pick)
            continue;
        // Set at once, before the socket closes, so that isIn() and the expected roster exclude
        // the member from here on.
        member->left = true;
        ++left;
        asio::post(m_workers.at(member->client->index), [client = member->client] { client->close(); });
    }
    return left;
}

size_t ChurnRoom::membersIn() const
{
    return static_cast<size_t>(
        std::count_if(m_members.begin(), m_members.end(), [](const auto& m) { return m->isIn(); }));
}

void ChurnRoom::onEvent(Member& member, LoadClient& client, rtmp::SessionEvent& event)
{
    if (auto* result = std::get_if<rtmp::ConnectResult>(&event)) {
        member.joined = result->accepted;
        member.done = true;
    } else if (auto* call = std::get_if<rtmp::CallRequest>(&event)) {
        if (call->name != "participantChanged")
            return;
        ++m_notices;
        // Only queued here; LoadClient::read() flushes the session once the events of that read
        // are handled.
        client.session().call("getParticipants", {AmfValue::string(m_room)}, rtmp::Session::Reply::Expected);
    } else if (auto* reply = std::get_if<rtmp::CallReply>(&event)) {
        if (reply->isError || reply->arguments.empty())
            return; // the client ignores an error reply: its roster stays
        std::vector<std::string> names;
        for (const AmfValue& record : reply->arguments[0].elements())
            names.emplace_back(record.stringAt("userName"));
        const uint64_t hash = hashNames(names);
        // Names and hash are built before the lock is taken and stored under it together, so a
        // reader never sees one without the other.
        std::lock_guard guard(member.lock);
        member.roster = std::move(names);
        member.rosterHash = hash;
    }
}

// Compares names in full for the first member only and the hash for all. A roster with the right
// names in another order than the first member's therefore counts as unequal.
bool ChurnRoom::rostersEqual()
{
    std::vector<std::string> expected;
    std::vector<Member*> in;
    for (auto& member : m_members) {
        if (member->isIn()) {
            expected.push_back(member->name);
            in.push_back(member.get());
        }
    }
    if (in.empty())
        return true;
    std::vector<std::string> reference;
    uint64_t hash = 0;
    {
        // The block releases the lock before all_of below locks the same member again; std::mutex
        // must not be locked twice by one thread.
        std::lock_guard guard(in[0]->lock);
        reference = in[0]->roster;
        hash = in[0]->rosterHash;
    }
    // Sorting both sides makes this comparison independent of order: as text, "Churn-10" comes
    // before "Churn-2".
    std::sort(expected.begin(), expected.end());
    std::sort(reference.begin(), reference.end());
    if (reference != expected)
        return false;
    return std::all_of(in.begin(), in.end(), [hash](Member* member) {
        std::lock_guard guard(member->lock);
        return member->rosterHash == hash;
    });
}

std::optional<std::chrono::milliseconds> ChurnRoom::waitForEqualRosters(std::chrono::milliseconds timeout)
{
    const auto start = Clock::now();
    for (;;) {
        // Checked before the timeout, so even a zero timeout gets one look.
        if (rostersEqual())
            return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        if (Clock::now() - start > timeout)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace bench
