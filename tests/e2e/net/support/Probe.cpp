/*
 * Reports which external tools are absent and runs ffprobe against a stream, turning its JSON into
 * one video and one audio object.
 */
#include "e2e/net/support/Probe.h"

#include "support/ChildProcess.h"
#include "support/EventLoopPause.h"
#include "support/NginxRtmp.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace net::e2e {

std::string missingPeers()
{
    if (std::string why = testsupport::NginxRtmp::missing(); !why.empty())
        return why;
    for (const std::string program : {"ffmpeg", "ffprobe"}) {
        if (testsupport::findProgram(program).empty())
            return program + " is not installed (Debian package ffmpeg)";
    }
    return {};
}

Probe probeStream(const std::string& url)
{
    Probe probe;
    testsupport::ChildProcess ffprobe(testsupport::runEventLoop);
    // ffprobe counts -rw_timeout in microseconds, so a stalled read or write ends after 5 s, well
    // inside the 20 s wait. If ffprobe cannot start or does not end in time, the result keeps its
    // defaults: ok false, texts empty.
    if (!ffprobe.start(
            {testsupport::findProgram("ffprobe"), "-v", "error", "-rw_timeout", "5000000", "-show_entries",
                "stream=codec_name,profile,level,width,height,r_frame_rate,sample_rate", "-of", "json", url})
        || !ffprobe.wait(std::chrono::seconds(20)))
        return probe;
    probe.output = ffprobe.output();
    probe.errors = ffprobe.errors();
    probe.ok = ffprobe.exitStatus() == 0;
    const QJsonArray streams =
        QJsonDocument::fromJson(QByteArray::fromStdString(probe.output)).object().value("streams").toArray();
    // Audio streams have no width, which is what separates the two kinds. Of several streams of
    // one kind the last one stays.
    for (const QJsonValue& s : streams)
        (s.toObject().contains("width") ? probe.video : probe.audio) = s.toObject();
    return probe;
}

} // namespace net::e2e
