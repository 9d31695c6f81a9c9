#pragma once

// The Pause of ChildProcess and NginxRtmp for Qt tests: the client under test lives on the event
// loop, so a test that waits for a peer keeps it running. Header only; link Qt6::Test.

#include <QTest>

#include <chrono>

namespace testsupport {

inline void runEventLoop(std::chrono::milliseconds duration)
{
    QTest::qWait(static_cast<int>(duration.count()));
}

} // namespace testsupport
