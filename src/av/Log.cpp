/*
 * Defines the media logging category and limits FFmpeg's own log to fatal messages, once per
 * process.
 */
#include "av/Log.h"

#include "av/detail/FfmpegPtr.h"

#include <mutex>

namespace av {
Q_LOGGING_CATEGORY(lcAv, "zv.av")
} // namespace av

namespace av::detail {

void quietFfmpegLog()
{
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

} // namespace av::detail
