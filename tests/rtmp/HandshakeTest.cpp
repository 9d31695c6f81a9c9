#include "rtmp/Handshake.h"

#include "support/ByteFeeder.h"

#include <gtest/gtest.h>

using rtmp::Bytes;
using rtmp::DecodeStatus;
using rtmp::Handshake;
using rtmp::Role;

namespace {

// Runs a handshake between two objects in memory until neither has anything to say.
void exchange(Handshake& client, Handshake& server)
{
    for (int round = 0; round < 4; ++round) {
        size_t consumed = 0;
        const Bytes toServer = client.takeOutput();
        if (!toServer.empty())
            server.receive(toServer, consumed);
        const Bytes toClient = server.takeOutput();
        if (!toClient.empty())
            client.receive(toClient, consumed);
    }
}

// C0 and C1 of a client that speaks the plain form: version 0 in C1.
Bytes plainHello(uint8_t fill)
{
    Bytes hello(1 + Handshake::BlockSize, fill);
    hello[0] = 3;
    for (int i = 1; i <= 8; ++i)
        hello[i] = 0;
    return hello;
}

} // namespace

TEST(Handshake, DigestClientAndServerAgreeOnTheDigestForm)
{
    for (uint64_t seed = 1; seed <= 20; ++seed) { // different random blocks, different digest positions
        Handshake client(Role::Client, seed);
        Handshake server(Role::Server, seed * 7919);
        exchange(client, server);
        ASSERT_TRUE(client.isComplete()) << client.error();
        ASSERT_TRUE(server.isComplete()) << server.error();
        EXPECT_EQ(client.form(), Handshake::Form::Digest);
        EXPECT_EQ(server.form(), Handshake::Form::Digest);
    }
}

TEST(Handshake, ServerAnswersAPlainClientWithAnEcho)
{
    Handshake server(Role::Server, 5);
    const Bytes hello = plainHello(0x5A);
    size_t consumed = 0;
    EXPECT_EQ(server.receive(hello, consumed), DecodeStatus::InProgress);
    EXPECT_EQ(consumed, hello.size());
    EXPECT_EQ(server.form(), Handshake::Form::Plain);
    const Bytes answer = server.takeOutput();
    ASSERT_EQ(answer.size(), 1 + 2 * Handshake::BlockSize);
    EXPECT_EQ(answer[0], 3);
    // S2 echoes C1.
    EXPECT_TRUE(std::equal(hello.begin() + 1, hello.end(), answer.begin() + 1 + Handshake::BlockSize));

    // C2 (any bytes) ends it; what follows is the chunk stream.
    Bytes ack(Handshake::BlockSize + 3, 0x11);
    EXPECT_EQ(server.receive(ack, consumed), DecodeStatus::Done);
    EXPECT_EQ(consumed, Handshake::BlockSize);
    EXPECT_TRUE(server.isComplete());
}

TEST(Handshake, ServerTakesAnUnsignedC1WithAVersionAsPlain)
{
    Bytes hello = plainHello(0x33);
    hello[5] = 9; // a version, but no valid digest anywhere
    Handshake server(Role::Server, 5);
    size_t consumed = 0;
    server.receive(hello, consumed);
    EXPECT_EQ(server.form(), Handshake::Form::Plain);
}

TEST(Handshake, ClientFallsBackToPlainWithAPlainServer)
{
    Handshake client(Role::Client, 3);
    const Bytes c0c1 = client.takeOutput();
    ASSERT_EQ(c0c1.size(), 1 + Handshake::BlockSize);
    // A plain server: S1 with version 0, S2 echoing C1.
    Bytes answer = plainHello(0x77);
    answer.insert(answer.end(), c0c1.begin() + 1, c0c1.end());
    size_t consumed = 0;
    EXPECT_EQ(client.receive(answer, consumed), DecodeStatus::Done);
    EXPECT_EQ(client.form(), Handshake::Form::Plain);
    const Bytes c2 = client.takeOutput();
    EXPECT_TRUE(std::equal(c2.begin(), c2.end(), answer.begin() + 1)); // C2 echoes S1
}

TEST(Handshake, ClientRejectsABadlySignedS2)
{
    Handshake client(Role::Client, 3);
    Handshake server(Role::Server, 4);
    size_t consumed = 0;
    server.receive(client.takeOutput(), consumed);
    Bytes answer = server.takeOutput();
    answer.back() ^= 1; // the last byte of the S2 signature
    EXPECT_EQ(client.receive(answer, consumed), DecodeStatus::Error);
    EXPECT_NE(client.error().find("S2 signature"), std::string::npos);
}

TEST(Handshake, RejectsOtherVersions)
{
    for (uint8_t version : {0, 6, 8, 31}) {
        Handshake server(Role::Server, 1);
        Bytes hello = plainHello(0);
        hello[0] = version;
        size_t consumed = 0;
        EXPECT_EQ(server.receive(hello, consumed), DecodeStatus::Error) << int(version);
        EXPECT_NE(server.error().find("version"), std::string::npos);
    }
}

TEST(Handshake, CompletesWhereverTheInputIsCut)
{
    // A server's S0 S1 S2 and 2 bytes of chunk stream, fed to a client in every cut: the
    // client completes and leaves the 2 bytes over.
    Handshake client(Role::Client, 9);
    Handshake referenceServer(Role::Server, 10);
    Bytes toServer = client.takeOutput();
    size_t consumed = 0;
    referenceServer.receive(toServer, consumed);
    Bytes toClient = referenceServer.takeOutput();
    toClient.insert(toClient.end(), {0xAB, 0xCD});
    for (const auto& cut : testsupport::everyCut(toClient.size())) {
        Handshake c(Role::Client, 9);
        c.takeOutput();
        size_t leftover = 0;
        DecodeStatus last = DecodeStatus::InProgress;
        testsupport::feedPieces(toClient, cut, [&](rtmp::ByteView piece) {
            if (c.isComplete()) {
                leftover += piece.size();
                return;
            }
            size_t used = 0;
            last = c.receive(piece, used);
            leftover += piece.size() - used;
        });
        ASSERT_EQ(last, DecodeStatus::Done) << c.error();
        ASSERT_EQ(leftover, 2u);
    }
}
