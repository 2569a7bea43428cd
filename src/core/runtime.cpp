#include "core/runtime.hpp"

#include "core/exception_text.hpp"
#include "core/log.hpp"

#include <algorithm>

namespace corvanta {

Runtime::Runtime(unsigned io_threads, LaneSizes lanes)
    : m_guard(asio::make_work_guard(m_io)),
      m_counters(lanes.counters, lanes.most_waiting_counters, "counter operations"),
      m_secrets(lanes.secrets, lanes.most_waiting, "secret store calls"),
      m_exports(lanes.exports, lanes.most_waiting, "file exports"),
      m_updates(lanes.updates, lanes.most_waiting, "update transfers") {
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
    for (auto& thread : m_threads)
        thread.join();
    // Before the io_context goes: once closed, no lane's thread reaches a waiter of it. Every
    // lane is shut before any is waited for, and they share one wait.
    const auto now = std::chrono::steady_clock::now();
    const auto lanes_deadline = now + kLaneGrace;
    const auto spooler_deadline = now + std::max<std::chrono::steady_clock::duration>(grace, {});
    for (WorkThreads* lane : {&m_counters, &m_secrets, &m_exports, &m_updates, &m_work_threads})
        lane->close_until(now);
    for (WorkThreads* lane : {&m_counters, &m_secrets, &m_exports, &m_updates})
        lane->close_until(lanes_deadline);
    // Spooler work is cut off as the others are, but for work that keeps a hold (a ticket in
    // the queue under watch, or being taken out again): that one gets the spooler's grace.
    m_work_threads.close_until(std::min(lanes_deadline, spooler_deadline), spooler_deadline);
}

} // namespace corvanta
