// Room nodes sharing rooms through Redis, as deployed: a redis-server and three zendra-server
// room nodes, each on a loopback address of the test's own and stopped by its pid, with
// members on real sockets. Skipped when redis-server is not installed.

#include "e2e/support/ServerProcess.h"
#include "server/support/TestClient.h"
#include "support/ChildProcess.h"
#include "support/LoopbackAddress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

using namespace server::test;
using rtmp::AmfValue;
using testsupport::ChildProcess;

namespace {

using e2e::RoomPort;
// A fixed port works for all the servers because each one listens on a loopback address of its
// own.
constexpr uint16_t RedisPort = 6379;
// The tests index nodes 0 to 2 directly and pair them with three names, so a change here has to be
// carried into the test bodies.
constexpr int Nodes = 3;

// Must be called while a test runs, since current_test_info() is null outside one. The e2e::
// qualifier in the body matters: without it the call would find this function itself.
std::string testDirectory()
{
    return e2e::testDirectory(
        std::string("nodes-") + testing::UnitTest::GetInstance()->current_test_info()->name());
}

// Starts a fresh Redis and three nodes for each test. Tests drive the room through clients from
// join(), then poll with awaitRoster() because a change made on one node reaches the others with a
// delay. Destroying a client is how a member leaves.
class RoomNodes : public testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also skips the test body, so no test runs against a fixture without
        // servers.
        if (testsupport::findProgram("redis-server").empty())
            GTEST_SKIP() << "redis-server is not installed (apt-get install redis-server)";
        // The directory and the Redis address come first because startRedis() uses both, and Redis
        // comes before the nodes because each is started with its URL.
        m_dir = testDirectory();
        m_redisHost = testsupport::ownLoopbackAddress(0);
        startRedis();
        for (int i = 0; i < Nodes; ++i)
            startNode(i);
    }

    // No persistence: a restart starts empty, as after a lost Redis machine.
    void startRedis()
    {
        // Also called in mid-test to bring Redis back. The address and port stay the same, so the
        // URL the running nodes were given still leads to it.
        m_redis = std::make_unique<ChildProcess>();
        ASSERT_TRUE(m_redis->start({testsupport::findProgram("redis-server"), "--bind", m_redisHost, "--port",
                                       std::to_string(RedisPort), "--save", "", "--appendonly", "no", "--dir",
                                       m_dir, "--protected-mode", "no"},
            m_dir + "/redis.log"));
        // Returning only once the port accepts connections keeps the nodes, and the redis-cli
        // calls, from racing the start of Redis.
        ASSERT_TRUE(testsupport::waitForListener(m_redisHost, RedisPort)) << m_redis->log();
    }

    // Index i gives the node name n(i+1) and the log node(i+1).log: node 2 runs as n3 and writes
    // node3.log.
    void startNode(int i)
    {
        const std::string host = nodeHost(i);
        m_nodes[i] = std::make_unique<ChildProcess>();
        ASSERT_TRUE(m_nodes[i]->start(
            {ZENDRA_SERVER_BINARY, "--room=" + host + ":" + std::to_string(RoomPort), "--live=off",
                "--cluster=redis://" + m_redisHost + ":" + std::to_string(RedisPort),
                "--node=n" + std::to_string(i + 1)},
            m_dir + "/node" + std::to_string(i + 1) + ".log"));
        ASSERT_TRUE(testsupport::waitForListener(host, RoomPort)) << m_nodes[i]->log();
    }

    // Offset 0 belongs to Redis, so nodes 0, 1 and 2 take offsets 1, 2 and 3. A test that starts
    // more servers must go on from Nodes + 1.
    std::string nodeHost(int i) const { return testsupport::ownLoopbackAddress(i + 1); }

    // A member of "meeting" on node i; null when the node refused it.
    std::unique_ptr<TestClient> join(int node, const std::string& user)
    {
        auto client = std::make_unique<TestClient>();
        // A failed open is recorded as a test failure, while a refused connect is a normal outcome
        // reported as null, so that tests can expect it.
        EXPECT_TRUE(client->open({asio::ip::make_address(nodeHost(node)), RoomPort}));
        if (!client->connect(
                "zendra", {AmfValue::string(user), AmfValue::string("meeting"), AmfValue::string("2")}))
            return nullptr;
        return client;
    }

    // One redis-cli command against the test's Redis; true when it ran.
    bool redisCli(const std::vector<std::string>& arguments)
    {
        std::vector<std::string> argv = {"redis-cli", "-h", m_redisHost, "-p", std::to_string(RedisPort)};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        ChildProcess cli;
        // A command still running after 5 s has no exit status, which compares unequal to 0 and so
        // gives false.
        return cli.start(argv) && cli.wait(5s) == 0;
    }

    // Meant for failure messages. The null checks let it be called even when a process was never
    // created.
    std::string logs() const
    {
        std::string text = m_redis ? m_redis->log() : "";
        for (const auto& node : m_nodes)
            text += node ? node->log() : "";
        return text;
    }

    std::string m_dir;
    std::string m_redisHost;
    // Members are destroyed in reverse order, so the nodes go before the Redis they are connected
    // to.
    std::unique_ptr<ChildProcess> m_redis;
    std::unique_ptr<ChildProcess> m_nodes[Nodes];
};

