/*
 * Writes a line of time, frame count and paint count to a freshly truncated file, at once on start
 * and then every 1000 ms.
 */
#include "display/FrameTrace.h"

#include "display/Stage.h"
#include "display/WindowHost.h"

#include <QDateTime>

namespace display {

bool FrameTrace::start(const QString& path, const WindowHost& host)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    // Not owned: the host must stay alive for as long as the timer runs.
    m_host = &host;
    connect(&m_timer, &QTimer::timeout, this, &FrameTrace::write);
    m_timer.start(1000);
    write();
    return true;
}

void FrameTrace::write()
{
    m_file.write(QByteArray::number(QDateTime::currentMSecsSinceEpoch()) + ' '
        + QByteArray::number(qint64(m_host->stage().frameCount())) + ' '
        + QByteArray::number(qint64(m_host->paintCount())) + '\n');
    m_file.flush();
}

} // namespace display
