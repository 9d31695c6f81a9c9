#include "server/CommandLine.h"

#include <charconv>

namespace server {

namespace {

bool parseNumber(std::string_view text, uint64_t max, uint64_t& value)
{
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

// "--name=value" → value when the argument has that name.
bool optionValue(std::string_view argument, std::string_view name, std::string_view& value)
{
    if (!argument.starts_with(name) || argument.size() <= name.size() || argument[name.size()] != '=')
        return false;
    value = argument.substr(name.size() + 1);
    return true;
}

CommandLine failed(std::string error)
{
    CommandLine result;
    result.action = CommandLine::Action::Error;
    result.error = std::move(error);
    return result;
}

} // namespace

bool parseEndpoint(std::string_view text, Endpoint& endpoint)
{
    std::string_view host;
    std::string_view port;
    if (text.starts_with('[')) {
        const size_t close = text.find("]:");
        if (close == std::string_view::npos)
            return false;
        host = text.substr(1, close - 1);
        port = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return false;
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
    }
    uint64_t number = 0;
    if (host.empty() || !parseNumber(port, 65535, number))
        return false;
    endpoint.host = std::string(host);
    endpoint.port = static_cast<uint16_t>(number);
    return true;
}

CommandLine parseCommandLine(std::span<const std::string_view> arguments)
{
    CommandLine result;
    for (std::string_view argument : arguments) {
        std::string_view value;
        if (argument == "--help" || argument == "-h") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (argument == "--not-found") {
            result.config.unpublishedPlay = UnpublishedPlay::NotFound;
        } else if (optionValue(argument, "--room", value)) {
            if (!parseEndpoint(value, result.config.room))
                return failed("--room wants HOST:PORT, got \"" + std::string(value) + "\"");
        } else if (optionValue(argument, "--live", value)) {
            if (!parseEndpoint(value, result.config.live))
                return failed("--live wants HOST:PORT, got \"" + std::string(value) + "\"");
        } else if (optionValue(argument, "--max-connections", value)) {
            uint64_t number = 0;
            if (!parseNumber(value, 1'000'000, number) || number == 0)
                return failed("--max-connections wants a number from 1 to 1000000");
            result.config.connectionLimits.maxConnections = number;
        } else if (optionValue(argument, "--media-write-delay", value)) {
            uint64_t number = 0;
            if (!parseNumber(value, 1000, number))
                return failed("--media-write-delay wants milliseconds from 0 to 1000");
            result.config.connectionLimits.mediaWriteDelay = std::chrono::milliseconds(number);
        } else {
            return failed("unknown argument \"" + std::string(argument) + "\" (see --help)");
        }
    }
    return result;
}

std::string helpText()
{
    return "Usage: zendra-server [OPTION]...\n"
           "RTMP server for zendraview: the room application \"zendra\" and the live relay \"hls\".\n"
           "\n"
           "  --room=HOST:PORT         room listener (default 127.0.0.1:1987)\n"
           "  --live=HOST:PORT         live listener (default 127.0.0.1:1937)\n"
           "  --not-found              answer plays of unpublished names with\n"
           "                           NetStream.Play.StreamNotFound instead of waiting\n"
           "  --max-connections=N      connections accepted at one time, both listeners (default 8192)\n"
           "  --media-write-delay=MS   longest wait of relayed media before it is written, so that one\n"
           "                           write carries several frames (default 40; 0: write each at once)\n"
           "  -h, --help               this text\n"
           "\n"
           "SIGINT or SIGTERM closes every connection and exits.\n";
}

} // namespace server
