/*
 * Raises the count on each failure but logs only while m_logged is unset, adding FFmpeg's text for
 * a nonzero error.
 */
#include "av/detail/DecodeErrors.h"

#include "av/Log.h"
#include "av/detail/FfmpegPtr.h"

namespace av::detail {

void DecodeErrors::fail(const char* what, int error)
{
    ++m_count;
    if (m_logged)
        return;
    m_logged = true;
    qCWarning(lcAv, "%s: %s%s%s (further errors of this stream are only counted)", m_medium, what,
        error ? ": " : "", error ? errorText(error).c_str() : "");
}

} // namespace av::detail
