#include "core/runtime.hpp"

namespace corvanta {

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : m_guard(asio::make_work_guard(m_io)), m_blocking(blocking_threads) {
    for (unsigned i = 0; i < io_threads; ++i)
        m_threads.emplace_back([this] { m_io.run(); });
}

Runtime::~Runtime() {
    shutdown();
}

void Runtime::shutdown() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_guard.reset();
    m_io.stop();
    m_blocking.stop();
    for (auto& thread : m_threads)
        thread.join();
    m_blocking.join();
}

} // namespace corvanta