// "name/status" of each roster record, in order; {"error"} for an error reply or none.
std::vector<std::string> roster(TestClient& client)
{
    const double transaction = client.session().call(
        "getParticipants", {AmfValue::string("meeting")}, rtmp::Session::Reply::Expected);
    client.flush();
    // Matching on the transaction id keeps the reply to another call from being taken for this
    // one.
    auto reply = client.next([&](const rtmp::SessionEvent& e) {
        auto* r = std::get_if<rtmp::CallReply>(&e);
        return r && r->transactionId == transaction;
    });
    if (!reply || std::get<rtmp::CallReply>(*reply).isError)
        return {"error"};
    std::vector<std::string> names;
    for (const AmfValue& record : std::get<rtmp::CallReply>(*reply).arguments.at(0).elements())
        names.emplace_back(
            std::string(record.stringAt("userName")) + "/" + std::string(record.stringAt("status")));
    return names;
}

// Asks until the roster is `expected` or `timeout` has passed; the last roster seen.
std::vector<std::string> awaitRoster(
    TestClient& client, const std::vector<std::string>& expected, std::chrono::milliseconds timeout = 5s)
{
    // The steady clock keeps the deadline right when the wall clock is changed.
    const auto end = std::chrono::steady_clock::now() + timeout;
    std::vector<std::string> seen;
    while (true) {
        seen = roster(client);
        // The roster is compared before the clock is read, so at least one query is made and a
        // match that arrives just after the deadline still counts. A caller that needs a strict
        // limit must measure the time itself.
        if (seen == expected || std::chrono::steady_clock::now() > end)
            return seen;
        // Pumping, rather than sleeping, keeps the client handling its connection between two
        // queries.
        client.pumpFor(100ms);
    }
}

// Asks for no reply, so a return does not mean that the room has delivered the record. Tests learn
// that from received().
void send(TestClient& client, const std::string& user, AmfValue record)
{
    client.session().call(
        "sendMessage", {AmfValue::string("meeting"), AmfValue::string(user), std::move(record)});
    client.flush();
}

// Each received "onMessage" as "sender:a:detail", in order, until `count` or a silence.
std::vector<std::string> received(TestClient& client, size_t count)
{
    std::vector<std::string> seen;
    while (seen.size() < count) {
        // The 5 s apply to each message, not to the whole list, so asking for more messages than
        // arrive costs one such silence at the end.
        auto call = client.nextCall("onMessage", 5s);
        if (!call)
            break;
        const AmfValue& record = call->arguments.at(1);
        // A chat yields its text and anything else its x, so a record other than a chat must carry
        // a numeric x. stroke("move", 3) sent by bob becomes "bob:move:3"; y is not compared.
        const std::string detail = record.stringAt("a") == "onSendMsg"
            ? std::string(record.stringAt("txt"))
            : std::to_string(static_cast<int>(record.find("x")->asNumber()));
        seen.push_back(
            call->arguments.at(0).asString() + ":" + std::string(record.stringAt("a")) + ":" + detail);
    }
    return seen;
}

AmfValue chat(const std::string& text)
{
    return AmfValue::object({{"a", AmfValue::string("onSendMsg")}, {"txt", AmfValue::string(text)}});
}

