#pragma once

#include "support/ChildProcess.h"
#include "support/TemporaryFolder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport {

// nginx with its RTMP module as the live server of a test: in a prefix folder of its own (removed
// with the object), listening on address:1937 only, so that tests in parallel each have their own,
// and stopped by its pid. Free of Qt; a Qt test passes runEventLoop as the pause.
class NginxRtmp {
public:
    enum class Config {
        Default, // application hls { live on; }
        Notify, // the same with publish_notify on; idle_streams off;
        Deployment, // deploy/nginx-rtmp.conf as shipped, moved to the address and the prefix
    };
    static constexpr uint16_t Port = 1937;

    // Why nginx or its RTMP module cannot run here; empty when both are installed.
    static std::string missing();

    explicit NginxRtmp(Pause pause = sleepFor);

    // Starts nginx and waits until it accepts connections; false when it does not (errorLog() says why).
    bool start(const std::string& address, Config config);
    // rtmp://address:1937/path
    std::string url(const std::string& path = "hls/") const;
    std::string errorLog() const;
    // Its exit status; nginx ends on SIGTERM once its worker has.
    std::optional<int> stop() { return m_process.stop(); }

private:
    bool writeConfig(const std::string& address, Config config) const;

    Pause m_pause;
    TemporaryFolder m_prefix;
    std::string m_address;
    ChildProcess m_process; // after m_prefix: stopped before its folder goes
};

} // namespace testsupport
