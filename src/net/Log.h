#pragma once

#include <QLoggingCategory>

namespace net {
// Warnings of the RTMP platform layer: a connection that failed or broke, a server that sent what
// it may not, a call nobody answers. Each is logged once where it happens.
Q_DECLARE_LOGGING_CATEGORY(lcNet)
} // namespace net
