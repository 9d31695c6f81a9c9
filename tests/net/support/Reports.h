/*
 * Turns the signals of watched connections and streams into one shared list of text lines. Because
 * everything lands in the same list, a test can check the order between a connection and its
 * streams. Call watch() before the action under test, as earlier signals leave no line.
 */
#pragma once

#include "net/NetConnection.h"
#include "net/NetStream.h"

#include <QObject>

#include <string>
#include <vector>

namespace net::test {

// Records what a connection or stream reports, as one line each in arrival order: the status
// code, or "ioError", "securityError", "asyncError".
class Reports {
public:
    void watch(NetConnection& connection)
    {
        // The sender is also the context, so the link ends with the connection and not with this
        // object. The lambdas hold `this`, so the Reports must stay alive and in place while
        // anything watched can still emit.
        QObject::connect(&connection, &NetConnection::netStatus, &connection,
            [this](const NetStatus& status) { lines.push_back(status.code); });
        QObject::connect(
            &connection, &NetConnection::ioError, &connection, [this] { lines.emplace_back("ioError"); });
        QObject::connect(&connection, &NetConnection::securityError, &connection,
            [this] { lines.emplace_back("securityError"); });
        QObject::connect(&connection, &NetConnection::asyncError, &connection,
            [this] { lines.emplace_back("asyncError"); });
    }
    void watch(NetStream& stream)
    {
        // Stream lines carry no mark of their source: an "ioError" here reads the same as one from
        // a connection.
        QObject::connect(&stream, &NetStream::netStatus, &stream,
            [this](const NetStatus& status) { lines.push_back(status.code); });
        QObject::connect(&stream, &NetStream::ioError, &stream, [this] { lines.emplace_back("ioError"); });
        QObject::connect(
            &stream, &NetStream::asyncError, &stream, [this] { lines.emplace_back("asyncError"); });
    }
    bool has(const std::string& line) const
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    std::vector<std::string> lines;
};

} // namespace net::test