AmfValue stroke(const std::string& action, int x)
{
    return AmfValue::object(
        {{"a", AmfValue::string(action)}, {"x", AmfValue::number(x)}, {"y", AmfValue::number(2 * x)}});
}

// Checks that the three nodes agree on the join order, on one order of messages, on a status
// change and on a leave.
TEST_F(RoomNodes, MembersOnThreeNodesSeeOneRoomInOneOrder)
{
    const std::vector<std::string> names = {"ann", "bob", "cai"};
    std::vector<std::unique_ptr<TestClient>> members;
    std::vector<std::string> expected;
    for (int i = 0; i < Nodes; ++i) {
        members.push_back(join(i, names[i]));
        ASSERT_TRUE(members.back()) << logs();
        expected.push_back(names[i] + "/free");
        // Joined one after another, so that the join order is known.
        ASSERT_EQ(awaitRoster(*members.back(), expected), expected) << logs();
    }
    for (auto& member : members)
        EXPECT_EQ(awaitRoster(*member, expected), expected);

    // Interleaved senders: chat, a stroke, chat again.
    constexpr int Rounds = 20;
    for (int round = 0; round < Rounds; ++round) {
        send(*members[0], "ann", chat("hello " + std::to_string(round)));
        send(*members[1], "bob", stroke(round == 0 ? "down" : "move", round));
        send(*members[2], "cai", chat("ni hao " + std::to_string(round)));
    }
    std::vector<std::vector<std::string>> seen;
    // Senders get their own records back too, so each member expects all 60: three senders times
    // 20 rounds.
    for (auto& member : members)
        seen.push_back(received(*member, 3 * Rounds));
    // The size is asserted first because three equally short lists would pass the comparisons
    // below.
    ASSERT_EQ(seen[0].size(), 3u * Rounds) << logs();
    // How the senders interleave is left open; what counts is that the other two members saw the
    // same interleaving as the first.
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_EQ(seen[2], seen[0]);
    // Each sender's records in the order it sent them.
    int annNext = 0;
    int bobNext = 0;
    for (const std::string& line : seen[0]) {
        if (line.starts_with("ann:")) {
            EXPECT_EQ(line, "ann:onSendMsg:hello " + std::to_string(annNext));
            ++annNext;
        } else if (line.starts_with("bob:")) {
            // The number sent is the round, so a lost, repeated or swapped record shows as a
            // mismatch: round 0 gives "bob:down:0", round 5 "bob:move:5".
            EXPECT_EQ(
                line, "bob:" + std::string(bobNext == 0 ? "down" : "move") + ":" + std::to_string(bobNext));
            ++bobNext;
        }
    }

    members[1]->session().call("setStatus",
        {AmfValue::string("meeting"), AmfValue::string("bob"), AmfValue::string("pub"),
            AmfValue::string("NULL")});
    members[1]->flush();
    // Bob joined second and keeps that place: a status change must not move a member in the
    // roster.
    expected[1] = "bob/pub";
    for (auto& member : members) {
        ASSERT_TRUE(member->nextCall("participantChanged", 5s)) << logs();
        EXPECT_EQ(awaitRoster(*member, expected), expected);
    }

    // Cai joined last, so dropping the last expected entry matches this leave.
    members[2].reset();
    expected.pop_back();
    EXPECT_EQ(awaitRoster(*members[0], expected), expected) << "a leave on one node reaches the others";
}

TEST_F(RoomNodes, ANameHeldOnOneNodeIsRefusedOnAnother)
{
    auto ann = join(0, "ann");
    ASSERT_TRUE(ann);
    ASSERT_EQ(awaitRoster(*ann, {"ann/free"}), std::vector<std::string>({"ann/free"})) << logs();
    EXPECT_FALSE(join(1, "ann")) << "the same name on another node";
    EXPECT_FALSE(join(2, "ann"));
    // A refused join must neither add a second ann nor remove the one who holds the name.
    EXPECT_EQ(roster(*ann), std::vector<std::string>({"ann/free"}));
    ann.reset();
    // Once it has left, the name is free on every node.
    auto again = join(1, "ann");
    ASSERT_TRUE(again) << logs();
    EXPECT_EQ(awaitRoster(*again, {"ann/free"}), std::vector<std::string>({"ann/free"}));
}

