#pragma once

// zendra-server as a child process for the end-to-end tests, and room members talking to it. Header
// only: each test target defines E2E_WORK_DIR and ZENDRA_SERVER_BINARY for its own build folder.

#include "server/support/TestClient.h"
#include "support/ChildProcess.h"
#include "support/LoopbackAddress.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace e2e {

constexpr std::uint16_t RoomPort = 1987;
constexpr std::uint16_t LivePort = 1937;

inline asio::ip::tcp::endpoint endpoint(const std::string& host, std::uint16_t port)
{
    return {asio::ip::make_address(host), port};
}

// A fresh folder for one test's files under the build tree, kept for a look after the run.
inline std::string testDirectory(const std::string& name)
{
    const auto dir = std::filesystem::path(E2E_WORK_DIR) / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

// zendra-server on `host` with the default ports and `extra` options, ready to accept on both.
inline std::unique_ptr<testsupport::ChildProcess> startServer(
    const std::string& host, const std::string& dir, const std::vector<std::string>& extra = {})
{
    std::vector<std::string> argv = {ZENDRA_SERVER_BINARY, "--room=" + host + ":" + std::to_string(RoomPort),
        "--live=" + host + ":" + std::to_string(LivePort)};
    argv.insert(argv.end(), extra.begin(), extra.end());
    auto server = std::make_unique<testsupport::ChildProcess>();
    EXPECT_TRUE(server->start(argv, dir + "/zendra-server.log"));
    for (const std::uint16_t port : {RoomPort, LivePort})
        EXPECT_TRUE(testsupport::waitForListener(host, port)) << server->log();
    return server;
}

// A member of the room "meeting", connected as the client connects.
inline std::unique_ptr<server::test::TestClient> member(const std::string& host, const std::string& user)
{
    auto client = std::make_unique<server::test::TestClient>();
    EXPECT_TRUE(client->open(endpoint(host, RoomPort)));
    EXPECT_TRUE(client->connect("zendra",
        {rtmp::AmfValue::string(user), rtmp::AmfValue::string("meeting"), rtmp::AmfValue::string("2")}));
    return client;
}

} // namespace e2e
