/*
 * Keeps one OriginPull per wanted stream name and decides when it runs. want() creates the entry
 * and posts the start to the io_context, while tick() compares each entry with its local stream,
 * then stops, restarts or removes the pull and passes the time on to it. Callers hold the control
 * lock throughout; the posted start takes it itself.
 */
#include "server/OriginPulls.h"

#include "server/LiveStream.h"
#include "server/Log.h"
#include "server/StreamService.h"

namespace server {

OriginPulls::OriginPulls(
    asio::io_context& io, const ServerConfig& config, StreamService& streams, std::mutex& control)
    : m_io(io)
    , m_config(config)
    , m_streams(streams)
    , m_control(control)
{ }

OriginPulls::~OriginPulls()
{
    stopAll();
}

void OriginPulls::want(const std::string& name)
{
    auto found = m_pulls.find(name);
    if (found == m_pulls.end()) {
        // The limit applies to new names only; a name that already has a pull passes even when the
        // map is full.
        if (m_pulls.size() >= m_config.connectionLimits.maxConnections) {
            logLine(
                "[pull " + name + "] not started: " + std::to_string(m_pulls.size()) + " pulls run already");
            return;
        }
        auto pull = std::make_shared<OriginPull>(
            m_io, *m_config.origin, m_config.connectionLimits, m_streams, m_control, name);
        found = m_pulls.emplace(name, Entry {std::move(pull), {}}).first;
    }
    // A returning player ends the linger, so the next one is counted from zero.
    found->second.idleSince.reset();
    // The pull's socket is the main thread's, which starts it: a player's thread must not
    // race the completions of its last attempt there.
    asio::post(m_io, [this, pull = found->second.pull, name] {
        const std::lock_guard lock(m_control);
        auto current = m_pulls.find(name);
        // Everything is looked up again because the post runs later. Comparing the pointer also
        // catches a name that was removed and wanted again meanwhile: its entry then holds another
        // pull.
        const LiveStream* stream = m_streams.find(name);
        // Stopped meanwhile (stopAll, the linger's end) or published here: nothing to start.
        if (current != m_pulls.end() && current->second.pull == pull && stream && !stream->publisher())
            pull->start();
    });
}

void OriginPulls::tick(Clock::time_point now)
{
    for (auto it = m_pulls.begin(); it != m_pulls.end();) {
        const std::string& name = it->first;
        Entry& entry = it->second;
        const LiveStream* stream = m_streams.find(name);
        if (!stream || stream->playerCount() == 0) {
            // Set by the first tick that finds no players, so the linger counts from that tick.
            // With a linger of 10 s, a pull seen idle at 100 s ends at the first tick from 110 s
            // on.
            if (!entry.idleSince)
                entry.idleSince = now;
            if (now - *entry.idleSince >= m_config.origin->linger) {
                entry.pull->stop();
                logLine("[pull " + name + "] ended: no players for "
                    + std::to_string(m_config.origin->linger.count()) + " ms");
                // name refers to the key inside the map node that erase() destroys, so
                // dropIfIdle() needs a copy.
                const std::string key = name;
                it = m_pulls.erase(it);
                m_streams.dropIfIdle(key);
                continue;
            }
        } else {
            entry.idleSince.reset();
        }
        if (stream && stream->publisher()) {
            if (!entry.pull->isStopped())
                logLine("[pull " + name + "] stopped: published here");
            // Repeated on each tick while the publisher stays, which is harmless: stop() returns
            // at once when already stopped.
            entry.pull->stop();
        } else if (stream && stream->playerCount() > 0) {
            entry.pull->start(); // after a local publisher left its players
        }
        entry.pull->tick(now);
        ++it;
    }
}

void OriginPulls::stopAll()
{
    for (auto& [name, entry] : m_pulls)
        entry.pull->stop();
    m_pulls.clear();
}

} // namespace server
