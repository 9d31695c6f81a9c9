#pragma once

// Helpers of the UI kit's tests: the packs the build drew, and a capture of the kit's log.

#include "ui/Log.h"

#include <QString>
#include <QStringList>

namespace uitest {

// The folder holding the built packs "comp" and "vector", with a trailing slash (a resPath).
inline QString packDir()
{
    return QStringLiteral(ZV_PACK_DIR "/");
}

// Collects the kit's warning lines while it lives.
class LogCapture {
public:
    LogCapture()
    {
        ui::setLogSink([this](const QString& line) { m_lines << line; });
    }
    ~LogCapture() { ui::setLogSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QStringList& lines() const { return m_lines; }
    QString joined() const { return m_lines.join(u'\n'); }
    void clear() { m_lines.clear(); }

private:
    QStringList m_lines;
};

} // namespace uitest
