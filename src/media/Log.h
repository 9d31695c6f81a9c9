#pragma once

#include <QLoggingCategory>

// Warnings of the media client: input from a server that it cannot use and drops (a call or data
// message with arguments of the wrong kind), and requests it declines. Each is logged where it happens.
Q_DECLARE_LOGGING_CATEGORY(lcMedia)
