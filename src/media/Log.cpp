/*
 * Defines the category behind lcMedia, which logging rules address as zv.media.
 */
#include "media/Log.h"

Q_LOGGING_CATEGORY(lcMedia, "zv.media")
