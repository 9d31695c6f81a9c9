#pragma once

namespace rtmp {

// The result of every incremental decoder of the protocol core.
//  Done:       a whole unit (value, message, handshake) was decoded.
//  InProgress: the input ran out first; feed more bytes and call again.
//  Error:      the input breaks the protocol or a limit; the decoder's error() says why
//              and the decoder takes no further input.
enum class DecodeStatus { Done, InProgress, Error };

} // namespace rtmp
