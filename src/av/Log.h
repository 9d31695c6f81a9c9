#pragma once

#include <QLoggingCategory>

namespace av {
// Warnings of the media pipeline: a missing device, a body it dropped, a codec it could not open.
// Each is logged once where it happens; repeated faults of one stream are counted, not repeated.
Q_DECLARE_LOGGING_CATEGORY(lcAv)
} // namespace av
