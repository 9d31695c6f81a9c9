#include "server/OriginPulls.h"

#include "server/LiveStream.h"
#include "server/Log.h"
#include "server/StreamService.h"

namespace server {

OriginPulls::OriginPulls(asio::io_context& io, const ServerConfig& config, StreamService& streams)
    : m_io(io)
    , m_config(config)
    , m_streams(streams)
{ }

OriginPulls::~OriginPulls()
{
    stopAll();
}

void OriginPulls::want(const std::string& name)
{
    auto found = m_pulls.find(name);
    if (found == m_pulls.end()) {
        if (m_pulls.size() >= m_config.connectionLimits.maxConnections) {
            logLine(
                "[pull " + name + "] not started: " + std::to_string(m_pulls.size()) + " pulls run already");
            return;
        }
        auto pull =
            std::make_shared<OriginPull>(m_io, *m_config.origin, m_config.connectionLimits, m_streams, name);
        found = m_pulls.emplace(name, Entry {std::move(pull), {}}).first;
    }
    found->second.idleSince.reset();
    const LiveStream* stream = m_streams.find(name);
    if (stream && !stream->publisher())
        found->second.pull->start();
}

void OriginPulls::tick(Clock::time_point now)
{
    for (auto it = m_pulls.begin(); it != m_pulls.end();) {
        const std::string& name = it->first;
        Entry& entry = it->second;
        const LiveStream* stream = m_streams.find(name);
        if (!stream || stream->playerCount() == 0) {
            if (!entry.idleSince)
                entry.idleSince = now;
            if (now - *entry.idleSince >= m_config.origin->linger) {
                entry.pull->stop();
                logLine("[pull " + name + "] ended: no players for "
                    + std::to_string(m_config.origin->linger.count()) + " ms");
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
