/*
 * Passes each warning to the logging category, then to the one process-wide sink if set.
 */
#include "ui/Log.h"

namespace ui {

Q_LOGGING_CATEGORY(lcUi, "zv.ui")

namespace {
std::function<void(const QString&)>& sink()
{
    // Created on first use, whatever the static initialisation order.
    static std::function<void(const QString&)> s_sink;
    return s_sink;
}
} // namespace

void warn(const QString& line)
{
    qCWarning(lcUi).noquote() << line;
    if (sink())
        sink()(line);
}

void setLogSink(std::function<void(const QString&)> function)
{
    sink() = std::move(function);
}

} // namespace ui
