/*
 * Builds ready-made test peers in layers: a connected peer opens a socket to the live endpoint,
 * connects to the app "hls" and creates a stream, and the publisher and player helpers go on to
 * publish or play on that stream. Media sent through a peer is queued in its session and flushed
 * at once. A failed step is recorded as a non-fatal test failure, so the caller gets a peer back
 * even then.
 */
#pragma once

#include "server/support/TestClient.h"
#include "server/support/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace server::test {

// A connection to the live application with the stream it made, as a publisher or a player.
struct Peer {
    std::unique_ptr<TestClient> client = std::make_unique<TestClient>();
    uint32_t stream = 0;

    TestClient* operator->() { return client.get(); }

    void video(uint32_t timestamp, const rtmp::Bytes& payload)
    {
        client->session().sendVideo(stream, timestamp, payload);
        client->flush();
    }
    void audio(uint32_t timestamp, const rtmp::Bytes& payload)
    {
        client->session().sendAudio(stream, timestamp, payload);
        client->flush();
    }
    void metadata(const rtmp::AmfValue& record)
    {
        // The record travels as the second value, after the name "onMetaData" that players see.
        client->session().sendData(stream, "@setDataFrame", {rtmp::AmfValue::string("onMetaData"), record});
        client->flush();
    }
};

inline Peer connected(TestServer& server, int receiveBuffer = 0)
{
    Peer peer;
    EXPECT_TRUE(peer->open(server.live(), receiveBuffer));
    EXPECT_TRUE(peer->connect("hls"));
    peer.stream = peer->createStream();
    EXPECT_NE(peer.stream, 0u);
    return peer;
}

inline Peer publisher(TestServer& server, const std::string& name = "meeting")
{
    Peer peer = connected(server);
    EXPECT_TRUE(peer->publish(peer.stream, name));
    return peer;
}

inline Peer player(TestServer& server, const std::string& name = "meeting", int receiveBuffer = 0)
{
    Peer peer = connected(server, receiveBuffer);
    // Nothing waits for the answer here; the start events stay in the client until takeLines
    // collects them.
    peer->play(peer.stream, name);
    return peer;
}

// What a player gets first, as takeLines writes it.
inline const std::vector<std::string> PlayStart = {
    "begin", "status NetStream.Play.Reset", "status NetStream.Play.Start", "data |RtmpSampleAccess"};

inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

} // namespace server::test
