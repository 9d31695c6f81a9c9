#pragma once

#include <QLoggingCategory>

namespace display {
// Warnings of the display tree: bad input it swallowed (a picture that failed, a listener of the wrong
// event kind). Each is logged once where it happens.
Q_DECLARE_LOGGING_CATEGORY(lcDisplay)
} // namespace display
