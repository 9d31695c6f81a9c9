#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace server {

// What the connection sets of every thread share: the server-wide bound on open connections
// and the numbers that name connections in the logs. A place is reserved by the listener
// that accepts (on the main thread) and released by the set that removes the connection (on
// its own thread), so the bound holds exactly however the connections are spread.
class ConnectionCount {
public:
    explicit ConnectionCount(size_t max)
        : m_max(max)
    { }

    // Takes a place; false when every place is taken.
    bool tryReserve()
    {
        size_t open = m_open.load(std::memory_order_relaxed);
        while (open < m_max) {
            if (m_open.compare_exchange_weak(open, open + 1, std::memory_order_relaxed))
                return true;
        }
        return false;
    }
    void release() { m_open.fetch_sub(1, std::memory_order_acq_rel); }
    size_t open() const { return m_open.load(std::memory_order_acquire); }
    uint64_t nextId() { return m_lastId.fetch_add(1, std::memory_order_relaxed) + 1; }

private:
    const size_t m_max;
    std::atomic<size_t> m_open {0};
    std::atomic<uint64_t> m_lastId {0};
};

} // namespace server
