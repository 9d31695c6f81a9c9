/*
 * Runs a fixed set of io_contexts, each on its own thread, from construction until stop() or
 * destruction.
 */
#pragma once

#include <asio.hpp>

#include <memory>
#include <thread>
#include <vector>

namespace bench {

// Worker threads of a load generator, one io_context each; clients are spread over them.
class Workers {
public:
    explicit Workers(size_t count)
    {
        for (size_t i = 0; i < count; ++i) {
            m_contexts.push_back(std::make_unique<asio::io_context>());
            // Without a guard, run() would return at once for lack of work.
            m_guards.emplace_back(asio::make_work_guard(*m_contexts.back()));
        }
        // Starts only once m_contexts is full, as each thread keeps a reference to its element.
        for (auto& io : m_contexts)
            m_threads.emplace_back([&io] { io->run(); });
    }
    ~Workers() { stop(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    size_t size() const { return m_contexts.size(); }
    // Wraps around: with 4 contexts, index 5 gives context 1. Needs a count above zero.
    asio::io_context& at(size_t i) { return *m_contexts[i % m_contexts.size()]; }
    void stop()
    {
        for (auto& io : m_contexts)
            io->stop();
        // A second call, as from the destructor, finds nothing left to join.
        for (auto& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }

private:
    // Declared before the guards, so destroyed after them.
    std::vector<std::unique_ptr<asio::io_context>> m_contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> m_guards;
    std::vector<std::thread> m_threads;
};

} // namespace bench
