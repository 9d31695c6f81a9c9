/*
 * Turns address text into a connection target and connect members, stopping at the first check
 * that fails.
 */
#include "net/RtmpUrl.h"

#include <QUrl>

namespace net {

// Host, app and tcUrl stay empty in a refusal.
RtmpUrl RtmpUrl::refuse(Status status, QString error)
{
    RtmpUrl url;
    url.m_status = status;
    url.m_error = std::move(error);
    return url;
}

RtmpUrl RtmpUrl::parse(const QString& text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid())
        return refuse(Status::Malformed, QStringLiteral("not a valid address: %1").arg(url.errorString()));
    const QString scheme = url.scheme().toLower();
    // Tested ahead of the general scheme check, which would report these as merely malformed.
    if (scheme == u"rtmps" || scheme == u"rtmpe" || scheme == u"rtmpte")
        return refuse(Status::EncryptionAsked,
            QStringLiteral("%1:// asks for an encrypted connection, which this client does not offer")
                .arg(scheme));
    if (scheme != u"rtmp")
        return refuse(Status::Malformed, QStringLiteral("not an rtmp:// address: %1").arg(trimmed));
    if (url.host().isEmpty())
        return refuse(Status::Malformed, QStringLiteral("no host in %1").arg(trimmed));
    if (!url.userInfo().isEmpty())
        return refuse(Status::Malformed, QStringLiteral("user names in rtmp:// addresses are not supported"));
    if (url.hasFragment())
        return refuse(Status::Malformed, QStringLiteral("a fragment has no meaning in an rtmp:// address"));
    // A missing port gives 1935; an explicit 0 stays 0 and is refused.
    const int port = url.port(DefaultPort);
    if (port <= 0)
        return refuse(Status::Malformed, QStringLiteral("port 0 in %1").arg(trimmed));

    RtmpUrl result;
    result.m_status = Status::Valid;
    result.m_host = url.host();
    result.m_port = static_cast<uint16_t>(port);
    // The path /live/room/ with the query k=1 becomes live/room?k=1. Percent escapes stay encoded,
    // and an address with neither path nor query leaves app empty.
    QString app = url.path(QUrl::FullyEncoded);
    while (app.startsWith(u'/'))
        app.remove(0, 1);
    while (app.endsWith(u'/'))
        app.chop(1);
    if (url.hasQuery())
        app += u'?' + url.query(QUrl::FullyEncoded);
    result.m_app = app.toStdString();
    // Kept as typed apart from outer whitespace, so slashes trimmed from app survive here.
    result.m_tcUrl = trimmed.toStdString();
    return result;
}

} // namespace net
