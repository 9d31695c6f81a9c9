/*
 * Turns the program's arguments into a CommandLine: a configuration to run with, a request for
 * help or the version, or an error text. parseCommandLine() reads the arguments from left to
 * right, and small parsers check the form of each value. Once all are read, the cluster checks and
 * then conflicts() look at the options together, so their order on the command line does not
 * matter there. The first problem found ends the parse through failed().
 */
#include "server/CommandLine.h"

#include "server/cluster/ClusterOptions.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

namespace server {

namespace {

// Accepts only decimal digits from end to end: a sign, a space or a trailing letter as in "12x"
// fails, and so does a number too large for 64 bits. `value` may have been changed even when the
// result is false, as when it exceeds `max`, so callers use it only on success.
bool parseNumber(std::string_view text, uint64_t max, uint64_t& value)
{
    if (text.empty())
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

// More threads than a machine has cores only take turns.
constexpr uint64_t MaxRelayThreads = 256;

// The options that take a value, as "--name=value" or "--name value".
constexpr std::string_view ValueOptions[] = {"--room", "--live", "--origin", "--max-connections",
    "--media-write-delay", "--relay-threads", "--publish-allow", "--http", "--cluster", "--node",
    "--advertise"};

// Splits "--name=value" into its name and value; an argument without '=' is all name.
std::pair<std::string_view, std::optional<std::string_view>> splitOption(std::string_view argument)
{
    // The first '=' splits, so a value may itself contain one.
    const size_t equals = argument.find('=');
    if (!argument.starts_with("--") || equals == std::string_view::npos)
        return {argument, std::nullopt};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// "CIDR[,CIDR...]" → `ranges`; false when any part is not a network.
bool parseRanges(std::string_view text, std::vector<AddressRange>& ranges)
{
    // Starting empty means that a repeated option replaces the earlier list instead of adding to
    // it.
    ranges.clear();
    while (true) {
        const size_t comma = text.find(',');
        const auto range = AddressRange::parse(text.substr(0, comma));
        if (!range)
            return false;
        ranges.push_back(*range);
        if (comma == std::string_view::npos)
            return true;
        text.remove_prefix(comma + 1);
    }
}

// The result carries a default configuration: options read before the error are not passed on.
CommandLine failed(std::string error)
{
    CommandLine result;
    result.action = CommandLine::Action::Error;
    result.error = std::move(error);
    return result;
}

bool isPlainText(std::string_view text)
{
    // Refuses spaces and control characters. Empty text passes, so callers check for that
    // themselves.
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c != 0x7f; });
}

// "rtmp://HOST:PORT/APP" → `origin`; otherwise what is wrong with it.
std::string parseOrigin(std::string_view text, OriginConfig& origin)
{
    constexpr std::string_view Scheme = "rtmp://";
    if (!text.starts_with(Scheme))
        return "it must start with rtmp://";
    std::string_view rest = text.substr(Scheme.size());
    const size_t slash = rest.find('/');
    Endpoint where;
    // parseEndpoint() allows port 0, which is no port to connect to, so it is refused here.
    // Without a slash the whole rest is taken as the endpoint, and the missing application is
    // reported below.
    if (!parseEndpoint(rest.substr(0, slash), where) || where.port == 0 || !isPlainText(where.host))
        return "it needs a host and a port from 1 to 65535";
    std::string_view app = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Closing slashes are dropped before the check for inner ones: "live/" gives "live", while
    // "live/cam" is refused.
    while (app.ends_with('/'))
        app.remove_suffix(1);
    if (app.empty())
        return "it needs the origin's live application after the port";
    // The edge plays whatever name its players ask for: the URL names no stream.
    if (app.find_first_of("/?") != std::string_view::npos || !isPlainText(app))
        return "the application is one name, without a stream, query or spaces";
    // `origin` is written only after every check has passed, so a failure leaves it as it was.
    origin.host = where.host;
    origin.port = where.port;
    origin.app = std::string(app);
    return {};
}

// The combinations that cannot work, once every option is read.
std::string conflicts(const ServerConfig& config)
{
    // The checks run in order and the first that applies gives the message; an empty string means
    // no conflict.
    if (config.roomServing == Serving::Off && config.liveServing == Serving::Off)
        return "--room=off and --live=off leave nothing to serve";
    if (config.origin && config.liveServing == Serving::Off)
        return "--origin makes the live application an edge; it cannot be --live=off";
    // Its pull would be a player of the very stream it feeds, which then never ends.
    if (config.origin && config.origin->host == config.live.host && config.origin->port == config.live.port)
        return "--origin names this server's own live address; an edge pulls from another server";
    // An edge cannot know that a name is unpublished before its origin answers.
    if (config.origin && config.unpublishedPlay == UnpublishedPlay::NotFound)
        return "--not-found does not apply to an edge: its players wait while the pull starts";
    return {};
}

} // namespace

// Splits "HOST:PORT" or "[IPv6]:PORT", dropping the brackets: "[::1]:80" gives "::1" and 80. The
// host is not resolved or checked beyond being non-empty. Port 0 is accepted, so callers that need
// a real port test for it. `endpoint` changes only on success.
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
        // The last colon splits, so an IPv6 address without brackets gives up its final group as
        // the port: "::1:80" reads as "::1" and 80.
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
    // The limit of 65535 above makes this narrowing lossless.
    endpoint.port = static_cast<uint16_t>(number);
    return true;
}

