#pragma once

#include "LoadClient.h"
#include "Workers.h"

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// Members of one room that behave as the client does: each "participantChanged" is
// answered with one "getParticipants", whose reply becomes the member's roster, and the
// session answers pings. Members join and leave in bulk; the room's owner then asks whether
// every member still in holds the same roster, naming exactly the members still in.
class ChurnRoom {
public:
    ChurnRoom(Workers& workers, asio::ip::tcp::endpoint server, std::string room);
    ~ChurnRoom();

    // Starts `count` more members, all at once, and waits until each joined or failed;
    // returns how many joined.
    size_t join(size_t count, std::chrono::milliseconds timeout);
    // Closes every other member still in, `count` of them at most; returns how many left.
    size_t leave(size_t count);
    // Waits until the rosters are equal (see above); the wait, or nullopt at `timeout`.
    std::optional<std::chrono::milliseconds> waitForEqualRosters(std::chrono::milliseconds timeout);

    size_t membersIn() const;
    // Members the server closed (or that could not connect).
    size_t dropped() const { return m_dropped; }
    uint64_t notices() const { return m_notices; }

private:
    struct Member {
        std::string name;
        std::shared_ptr<LoadClient> client;
        std::atomic<bool> joined = false;
        std::atomic<bool> done = false; // joined, refused or closed
        std::atomic<bool> closed = false; // by the server, or it could not connect
        bool left = false; // closed by leave(); only the owner's thread touches it

        bool isIn() const { return joined && !closed && !left; }
        std::mutex lock;
        std::vector<std::string> roster; // the names of its last roster reply
        uint64_t rosterHash = 0; // of `roster`, in order
    };

    void onEvent(Member& member, LoadClient& client, rtmp::SessionEvent& event);
    // True when the rosters are equal now.
    bool rostersEqual();

    Workers& m_workers;
    asio::ip::tcp::endpoint m_server;
    std::string m_room;
    std::vector<std::unique_ptr<Member>> m_members;
    std::atomic<size_t> m_dropped = 0;
    std::atomic<uint64_t> m_notices = 0;
};

} // namespace bench
