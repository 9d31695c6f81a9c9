#pragma once

namespace rtmp {

// Which end of a connection a handshake or session plays. The client opens the TCP
// connection, sends C0/C1 and makes the connect call; the server answers.
enum class Role { Client, Server };

} // namespace rtmp
