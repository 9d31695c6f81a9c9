#pragma once

#include <string>

namespace testsupport {

// A loopback address (127.x.y.z) of the running test's own, derived from the test binary's path and
// the test's suite and name, so that tests running in parallel each bind a server's fixed port (1937,
// 1987) without colliding, also with the same tests run at the same time from another build folder.
// The same test of the same binary always gets the same address; `variant` gives it further ones (a
// second server, an address where nobody listens). Free of Qt; a Qt test wraps it in QHostAddress.
// Call it inside a test.
std::string ownLoopbackAddress(int variant = 0);

} // namespace testsupport
