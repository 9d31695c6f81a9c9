#include "e2e/net/support/Probe.h"

#include "e2e/net/support/Nginx.h"
#include "e2e/net/support/Peer.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace net::e2e {

QString missingPeers()
{
    if (QString why = Nginx::missing(); !why.isEmpty())
        return why;
    for (const char* program : {"ffmpeg", "ffprobe"}) {
        if (findProgram(QString::fromLatin1(program)).isEmpty())
            return QStringLiteral("%1 is not installed (Debian package ffmpeg)").arg(program);
    }
    return {};
}

Probe probeStream(const QString& url)
{
    Probe probe;
    Peer ffprobe;
    if (!ffprobe.start(findProgram("ffprobe"),
            {"-v", "error", "-rw_timeout", "5000000", "-show_entries",
                "stream=codec_name,profile,level,width,height,r_frame_rate,sample_rate", "-of", "json", url})
        || !ffprobe.waitForExit(20000))
        return probe;
    probe.output = ffprobe.output().toStdString();
    probe.errors = ffprobe.errors().toStdString();
    probe.ok = ffprobe.exitCode() == 0;
    const QJsonArray streams =
        QJsonDocument::fromJson(QByteArray::fromStdString(probe.output)).object().value("streams").toArray();
    for (const QJsonValue& s : streams)
        (s.toObject().contains("width") ? probe.video : probe.audio) = s.toObject();
    return probe;
}

} // namespace net::e2e
