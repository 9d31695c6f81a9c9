#pragma once

#include <QTest>

namespace net::test {

// Runs the event loop until `done` holds or `timeoutMs` pass; whether it held. Tests that then
// check what arrived need not look at the result.
template<typename Done> bool waitUntil(Done done, int timeoutMs = 5000)
{
    return QTest::qWaitFor(done, timeoutMs);
}

} // namespace net::test
