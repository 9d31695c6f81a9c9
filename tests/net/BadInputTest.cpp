// A server that sends what no server may: the connection must close with an I/O error report,
// and nothing may crash (these run under AddressSanitizer).
#include "net/NetConnection.h"
#include "net/support/Reports.h"
#include "net/support/Wait.h"
#include "support/ScriptedRtmpServer.h"

#include <QTest>

#include <gtest/gtest.h>

namespace net {
namespace {

using test::Reports;
using testsupport::rawChunk;
using testsupport::ScriptedRtmpServer;

constexpr int Wait = 5000;

// An AMF0 command body "onStatus", 0, null, then objects nested `depth` deep.
QByteArray nestingBomb(int depth)
{
    QByteArray body;
    body.append('\x02');
    body.append('\0');
    body.append('\x08');
    body.append("onStatus");
    body.append('\0');
    body.append(8, '\0');
    body.append('\x05');
    for (int i = 0; i < depth; ++i) {
        body.append('\x03');
        body.append("\x00\x01", 2);
        body.append('a');
    }
    return body;
}

QByteArray setChunkSize(uint32_t size)
{
    QByteArray body;
    for (int shift = 24; shift >= 0; shift -= 8)
        body.append(static_cast<char>(size >> shift));
    return rawChunk(2, 4, 1, 0, body);
}

TEST(BadServerInput, ConnectedServerBreakingTheProtocolGivesAnIoErrorAndClosed)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool hangUp; // the server closes the connection after sending
    };
    // Command "x", transaction 0, then the XML document marker, which this client does not take.
    const QByteArray unknownMarker =
        QByteArray("\x02\x00\x01x", 4) + QByteArray(9, '\0') + QByteArray(1, '\x0f');
    // The first chunk of a message longer than the chunk size (4096, as the server announced).
    const QByteArray firstChunk = rawChunk(3, 5000, 20, 0, QByteArray(4096, 'x'));
    const Case cases[] = {
        {"message longer than the limit", rawChunk(3, 0xFFFFFF, 20, 0, QByteArray(100, 'x')), false},
        {"chunk size zero", setChunkSize(0), false},
        {"chunk size with the top bit set", setChunkSize(0x80000000u), false},
        {"AMF nesting bomb", rawChunk(3, 4000, 20, 0, nestingBomb(999)).left(4012), false},
        {"unknown AMF marker", rawChunk(3, unknownMarker.size(), 20, 0, unknownMarker), false},
        {"new header while a message is unfinished", firstChunk + rawChunk(3, 10, 20, 0, QByteArray(10, 'y')),
            false},
        {"compressed header on a fresh chunk stream", QByteArray("\xc9", 1) + QByteArray(20, 'z'), false},
        {"message cut off, then the server hangs up", firstChunk, true},
        {"chunk cut off, then the server hangs up", rawChunk(3, 300, 20, 0, QByteArray(40, 'x')), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRtmpServer server;
        NetConnection connection;
        Reports reports;
        reports.watch(connection);
        connection.connect(server.url());
        ASSERT_TRUE(test::waitUntil([&] { return connection.isConnected(); }, Wait));
        server.writeRaw(c.bytes);
        if (c.hangUp)
            server.closeClient();
        test::waitUntil([&] { return reports.lines.size() >= 3; }, Wait);
        QTest::qWait(20);
        EXPECT_EQ(reports.lines,
            (std::vector<std::string> {
                "NetConnection.Connect.Success", "ioError", "NetConnection.Connect.Closed"}));
        EXPECT_FALSE(connection.isConnected());
        test::waitUntil([&] { return server.clientGone(); }, Wait);
        EXPECT_TRUE(server.clientGone()) << "the client closes its side";
    }
}

TEST(BadServerInput, BrokenHandshakeGivesAnIoErrorAndFailed)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool hangUp;
    };
    const Case cases[] = {
        {"encrypted handshake version", QByteArray(1, '\x06') + QByteArray(3072, 'h'), false},
        {"handshake cut off", QByteArray(1, '\x03') + QByteArray(100, 'h'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRtmpServer server(ScriptedRtmpServer::Mode::Raw);
        NetConnection connection;
        Reports reports;
        reports.watch(connection);
        connection.connect(server.url());
        ASSERT_TRUE(test::waitUntil([&] { return server.hasClient(); }, Wait));
        server.writeRaw(c.bytes);
        if (c.hangUp)
            server.closeClient();
        test::waitUntil([&] { return reports.lines.size() >= 2; }, Wait);
        EXPECT_EQ(reports.lines, (std::vector<std::string> {"ioError", "NetConnection.Connect.Failed"}));
    }
}

TEST(BadServerInput, StreamOfGarbageNeverCrashes)
{
    // Pseudo-random bytes after a good handshake, many seeds: whatever the session makes of them,
    // the connection ends in a report or keeps going, and the process stays up.
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        ScriptedRtmpServer server;
        NetConnection connection;
        connection.connect(server.url());
        ASSERT_TRUE(test::waitUntil([&] { return connection.isConnected(); }, Wait));
        QByteArray bytes;
        uint32_t x = seed;
        for (int i = 0; i < 3000; ++i) {
            x = x * 1664525u + 1013904223u;
            bytes.append(static_cast<char>(x >> 24));
        }
        server.writeRaw(bytes);
        QTest::qWait(5);
    }
}

} // namespace
} // namespace net
