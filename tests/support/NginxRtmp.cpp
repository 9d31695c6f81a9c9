/*
 * Runs a private nginx for one test: a configuration is written into the object's temporary
 * folder, the process is started on it, and start() returns once the port accepts connections or
 * the wait has run out. start() also stores the address that url() builds on, so url() is of use
 * only after it. What nginx and the child process log goes to files in the same folder, which
 * errorLog() reads back.
 */
#include "support/NginxRtmp.h"

#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <unistd.h>

namespace testsupport {

namespace {

const std::string s_module = "/usr/lib/nginx/modules/ngx_rtmp_module.so";

std::string readFile(const std::string& path)
{
    // A file that cannot be opened reads as an empty string, so errorLog() can be called before
    // either log exists.
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string ownConfig(const std::string& prefix, const std::string& address, NginxRtmp::Config config)
{
    const std::string application = config == NginxRtmp::Config::Notify
        ? "application hls { live on; publish_notify on; idle_streams off; }"
        : "application hls { live on; }";
    std::ostringstream conf;
    // With the daemon off nginx stays in the foreground, so the process that was started is the
    // one stop() ends.
    conf << "load_module " << s_module << ";\n"
         << "daemon off;\n"
         << "worker_processes 1;\n"
         << "pid " << prefix << "/nginx.pid;\n"
         << "error_log " << prefix << "/error.log info;\n"
         << "events { worker_connections 64; }\n"
         << "rtmp { server { listen " << address << ":" << NginxRtmp::Port << "; " << application << " } }\n";
    return conf.str();
}

// The shipped configuration with its listener on the test's address and its files in the prefix.
std::string deploymentConfig(const std::string& prefix, const std::string& address)
{
    std::string conf = std::regex_replace(readFile(ZV_NGINX_RTMP_DEPLOYMENT_CONF), std::regex("listen 1937;"),
        "listen " + address + ":" + std::to_string(NginxRtmp::Port) + ";");
    conf = std::regex_replace(conf, std::regex("pid [^;]*;"), "pid " + prefix + "/nginx.pid;");
    return "daemon off;\nerror_log " + prefix + "/error.log info;\n" + conf;
}

} // namespace

std::string NginxRtmp::missing()
{
    if (findProgram("nginx").empty())
        return "nginx is not installed (Debian package nginx)";
    if (::access(s_module.c_str(), R_OK) != 0)
        return "the RTMP module of nginx is not installed (Debian package libnginx-mod-rtmp)";
    return {};
}

NginxRtmp::NginxRtmp(Pause pause)
    : m_pause(pause)
    , m_process(pause)
{ }

bool NginxRtmp::start(const std::string& address, Config config)
{
    m_address = address;
    const std::string& dir = m_prefix.path();
    if (dir.empty() || !writeConfig(address, config))
        return false;
    // -e names the log nginx uses before it has read the configuration, so an error in the
    // configuration itself also lands where errorLog() looks.
    return m_process.start(
               {findProgram("nginx"), "-p", dir, "-e", dir + "/error.log", "-c", dir + "/nginx.conf"},
               dir + "/nginx.log")
        && waitForListener(address, Port, std::chrono::milliseconds(5000), m_pause);
}

bool NginxRtmp::writeConfig(const std::string& address, Config config) const
{
    const std::string& dir = m_prefix.path();
    std::ofstream conf(dir + "/nginx.conf");
    conf << (config == Config::Deployment ? deploymentConfig(dir, address) : ownConfig(dir, address, config));
    // Flushing before the test brings out write errors that the stream's buffer would still hide.
    return bool(conf.flush());
}

std::string NginxRtmp::url(const std::string& path) const
{
    return "rtmp://" + m_address + ":" + std::to_string(Port) + "/" + path;
}

std::string NginxRtmp::errorLog() const
{
    return readFile(m_prefix.path() + "/error.log") + readFile(m_prefix.path() + "/nginx.log");
}

} // namespace testsupport
