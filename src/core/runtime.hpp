#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <thread>
#include <vector>

namespace corvanta {

// The host's asynchronous runtime: an io_context run by a few threads for network steps,
// timers and background commands, and a separate pool for blocking work (files, spooler,
// credential store), so that a slow disk never holds up a printer's time limit.
class Runtime {
  public:
    explicit Runtime(unsigned io_threads = 2, unsigned blocking_threads = 4);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    [[nodiscard]] asio::any_io_executor executor() { return m_io.get_executor(); }
    [[nodiscard]] asio::io_context& io() { return m_io; }
    [[nodiscard]] asio::thread_pool& blocking_pool() { return m_blocking; }

    // Stops taking work and joins every thread. Work still queued is dropped.
    void shutdown();

  private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    asio::thread_pool m_blocking;
    std::vector<std::thread> m_threads;
    bool m_stopped = false;
};

} // namespace corvanta
