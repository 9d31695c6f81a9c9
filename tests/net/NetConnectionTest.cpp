/*
 * Drives a client connection against a scripted RTMP server owned by the same test, then compares
 * what the listeners heard with what the server received. Reports collects the signals as text
 * lines, so one vector comparison checks content, order and the absence of extras. Results arrive
 * through the event loop: a test calls connect(), spins in waitUntil or waitFor, and only then
 * reads the lines or the recorded requests. What a test sends through the server's session from
 * its own body goes out with flush().
 */
#include "net/NetConnection.h"

#include "net/support/Reports.h"
#include "net/support/Wait.h"
#include "support/ScriptedRtmpServer.h"

#include <QTcpSocket>
#include <QTest>

#include <gtest/gtest.h>

namespace net {
namespace {

using rtmp::AmfValue;
using test::Reports;
using testsupport::ScriptedRtmpServer;

// An upper limit rather than a delay: waitUntil returns as soon as its condition holds, so only a
// failing test spends all of it.
constexpr int Wait = 5000;

// A server with a client that has already heard the outcome of connect(). The server is declared
// first and so is destroyed last, after the connection that talks to it.
struct Connected {
    ScriptedRtmpServer server;
    NetConnection connection;
    Reports reports;

    // Nothing is asserted here. After a failed or timed out connect the object still exists, and
    // the test has to notice by looking at the report lines.
    explicit Connected(const QString& app = QStringLiteral("zendra/"), std::vector<AmfValue> arguments = {})
    {
        // Watching starts before connect(), so the first report cannot be missed.
        reports.watch(connection);
        connection.connect(server.url(app), std::move(arguments));
        test::waitUntil([&] { return !reports.lines.empty(); }, Wait);
    }
};

TEST(NetConnection, ConnectsWithItsArgumentsOnANoDelaySocket)
{
    Connected c(QStringLiteral("zendra/"),
        {AmfValue::string("User-123456"), AmfValue::string("meeting"), AmfValue::string("2")});
    ASSERT_EQ(c.reports.lines, std::vector<std::string> {"NetConnection.Connect.Success"});
    EXPECT_TRUE(c.connection.isConnected());

    // A null pointer means no such request was recorded, hence the assertion before it is used.
    const rtmp::ConnectRequest* request = c.server.first<rtmp::ConnectRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->app(), "zendra");
    // The full address keeps the trailing slash it was given, while the application name above
    // loses it: "zendra/" becomes "zendra".
    EXPECT_EQ(request->tcUrl(), c.server.url(QStringLiteral("zendra/")).toStdString());
    EXPECT_EQ(request->arguments,
        (std::vector<AmfValue> {
            AmfValue::string("User-123456"), AmfValue::string("meeting"), AmfValue::string("2")}));

