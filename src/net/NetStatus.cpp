/*
 * Builds status reports for both origins, so that code, level and description can be read without
 * searching the record.
 */
#include "net/NetStatus.h"

#include "rtmp/Commands.h"

namespace net {

NetStatus NetStatus::make(std::string_view level, std::string_view code, std::string_view description)
{
    return {std::string(code), std::string(level), std::string(description),
        rtmp::makeStatusInfo(level, code, description)};
}

NetStatus NetStatus::fromInfo(
    const rtmp::AmfValue& info, std::string_view fallbackLevel, std::string_view fallbackCode)
{
    NetStatus status;
    status.code = info.stringAt("code");
    status.level = info.stringAt("level");
    status.description = info.stringAt("description");
    if (status.code.empty())
        status.code = fallbackCode;
    if (status.level.empty())
        status.level = fallbackLevel;
    // A record with properties is kept unchanged, so it may lack a code that the fallback
    // supplied; otherwise one is built from the three final strings.
    status.info =
        info.hasProperties() ? info : rtmp::makeStatusInfo(status.level, status.code, status.description);
    return status;
}

} // namespace net
