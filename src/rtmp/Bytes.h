#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace rtmp {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// An immutable buffer that several owners may hold at once: a media payload kept in a
// relay's cache, or one message encoded into chunks once and queued to many players.
using SharedBytes = std::shared_ptr<const Bytes>;

inline SharedBytes makeShared(Bytes bytes)
{
    return std::make_shared<const Bytes>(std::move(bytes));
}

} // namespace rtmp
