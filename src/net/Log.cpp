/*
 * Defines the "zv.net" logging category that the connection code writes to.
 */
#include "net/Log.h"

namespace net {
Q_LOGGING_CATEGORY(lcNet, "zv.net")
}
