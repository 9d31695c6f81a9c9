#pragma once

#include <QString>

#include <cstdint>
#include <string>

namespace net {

// An address of the form rtmp://host[:port]/app[/instance…][?query], split the way the connect
// call needs it: where the TCP connection goes, and the `app` and `tcUrl` members of the connect
// command object. `app` is the path without its outer slashes, with the query kept (servers read
// tokens from it); `tcUrl` is the address as given. The port defaults to 1935.
//
// Other schemes are refused. The encrypted ones (rtmps, rtmpe, rtmpte) are told apart: the
// caller asked for a protected connection, which this client does not offer, and going ahead in
// the clear would expose what was meant to be protected.
class RtmpUrl {
public:
    enum class Status { Valid, Malformed, EncryptionAsked };

    static RtmpUrl parse(const QString& text);

    Status status() const { return m_status; }
    bool isValid() const { return m_status == Status::Valid; }
    // Why the address was refused; empty when valid.
    const QString& error() const { return m_error; }

    const QString& host() const { return m_host; }
    uint16_t port() const { return m_port; }
    const std::string& app() const { return m_app; }
    const std::string& tcUrl() const { return m_tcUrl; }

    static constexpr uint16_t DefaultPort = 1935;

private:
    static RtmpUrl refuse(Status status, QString error);

    Status m_status = Status::Malformed;
    QString m_error;
    QString m_host;
    uint16_t m_port = DefaultPort;
    std::string m_app;
    std::string m_tcUrl;
};

} // namespace net
