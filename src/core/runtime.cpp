#include "core/runtime.hpp"

#include "core/exception_text.hpp"
#include "core/log.hpp"

namespace corvanta {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : m_guard(asio::make_work_guard(m_io)), m_blocking(blocking_threads) {
    for (unsigned i = 0; i < io_threads; ++i)
        m_threads.emplace_back([this] {
            // A handler that throws must not take the till down with it: the exception is
            // reported and the thread goes back to serving the others.
            for (;;) {
                try {
                    m_io.run();
                    return;
                } catch (...) {
                    log_line("corvanta: a background task failed: " + current_exception_text());
                }
            }
        });
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown(std::chrono::steady_clock::duration grace) {
    if (m_stopped)
        return;
    m_stopped = true;
    m_guard.reset();
    m_io.stop();
    m_blocking.stop();
    for (auto& thread : m_threads)
        thread.join();
    // Before the io_context goes: once closed, no spooler thread reaches a waiter of it.
    m_work_threads.close(grace);
    m_blocking.join();
}

} // namespace corvanta