    // The socket is not exposed by the connection, but it is a QObject somewhere below it, and
    // findChild searches the tree recursively.
    auto* socket = c.connection.findChild<QTcpSocket*>();
    ASSERT_NE(socket, nullptr);
    // A value of 1 means small writes leave at once instead of being held back to be merged with
    // later ones.
    EXPECT_EQ(socket->socketOption(QAbstractSocket::LowDelayOption).toInt(), 1);
}

TEST(NetConnection, ReportsEachWayAConnectionEnds)
{
    // One way for a connection to end, with the complete list of reports it must produce.
    struct Case {
        const char* name;
        // A function, because the address depends on the server, and each case creates its own
        // only inside the loop.
        std::function<QString(ScriptedRtmpServer&)> url;
        ScriptedRtmpServer::ConnectAnswer answer;
        // The close is triggered by the arrival of the connect request, so with the answer None it
        // happens without any success.
        bool serverClosesAfterSuccess;
        std::vector<std::string> expected;
    };
    const auto serverUrl = [](ScriptedRtmpServer& server) { return server.url(); };
    // Closed follows only where the server answered: a rejection gives Rejected then Closed, an
    // accepted connection Success then Closed. Where no answer came, whether from a hang-up, a
    // refused port or a bad address, Failed stands alone. An rtmps address ends in a securityError
    // and no status at all.
    const Case cases[] = {
        {"rejected", serverUrl, ScriptedRtmpServer::ConnectAnswer::Reject, false,
            {"NetConnection.Connect.Rejected", "NetConnection.Connect.Closed"}},
        {"closed by the server", serverUrl, ScriptedRtmpServer::ConnectAnswer::Accept, true,
            {"NetConnection.Connect.Success", "NetConnection.Connect.Closed"}},
        {"server hangs up before answering connect", serverUrl, ScriptedRtmpServer::ConnectAnswer::None, true,
            {"NetConnection.Connect.Failed"}},
        {"nobody listens", [](ScriptedRtmpServer&) { return QStringLiteral("rtmp://127.0.0.1:1/live"); },
            ScriptedRtmpServer::ConnectAnswer::Accept, false, {"NetConnection.Connect.Failed"}},
        {"malformed address", [](ScriptedRtmpServer&) { return QStringLiteral("rtmp://:99999/live"); },
            ScriptedRtmpServer::ConnectAnswer::Accept, false, {"NetConnection.Connect.Failed"}},
        {"encryption asked",
            [](ScriptedRtmpServer& server) { return server.url().replace("rtmp:", "rtmps:"); },
            ScriptedRtmpServer::ConnectAnswer::Accept, false, {"securityError"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRtmpServer server;
        server.connectAnswer = c.answer;
        if (c.serverClosesAfterSuccess) {
            server.onEvent = [&server](rtmp::SessionEvent& event) {
                if (std::holds_alternative<rtmp::ConnectRequest>(event))
                    server.closeClient();
            };
        }
        NetConnection connection;
        Reports reports;
        reports.watch(connection);
        connection.connect(c.url(server));
        // This holds even for the malformed address, which could be refused on the spot, so a
        // caller may attach its listeners after connect() returns.
        EXPECT_TRUE(reports.lines.empty()) << "nothing is reported from inside connect()";
        // Waiting for the expected number of lines only ends the wait early. The pause after it
        // gives a surplus report time to show up and break the exact comparison.
        test::waitUntil([&] { return reports.lines.size() >= c.expected.size(); }, Wait);
        QTest::qWait(50); // nothing more follows
        EXPECT_EQ(reports.lines, c.expected);
        EXPECT_FALSE(connection.isConnected());
    }
}

TEST(NetConnection, SecurityErrorSendsNothing)
{
    ScriptedRtmpServer server;
    NetConnection connection;
    connection.connect(server.url().replace("rtmp:", "rtmpe:"));
    // There is no event to wait for when nothing should happen, so a fixed time passes before the
    // server is asked whether anyone came.
    QTest::qWait(100);
    EXPECT_FALSE(server.hasClient());
}

TEST(NetConnection, RemoteCallsWithAndWithoutAReply)
{
    ScriptedRtmpServer server;
    server.onEvent = [&server](rtmp::SessionEvent& event) {
        auto* call = std::get_if<rtmp::CallRequest>(&event);
        // Transaction 0 marks a call whose sender wants no reply, which is how sendMessage arrives
        // here, so it is left unanswered.
        if (!call || call->transactionId == 0)
            return;
        if (call->name == "getParticipants")
            server.session().replyResult(call->transactionId,
                {AmfValue::strictArray({AmfValue::object({{"userName", AmfValue::string("a")}})})});
        else
            server.session().replyError(
                call->transactionId, {rtmp::makeStatusInfo("error", "NetConnection.Call.Failed", "no")});
    };
    NetConnection connection;
    connection.connect(server.url());
    // Calls made while connecting wait for Success and keep their order.
    connection.call("sendMessage",
        {AmfValue::string("meeting"), AmfValue::string("User-1"),
            AmfValue::object({{"a", AmfValue::string("down")}})});
    AmfValue result;
    std::string errorCode;
    // The first function of a Responder takes the result, the second the error information. Either
    // may be left empty, as this call and the next one show.
    connection.call("getParticipants", {AmfValue::string("meeting")},
        Responder {[&](const AmfValue& value) { result = value; }, {}});
    connection.call(
        "broken", {}, Responder {{}, [&](const AmfValue& info) { errorCode = info.stringAt("code"); }});

    // The third request is "broken". Its error is the last reply sent, so once errorCode is set
    // the earlier result for getParticipants has been delivered too.
    ASSERT_NE(server.waitFor<rtmp::CallRequest>(3), nullptr);
    test::waitUntil([&] { return !errorCode.empty(); }, Wait);
    const auto calls = server.all<rtmp::CallRequest>();
    EXPECT_EQ(calls[0]->name, "sendMessage");
    EXPECT_EQ(calls[0]->transactionId, 0) << "no reply is asked for";
    EXPECT_EQ(calls[0]->arguments.at(2).stringAt("a"), "down");
    EXPECT_EQ(calls[1]->name, "getParticipants");
    EXPECT_NE(calls[1]->transactionId, 0);
    ASSERT_TRUE(result.isStrictArray());
    EXPECT_EQ(result.elements().at(0).stringAt("userName"), "a");
    EXPECT_EQ(errorCode, "NetConnection.Call.Failed");
}

TEST(NetConnection, ServerCallsTheClientObjectByName)
{
    Connected c;
    std::vector<AmfValue> received;
    int bwDone = 0;
    c.connection.client().setMethod("onMessage", [&](const std::vector<AmfValue>& args) { received = args; });
    c.connection.client().setMethod("onBWDone", [&](const std::vector<AmfValue>&) { ++bwDone; });

    auto& session = c.server.session();
    session.call(
        "onMessage", {AmfValue::string("User-2"), AmfValue::object({{"a", AmfValue::string("move")}})});
    session.call("onBWDone", {});
    // Of the four calls only this one and the next ask for a reply, which is why two replies are
    // awaited below while onBWDone is counted twice.
    session.call("onBWDone", {AmfValue::number(8192)}, rtmp::Session::Reply::Expected);
    session.call("noSuchMethod", {}, rtmp::Session::Reply::Expected);
    c.server.flush();

    ASSERT_NE(c.server.waitFor<rtmp::CallReply>(2), nullptr);
    EXPECT_EQ(received.size(), 2u);
    EXPECT_EQ(received.at(0).asString(), "User-2");
    EXPECT_EQ(bwDone, 2);
    const auto replies = c.server.all<rtmp::CallReply>();
    EXPECT_FALSE(replies[0]->isError);
    EXPECT_TRUE(replies[1]->isError);
    // An unknown method is answered with an error to the server and also reported locally as
    // asyncError; the connection stays up.
    EXPECT_EQ(replies[1]->arguments.at(0).stringAt("code"), "NetConnection.Call.Failed");
    EXPECT_EQ(c.reports.lines, (std::vector<std::string> {"NetConnection.Connect.Success", "asyncError"}));
}

TEST(NetConnection, ListenersMayCloseOrDestroyItFromInsideAReport)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroy" : "close");
        ScriptedRtmpServer server;
        // A bare pointer, since in the destroy case the callback deletes the object while it is
        // still delivering a call.
        auto* connection = new NetConnection;
        QPointer<NetConnection> alive(connection);
        int calls = 0;
        connection->client().setMethod("onMessage", [&](const std::vector<AmfValue>&) {
            ++calls;
            if (destroy)
                delete connection;
            else
                connection->close();
        });
        connection->connect(server.url());
        ASSERT_NE(server.waitFor<rtmp::ConnectRequest>(), nullptr);
        // Two calls in one read: the second must not reach a closed or destroyed connection.
        server.session().call("onMessage", {});
        server.session().call("onMessage", {});
        server.flush();
        test::waitUntil([&] { return server.clientGone(); }, Wait);
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(server.clientGone());
        // The QPointer turns null only if the object was destroyed. After a plain close it still
        // points to the connection, which is deleted below; deleting null does nothing.
        EXPECT_EQ(alive.isNull(), destroy);
        delete alive.data();
    }
}

TEST(NetConnection, CloseEndsTheConnectionSilently)
{
    Connected c;
    c.connection.close();
    test::waitUntil([&] { return c.server.clientGone(); }, Wait);
    EXPECT_TRUE(c.server.clientGone());
    // Unlike a close by the server, a local close() adds no Closed line.
    EXPECT_EQ(c.reports.lines, std::vector<std::string> {"NetConnection.Connect.Success"});
    EXPECT_FALSE(c.connection.isConnected());
    // A closed connection can connect again.
    c.connection.connect(c.server.url());
    // The second line must be the new Success, so this also shows that the old connection left no
    // late report behind.
    test::waitUntil([&] { return c.reports.lines.size() == 2; }, Wait);
    EXPECT_EQ(c.reports.lines.back(), "NetConnection.Connect.Success");
}

} // namespace
} // namespace net
