#pragma once

#include "core/work_threads.hpp"

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <chrono>
#include <thread>
#include <vector>

namespace corvanta {

// The host's asynchronous runtime: an io_context run by a few threads for network steps,
// timers and background commands; a separate pool for short blocking work (files, credential
// store), so that a slow disk never holds up a printer's time limit; and a thread per piece of
// spooler work, which can block for seconds (a job watch) and must hold up neither.
class Runtime {
  public:
    // How long shutdown waits for spooler work still running: long enough for a job watch under
    // way to reach its verdict and take a stuck ticket out of the queue (rather than leave it to
    // print later, unannounced); bounded, so a spooler that never answers cannot keep a closed
    // till alive.
    static constexpr std::chrono::seconds kWorkThreadsGrace{9};

    explicit Runtime(unsigned io_threads = 2, unsigned blocking_threads = 4);
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    [[nodiscard]] asio::any_io_executor executor() { return m_io.get_executor(); }
    [[nodiscard]] asio::io_context& io() { return m_io; }
    [[nodiscard]] asio::thread_pool& blocking_pool() { return m_blocking; }
    [[nodiscard]] WorkThreads& work_threads() { return m_work_threads; }

    // Stops taking work and joins every thread, except spooler work still running after
    // `grace`: that is left to end on its own, cut off from the runtime. Work still queued on
    // the pool is dropped.
    void shutdown(std::chrono::steady_clock::duration grace = kWorkThreadsGrace);

  private:
    asio::io_context m_io;
    asio::executor_work_guard<asio::io_context::executor_type> m_guard;
    asio::thread_pool m_blocking;
    WorkThreads m_work_threads;
    std::vector<std::thread> m_threads;
    bool m_stopped = false;
};

} // namespace corvanta