std::string endpointText(std::string_view host, uint16_t port)
{
    // A colon in the host marks an IPv6 address, which gets brackets so that parseEndpoint() can
    // read the text back.
    const bool v6 = host.find(':') != std::string_view::npos;
    return (v6 ? "[" + std::string(host) + "]" : std::string(host)) + ":" + std::to_string(port);
}

// When a value option is repeated, the later value replaces the earlier one, except that an
// address does not undo an earlier "off" for --room or --live.
CommandLine parseCommandLine(std::span<const std::string_view> arguments)
{
    CommandLine result;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string_view argument = arguments[index];
        // Help and version return at once: later arguments are not read and the combination checks
        // do not run. A mistake before them is still reported first.
        if (argument == "--help" || argument == "-h") {
            result.action = CommandLine::Action::Help;
            return result;
        }
        if (argument == "--version") {
            result.action = CommandLine::Action::Version;
            return result;
        }
        auto [name, given] = splitOption(argument);
        // Only the names in ValueOptions may take the next argument, so a new option with a value
        // belongs in that list as well as in the chain below. The next argument is taken whatever
        // it looks like: in "--room --live", "--live" is the room's value. "--room=" has a value
        // already, the empty one, and takes nothing.
        if (std::ranges::find(ValueOptions, name) != std::end(ValueOptions) && !given) {
            if (index + 1 == arguments.size())
                return failed(std::string(name) + " wants a value (see --help)");
            given = arguments[++index];
        }
        const std::string_view value = given.value_or(std::string_view());
        // Compares the whole argument, not just the name, so "--not-found=yes" does not match.
        if (argument == "--not-found") {
            result.config.unpublishedPlay = UnpublishedPlay::NotFound;
        } else if (name == "--room") {
            // "off" changes only the serving mode; the address in the configuration stays.
            if (value == "off")
                result.config.roomServing = Serving::Off;
            else if (!parseEndpoint(value, result.config.room))
                return failed("--room wants HOST:PORT or off, got \"" + std::string(value) + "\"");
        } else if (name == "--live") {
            if (value == "off")
                result.config.liveServing = Serving::Off;
            else if (!parseEndpoint(value, result.config.live))
                return failed("--live wants HOST:PORT or off, got \"" + std::string(value) + "\"");
        } else if (name == "--origin") {
            OriginConfig origin;
            if (const std::string why = parseOrigin(value, origin); !why.empty())
                return failed(
                    "--origin wants rtmp://HOST:PORT/APP: " + why + ", got \"" + std::string(value) + "\"");
            result.config.origin = std::move(origin);
        } else if (name == "--max-connections") {
            uint64_t number = 0;
            // parseNumber() has only an upper limit, so zero is refused separately.
            if (!parseNumber(value, 1'000'000, number) || number == 0)
                return failed("--max-connections wants a number from 1 to 1000000");
            result.config.connectionLimits.maxConnections = number;
        } else if (name == "--media-write-delay") {
            uint64_t number = 0;
            // Zero is valid here and means that writes never wait.
            if (!parseNumber(value, 1000, number))
                return failed("--media-write-delay wants milliseconds from 0 to 1000");
            result.config.connectionLimits.mediaWriteDelay = std::chrono::milliseconds(number);
        } else if (name == "--relay-threads") {
            uint64_t number = 0;
            if (!parseNumber(value, MaxRelayThreads, number) || number == 0)
                return failed("--relay-threads wants a number from 1 to " + std::to_string(MaxRelayThreads));
            result.config.relayThreads = number;
        } else if (name == "--publish-allow") {
            if (!parseRanges(value, result.config.publishAllow))
                return failed("--publish-allow wants networks such as 192.0.2.0/24,2001:db8::/32, got \""
                    + std::string(value) + "\"");
        } else if (name == "--http") {
            Endpoint http;
            // Port 0 is refused here, although --room and --live accept it.
            if (!parseEndpoint(value, http) || http.port == 0)
                return failed(
                    "--http wants HOST:PORT with a port from 1 to 65535, got \"" + std::string(value) + "\"");
            result.config.http = http;
        } else if (std::string error; readClusterOption(name, value, result.config, error)) {
            // The name was a cluster option, and a non-empty `error` means its value was refused.
            // A name that readClusterOption() does not claim ends in the unknown branch.
            if (!error.empty())
                return failed(std::move(error));
        } else {
            return failed("unknown argument \"" + std::string(argument) + "\" (see --help)");
        }
    }
    // Runs after the loop because these rules compare options that may come in either order.
    // Cluster conflicts come first, so their message wins when both kinds apply.
    if (std::string why = clusterConflicts(result.config); !why.empty())
        return failed(std::move(why));
    if (std::string why = conflicts(result.config); !why.empty())
        return failed(std::move(why));
    return result;
}

