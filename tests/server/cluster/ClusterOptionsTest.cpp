/*
 * Checks how the command line and Redis URLs turn into cluster settings, and which combinations
 * are refused. URL cases call parseRedisUrl directly, while the others go through the whole
 * command line and look at the resulting action, configuration and error text. The last test makes
 * sure that a password given in the URL stays out of error messages and of the address's printable
 * form.
 */
#include "server/CommandLine.h"
#include "server/cluster/RedisAddress.h"

#include <gtest/gtest.h>

#include <vector>

using namespace server;

namespace {

// Results may outlive the vector, but the views in it point at string literals, which last for the
// whole run.
CommandLine parse(std::vector<std::string_view> arguments)
{
    return parseCommandLine(arguments);
}

} // namespace

TEST(ClusterOptions, RedisUrls)
{
    struct Case {
        std::string_view url;
        std::string host;
        uint16_t port;
        std::string user;
        std::string password;
    };
    const Case cases[] = {
        {"redis://127.0.0.1:6379", "127.0.0.1", 6379, "", ""},
        {"redis://redis.example:6380/", "redis.example", 6380, "", ""},
        {"redis://[::1]:6379", "::1", 6379, "", ""},
        {"redis://:s3cret@10.0.0.1:1", "10.0.0.1", 1, "", "s3cret"},
        // The password may hold '@' and ':'; the host cannot hold '@'.
        {"redis://ops:p@ss:w@10.0.0.2:6379", "10.0.0.2", 6379, "ops", "p@ss:w"},
    };
    for (const Case& c : cases) {
        // A fresh address for each case, so a field the parser leaves unset cannot pass with the
        // previous case's value.
        RedisAddress address;
        // An empty string means success; otherwise the return value is the error text.
        EXPECT_EQ(parseRedisUrl(c.url, address), "") << c.url;
        EXPECT_EQ(address.host, c.host) << c.url;
        EXPECT_EQ(address.port, c.port) << c.url;
        EXPECT_EQ(address.user, c.user) << c.url;
        EXPECT_EQ(address.password, c.password) << c.url;
    }
    // In order: nothing at all, another scheme, no port, port 0, a port one above the 16-bit
    // limit, no host, credentials that are only a colon, credentials without a colon, and a space
    // in the host.
    for (std::string_view bad : {"", "http://h:1", "redis://h", "redis://h:0", "redis://h:65536",
             "redis://:1", "redis://:@h:1", "redis://pass@h:1", "redis://h h:1"}) {
        RedisAddress address;
        EXPECT_NE(parseRedisUrl(bad, address), "") << bad;
    }
}

TEST(ClusterOptions, ARoomNodeNeedsRedisAndAName)
{
    const CommandLine node =
        parse({"--cluster=redis://127.0.0.1:6379", "--node=n1", "--advertise=10.0.0.5:1987"});
    // Stops the test on failure, because the lines below dereference the optional cluster
    // settings.
    ASSERT_EQ(node.action, CommandLine::Action::Run) << node.error;
    ASSERT_TRUE(node.config.cluster);
    EXPECT_EQ(node.config.cluster->redis.text(), "127.0.0.1:6379");
    EXPECT_EQ(node.config.cluster->node, "n1");
    ASSERT_TRUE(node.config.cluster->advertise);
    EXPECT_EQ(node.config.cluster->advertise->port, 1987);
    EXPECT_FALSE(parse({}).config.cluster) << "a single node touches no Redis";

    // The cluster URL and the node name must come together, and an advertised address does not
    // stand in for the URL. A node name may not be empty or hold a space or a colon, and a cluster
    // node cannot turn its room off.
    const std::vector<std::vector<std::string_view>> refused = {
        {"--cluster=redis://127.0.0.1:6379"},
        {"--node=n1"},
        {"--node=n1", "--advertise=10.0.0.5:1987"},
        {"--cluster=redis://127.0.0.1:6379", "--node="},
        {"--cluster=redis://127.0.0.1:6379", "--node=two words"},
        {"--cluster=redis://127.0.0.1:6379", "--node=a:b"},
        {"--cluster=redis://127.0.0.1:6379", "--node=n1", "--advertise=nowhere"},
        {"--cluster=redis://127.0.0.1:6379", "--node=n1", "--room=off"},
        {"--cluster=127.0.0.1:6379", "--node=n1"},
    };
    for (const auto& arguments : refused) {
        const CommandLine result = parse(arguments);
        EXPECT_EQ(result.action, CommandLine::Action::Error) << arguments.front();
        EXPECT_FALSE(result.error.empty());
    }
}

TEST(ClusterOptions, ThePasswordIsNeverRepeated)
{
    // Each list fails at a different point, so several error paths are searched for the password:
    // a URL without a port, a bad node name after a good URL, and a conflict between valid
    // options.
    for (const auto& arguments : std::vector<std::vector<std::string_view>> {
             {"--cluster=redis://:hunter2@127.0.0.1", "--node=n1"},
             {"--cluster=redis://:hunter2@127.0.0.1:6379", "--node=n 1"},
             {"--cluster=redis://:hunter2@127.0.0.1:6379", "--node=n1", "--room=off"},
         }) {
        const CommandLine result = parse(arguments);
        ASSERT_EQ(result.action, CommandLine::Action::Error);
        EXPECT_EQ(result.error.find("hunter2"), std::string::npos) << result.error;
    }
    // A successful parse matters too, since text() must give the address without its credentials.
    RedisAddress address;
    ASSERT_EQ(parseRedisUrl("redis://:hunter2@127.0.0.1:6379", address), "");
    EXPECT_EQ(address.text().find("hunter2"), std::string::npos);
}
