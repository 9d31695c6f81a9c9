#pragma once

#include <cstddef>

namespace display::detail {

// A block of memory for a line's picture, taken from chunks of huge pages where the system gives them.
// A frame of a chat storm reads thousands of pictures scattered over a hundred megabytes; on small
// pages, finding where each of those reads lies cost a quarter of the frame (measured with the chat
// storm benchmark). Blocks of like sizes share a chunk, and a chunk is given back to the system once
// its last block is freed, so that memory returns when the lines have gone. Blocks larger than the
// chunks' largest size come from the heap. Safe to use from any thread.
class LineBlock {
public:
    LineBlock() = default;
    explicit LineBlock(std::size_t bytes);
    ~LineBlock();
    LineBlock(LineBlock&& other) noexcept;
    LineBlock& operator=(LineBlock&& other) noexcept;
    LineBlock(const LineBlock&) = delete;
    LineBlock& operator=(const LineBlock&) = delete;

    std::byte* data() const { return m_data; }
    std::size_t size() const { return m_bytes; }

private:
    std::byte* m_data = nullptr;
    std::size_t m_bytes = 0;
};

} // namespace display::detail