TEST_F(RoomNodes, AKilledNodesMembersLeaveEveryRosterWithinTenSeconds)
{
    auto ann = join(0, "ann");
    auto bob = join(1, "bob");
    auto cai = join(2, "cai");
    ASSERT_TRUE(ann && bob && cai);
    const std::vector<std::string> all = {"ann/free", "bob/free", "cai/free"};
    ASSERT_EQ(awaitRoster(*ann, all), all) << logs();
    ASSERT_EQ(awaitRoster(*bob, all), all);

    // Taken before the signal, so that the measured span covers the whole detection time.
    const auto killed = std::chrono::steady_clock::now();
    // SIGKILL cannot be caught, so the node has no chance to sign its members off; the others have
    // to notice that it is gone.
    m_nodes[2]->signal(SIGKILL);
    const std::vector<std::string> left = {"ann/free", "bob/free"};
    EXPECT_EQ(awaitRoster(*ann, left, 10s), left) << logs();
    // awaitRoster() may accept a match a little after its own deadline, so the ten seconds are
    // checked separately.
    EXPECT_LE(std::chrono::steady_clock::now() - killed, 10s);
    // One second is enough here, since bob's node has had the same time to notice as ann's.
    EXPECT_EQ(awaitRoster(*bob, left, 1s), left);
    EXPECT_TRUE(ann->nextCall("participantChanged", 1s)) << "the room was told";
}

TEST_F(RoomNodes, ANodeThatStalledPastItsLivenessRegistersItsMembersAgain)
{
    auto ann = join(0, "ann");
    auto cai = join(2, "cai");
    ASSERT_TRUE(ann && cai);
    const std::vector<std::string> both = {"ann/free", "cai/free"};
    ASSERT_EQ(awaitRoster(*ann, both), both) << logs();

    // A stopped process keeps its sockets open, so the node falls silent while cai's connection
    // stays up.
    m_nodes[2]->signal(SIGSTOP);
    EXPECT_EQ(awaitRoster(*ann, {"ann/free"}, 10s), std::vector<std::string>({"ann/free"})) << logs();
    m_nodes[2]->signal(SIGCONT);
    // Cai does not join again in this test, so the entry can return only if the node restores it
    // for the connection it still holds.
    EXPECT_EQ(awaitRoster(*ann, both, 5s), both) << logs();
    // Asks the node that stalled, which must agree with the others as well.
    EXPECT_EQ(awaitRoster(*cai, both, 2s), both);
}

TEST_F(RoomNodes, TheRoomRecoversItsRosterWhenRedisRestarts)
{
    auto ann = join(0, "ann");
    auto bob = join(1, "bob");
    ASSERT_TRUE(ann && bob);
    const std::vector<std::string> both = {"ann/free", "bob/free"};
    ASSERT_EQ(awaitRoster(*bob, both), both) << logs();

    m_redis->signal(SIGKILL);
    // Any exit status will do, as the process was killed. It must have ended before the restart,
    // or the new server could not bind the same port.
    ASSERT_TRUE(m_redis->wait(5s));
    // Meanwhile each node serves its own members.
    EXPECT_EQ(awaitRoster(*ann, {"ann/free"}), std::vector<std::string>({"ann/free"})) << logs();
    send(*ann, "ann", chat("alone"));
    EXPECT_EQ(received(*ann, 1), std::vector<std::string>({"ann:onSendMsg:alone"}));

    startRedis();
    // The new Redis starts empty, so both entries have to come back from the nodes.
    EXPECT_EQ(awaitRoster(*ann, both, 10s), both) << logs();
    EXPECT_EQ(awaitRoster(*bob, both, 2s), both);
    // A message from bob to ann crosses nodes, which shows that delivery has recovered along with
    // the roster.
    send(*bob, "bob", chat("back"));
    EXPECT_EQ(received(*ann, 1), std::vector<std::string>({"bob:onSendMsg:back"})) << logs();
}