// The defaults and limits are written out as text, so a change to the configuration's defaults or
// to the parser must be repeated here. The cluster options' own help goes in before the closing
// entries and has to end with a line break to keep "-h" on its own line.
std::string helpText()
{
    return "Usage: zendra-server [OPTION]...\n"
           "RTMP server for zendraview: the room application \"zendra\" and the live relay \"hls\".\n"
           "\n"
           "  --room=HOST:PORT|off     room listener (default 127.0.0.1:1987); off: no room application\n"
           "  --live=HOST:PORT|off     live listener (default 127.0.0.1:1937); off: no live relay\n"
           "  --origin=rtmp://HOST:PORT/APP\n"
           "                           make the live relay an edge: a play of a name nobody publishes\n"
           "                           here pulls it from that origin's live application\n"
           "  --not-found              answer plays of unpublished names with\n"
           "                           NetStream.Play.StreamNotFound instead of waiting\n"
           "  --max-connections=N      connections accepted at one time, both listeners (default 8192)\n"
           "  --media-write-delay=MS   longest wait of relayed media while writes to a player back up,\n"
           "                           so that one write carries several frames (default 40; 0: never wait)\n"
           "  --relay-threads=N        threads the live relay spreads its connections over (default:\n"
           "                           one a core, at most 8)\n"
           "  --publish-allow=CIDR[,CIDR]...\n"
           "                           only these networks may publish on the live relay (default:\n"
           "                           everyone); others get NetStream.Publish.BadName\n"
           "  --http=HOST:PORT         serve /healthz, /metrics (Prometheus) and /stat (JSON) over\n"
           "                           HTTP there (default: off)\n"
        + std::string(clusterHelp())
        + "  -h, --help               this text\n"
          "  --version                the version\n"
          "\n"
          "An option's value may also follow it as the next argument (--room 0.0.0.0:1987).\n"
          "SIGINT or SIGTERM closes every connection and exits; SIGHUP is ignored.\n";
}

} // namespace server
