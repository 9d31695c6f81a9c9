#pragma once

#include "e2e/net/support/Peer.h"

#include <QString>
#include <QTemporaryDir>

namespace net::e2e {

// nginx with its RTMP module as the live server, in a prefix of its own, on 127.x.y.z:1937.
class Nginx {
public:
    enum class Config {
        Default, // application hls { live on; }
        Notify, // the same with publish_notify on; idle_streams off;
    };

    // Why nginx or its RTMP module cannot run here; empty when both are installed.
    static QString missing();

    bool start(const QString& address, Config config);
    QString url(const QString& path = QStringLiteral("hls/")) const;
    QString errorLog() const;

private:
    QTemporaryDir m_prefix;
    QString m_address;
    Peer m_process;
};

} // namespace net::e2e