TEST_F(RoomNodes, APasswordInTheUrlIsSentAndNeverLogged)
{
    if (testsupport::findProgram("redis-cli").empty())
        GTEST_SKIP() << "redis-cli is not installed";
    // The nodes already in stay authenticated; the two started now must authenticate.
    ASSERT_TRUE(redisCli({"CONFIG", "SET", "requirepass", "s3cr3t"}));
    const std::string redis = m_redisHost + ":" + std::to_string(RedisPort);
    // The initializer of process lets the entries below name just the four strings, while each
    // still gets a process object of its own.
    struct Node {
        std::string name;
        std::string url;
        std::string secret;
        std::string host;
        std::unique_ptr<ChildProcess> process = std::make_unique<ChildProcess>();
    };
    // The two differ in whether the password is right. Both take offsets past those of the three
    // fixture nodes.
    Node nodes[] = {
        {"right", "redis://:s3cr3t@" + redis, "s3cr3t", testsupport::ownLoopbackAddress(Nodes + 1)},
        {"wrong", "redis://:wr0ng@" + redis, "wr0ng", testsupport::ownLoopbackAddress(Nodes + 2)}};
    for (Node& node : nodes) {
        ASSERT_TRUE(node.process->start({ZENDRA_SERVER_BINARY, "--room=" + node.host + ":1987", "--live=off",
                                            "--cluster=" + node.url, "--node=" + node.name},
            m_dir + "/" + node.name + ".log"));
    }
    // Looks for the key of the node named "right". redisCli() will not do here, because it sends
    // no password and Redis now requires one.
    auto registered = [&] {
        ChildProcess cli;
        return cli.start({"redis-cli", "-h", m_redisHost, "-p", std::to_string(RedisPort), "-a", "s3cr3t",
                   "--no-auth-warning", "EXISTS", "zv:node:right"})
            && cli.wait(5s) == 0 && cli.output().starts_with("1");
    };
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!registered() && std::chrono::steady_clock::now() < end)
        testsupport::sleepFor(100ms);
    // Asks once more, so the result holds whether the loop ended by success or by the deadline.
    EXPECT_TRUE(registered()) << nodes[0].process->log();
    EXPECT_NE(nodes[1].process->log().find("refused the credentials"), std::string::npos)
        << nodes[1].process->log();
    for (Node& node : nodes) {
        // Stopped before the log is read, so that lines written during shutdown are searched too.
        node.process->stop();
        EXPECT_EQ(node.process->log().find(node.secret), std::string::npos) << node.process->log();
    }
}

// Plants bad data in Redis directly, past the nodes, and then checks that members still see a
// correct room.
TEST_F(RoomNodes, WhatRedisHoldsIsCheckedBeforeUse)
{
    if (testsupport::findProgram("redis-cli").empty())
        GTEST_SKIP() << "redis-cli is not installed";
    auto ann = join(0, "ann");
    ASSERT_TRUE(ann);
    ASSERT_EQ(awaitRoster(*ann, {"ann/free"}), std::vector<std::string>({"ann/free"})) << logs();
    // Records of the wrong form, a status outside the two, a name with a control character.
    for (const auto& [user, record] : std::vector<std::pair<std::string, std::string>> {
             {"evil", "one field"}, {"mallory", "n9\n7\n2\nroot"}, {"bad\tname", "n9\n8\n2\nfree"}}) {
        // Each entry breaks a different rule: evil has a single field, mallory the status root,
        // and the last a tab in a name whose record is otherwise well formed.
        ASSERT_TRUE(redisCli({"HSET", "zv:room:meeting:members", user, record}));
        ASSERT_TRUE(redisCli({"ZADD", "zv:room:meeting:order", "0", user}));
    }
    // Payloads that are no message: no separator, no record, a record that is no object.
    for (const std::string payload : {"m", "mbob\n", "mbob\n\x05", "zzz"})
        ASSERT_TRUE(redisCli({"PUBLISH", "zv:room:meeting", payload}));

    // Bob joins after the bad data is in place, so his node meets it while ann's was already
    // serving the room.
    auto bob = join(1, "bob");
    ASSERT_TRUE(bob);
    const std::vector<std::string> both = {"ann/free", "bob/free"};
    EXPECT_EQ(awaitRoster(*ann, both), both) << logs();
    send(*bob, "bob", chat("still here"));
    // Ann's first message must be bob's, so none of the malformed payloads reached her as a
    // message.
    EXPECT_EQ(received(*ann, 1), std::vector<std::string>({"bob:onSendMsg:still here"})) << logs();
}

} // namespace
