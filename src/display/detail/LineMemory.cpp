#include "display/detail/LineMemory.h"

#include <array>
#include <cstdint>
#include <mutex>
#include <new>
#include <sanitizer/asan_interface.h>
#include <sys/mman.h>
#include <utility>

namespace display::detail {

namespace {

constexpr std::size_t Kilobyte = 1024;
constexpr std::size_t ChunkBytes = 2048 * Kilobyte; // a huge page
constexpr std::size_t HeaderBytes = 64;
// The sizes of a chunk's blocks, each about a quarter more than the one before: a block wastes at
// most a fifth of itself, and few chunks stand partly used at once.
constexpr std::array<std::size_t, 15> ClassBytes {2 * Kilobyte, 3 * Kilobyte, 4 * Kilobyte, 5 * Kilobyte,
    6 * Kilobyte, 8 * Kilobyte, 10 * Kilobyte, 12 * Kilobyte, 16 * Kilobyte, 20 * Kilobyte, 24 * Kilobyte,
    32 * Kilobyte, 40 * Kilobyte, 48 * Kilobyte, 64 * Kilobyte};

// At the start of each chunk; the chunk's blocks follow it.
struct Chunk {
    std::size_t sizeClass;
    int live = 0; // blocks handed out and not freed
    std::size_t bumped = 0; // bytes of blocks handed out from the start at least once
    void* freed = nullptr; // a list through the freed blocks
    Chunk* previous = nullptr; // in its class's list of chunks with room
    Chunk* next = nullptr;
    bool listed = false;

    std::byte* blocks() { return reinterpret_cast<std::byte*>(this) + HeaderBytes; }
    bool full() const { return !freed && bumped + ClassBytes[sizeClass] > ChunkBytes - HeaderBytes; }
};
static_assert(sizeof(Chunk) <= HeaderBytes);

class Store {
public:
    void* take(std::size_t sizeClass)
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        Chunk* chunk = m_withRoom[sizeClass];
        if (!chunk) {
            chunk = newChunk(sizeClass);
            list(chunk);
        }
        void* block = chunk->freed;
        if (block) {
            ASAN_UNPOISON_MEMORY_REGION(block, sizeof(void*));
            chunk->freed = *static_cast<void**>(block);
        } else {
            block = chunk->blocks() + chunk->bumped;
            chunk->bumped += ClassBytes[sizeClass];
        }
        ++chunk->live;
        if (chunk->full())
            unlist(chunk);
        return block;
    }

    // Under AddressSanitizer, reads past what a block was asked for are caught as on the heap.
    static void lend(void* block, std::size_t sizeClass, std::size_t bytes)
    {
        ASAN_POISON_MEMORY_REGION(block, ClassBytes[sizeClass]);
        ASAN_UNPOISON_MEMORY_REGION(block, bytes);
    }

    void give(void* block)
    {
        auto* chunk = reinterpret_cast<Chunk*>(reinterpret_cast<std::uintptr_t>(block) & ~(ChunkBytes - 1));
        const std::lock_guard<std::mutex> hold(m_lock);
        ASAN_POISON_MEMORY_REGION(block, ClassBytes[chunk->sizeClass]);
        ASAN_UNPOISON_MEMORY_REGION(block, sizeof(void*));
        *static_cast<void**>(block) = chunk->freed;
        chunk->freed = block;
        if (--chunk->live == 0) {
            if (chunk->listed)
                unlist(chunk);
            // The next mapping here starts unpoisoned.
            ASAN_UNPOISON_MEMORY_REGION(chunk, ChunkBytes);
            munmap(chunk, ChunkBytes);
        } else if (!chunk->listed) {
            list(chunk);
        }
    }

private:
    static Chunk* newChunk(std::size_t sizeClass)
    {
        // Twice the size, so that a chunk can start at a multiple of its size: a block finds its
        // chunk from its address, and a huge page needs the alignment.
        void* mapped =
            mmap(nullptr, 2 * ChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED)
            throw std::bad_alloc();
        const auto start = reinterpret_cast<std::uintptr_t>(mapped);
        const std::uintptr_t aligned = (start + ChunkBytes - 1) & ~(ChunkBytes - 1);
        if (aligned > start)
            munmap(mapped, aligned - start);
        if (start + 2 * ChunkBytes > aligned + ChunkBytes)
            munmap(
                reinterpret_cast<void*>(aligned + ChunkBytes), start + 2 * ChunkBytes - aligned - ChunkBytes);
        // Only a hint: where the system has no huge pages to give, the chunk lies on small ones.
        madvise(reinterpret_cast<void*>(aligned), ChunkBytes, MADV_HUGEPAGE);
        auto* chunk = new (reinterpret_cast<void*>(aligned)) Chunk {sizeClass};
        ASAN_POISON_MEMORY_REGION(chunk->blocks(), ChunkBytes - HeaderBytes);
        return chunk;
    }

    void list(Chunk* chunk)
    {
        chunk->previous = nullptr;
        chunk->next = m_withRoom[chunk->sizeClass];
        if (chunk->next)
            chunk->next->previous = chunk;
        m_withRoom[chunk->sizeClass] = chunk;
        chunk->listed = true;
    }

    void unlist(Chunk* chunk)
    {
        if (chunk->previous)
            chunk->previous->next = chunk->next;
        else
            m_withRoom[chunk->sizeClass] = chunk->next;
        if (chunk->next)
            chunk->next->previous = chunk->previous;
        chunk->listed = false;
    }

    std::mutex m_lock;
    std::array<Chunk*, ClassBytes.size()> m_withRoom {};
};

// Never destroyed: pictures may be freed by destructors that run after it would be.
Store& store()
{
    static Store* const instance = new Store;
    return *instance;
}

// The size class for a block, or ClassBytes.size() for one the heap gives.
std::size_t classOf(std::size_t bytes)
{
    std::size_t sizeClass = 0;
    while (sizeClass < ClassBytes.size() && ClassBytes[sizeClass] < bytes)
        ++sizeClass;
    return sizeClass;
}

} // namespace

LineBlock::LineBlock(std::size_t bytes)
    : m_bytes(bytes)
{
    if (bytes == 0)
        return;
    const std::size_t sizeClass = classOf(bytes);
    if (sizeClass == ClassBytes.size()) {
        m_data = static_cast<std::byte*>(::operator new(bytes));
        return;
    }
    m_data = static_cast<std::byte*>(store().take(sizeClass));
    Store::lend(m_data, sizeClass, bytes);
}

LineBlock::~LineBlock()
{
    if (!m_data)
        return;
    if (classOf(m_bytes) < ClassBytes.size())
        store().give(m_data);
    else
        ::operator delete(m_data);
}

LineBlock::LineBlock(LineBlock&& other) noexcept
    : m_data(std::exchange(other.m_data, nullptr))
    , m_bytes(std::exchange(other.m_bytes, 0))
{ }

LineBlock& LineBlock::operator=(LineBlock&& other) noexcept
{
    if (this == &other)
        return *this;
    const LineBlock gone(std::move(*this));
    m_data = std::exchange(other.m_data, nullptr);
    m_bytes = std::exchange(other.m_bytes, 0);
    return *this;
}

} // namespace display::detail
