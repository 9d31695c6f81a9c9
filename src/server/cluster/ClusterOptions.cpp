/*
 * Turns the three cluster options into config.cluster and checks them in two steps.
 * readClusterOption judges each value alone, since options may come in any order; clusterConflicts
 * must run after the last one, as only then can a missing partner be told from one still to come.
 */
#include "server/cluster/ClusterOptions.h"

#include "server/CommandLine.h"
#include "server/Names.h"

namespace server {

namespace {

// The error text for --node and the help of its callers state this bound as a literal 64, so
// change them together.
constexpr size_t MaxNodeName = 64;

} // namespace

// A true result means the option was recognised, not that its value was good. The error is written
// on failure and not cleared on success, so it should be empty beforehand.
bool readClusterOption(
    std::string_view name, std::string_view value, ServerConfig& config, std::string& error)
{
    if (name != "--cluster" && name != "--node" && name != "--advertise")
        return false;
    // Whichever option comes first creates the cluster config. A lone --node thus leaves the Redis
    // host empty, which clusterConflicts reports.
    ClusterConfig& cluster = config.cluster ? *config.cluster : config.cluster.emplace();
    if (name == "--cluster") {
        // The URL may carry a password: the error repeats only what is wrong, never the URL.
        if (const std::string why = parseRedisUrl(value, cluster.redis); !why.empty())
            error = "--cluster wants redis://[[USER]:PASSWORD@]HOST:PORT: " + why;
    } else if (name == "--node") {
        // The name is part of Redis keys and of "NODE\n…" records.
        if (!isAcceptableName(value, MaxNodeName) || value.find_first_of(" :") != std::string_view::npos)
            error = "--node wants a name of 1 to 64 printable characters without spaces or ':'";
        cluster.node = std::string(value);
    } else {
        Endpoint where;
        // Port 0 is refused even when the text parses, as other nodes could not connect to it.
        if (!parseEndpoint(value, where) || where.port == 0)
            error = "--advertise wants HOST:PORT, got \"" + std::string(value) + "\"";
        cluster.advertise = where;
    }
    return true;
}

// Reports the first conflict found, so a user with several sees them one run at a time.
std::string clusterConflicts(const ServerConfig& config)
{
    if (!config.cluster)
        return {};
    if (config.cluster->redis.host.empty())
        return "--node and --advertise need --cluster=redis://HOST:PORT";
    if (config.cluster->node.empty())
        return "--cluster needs --node=NAME, this node's name among the room nodes";
    if (config.roomServing == Serving::Off)
        return "--cluster shares rooms between room nodes; it cannot be --room=off";
    return {};
}

std::string_view clusterHelp()
{
    return "  --cluster=redis://HOST:PORT\n"
           "                           a room node: rooms, rosters and messages are shared with the\n"
           "                           other nodes through that Redis (redis://:PASSWORD@HOST:PORT)\n"
           "  --node=NAME              this node's name among the room nodes (with --cluster)\n"
           "  --advertise=HOST:PORT    the address other nodes reach this one at (with --cluster)\n";
}

} // namespace server
