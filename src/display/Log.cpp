#include "display/Log.h"

namespace display {
Q_LOGGING_CATEGORY(lcDisplay, "zv.display")
}
