#pragma once

#include <QLoggingCategory>
#include <QString>

#include <functional>

namespace ui {

// The UI kit's log: packs that failed or were given up, layouts that could not be read, skins
// that are missing. The user never sees these. Each problem is logged once, where it happens.
Q_DECLARE_LOGGING_CATEGORY(lcUi)

// Writes one warning line to the kit's log: the logging category, and the sink (the log layer
// of a prepared stage) when one is set.
void warn(const QString& line);

// At most one sink at a time; an empty function removes it.
void setLogSink(std::function<void(const QString&)> sink);

} // namespace ui
