#pragma once

#include <csignal>
#include <sys/resource.h>

namespace corvanta::testing {

// While it lives, files this process writes are cut at `bytes` (as a full quota would cut
// them): writes past it fail with "File too large" instead of raising SIGXFSZ.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        m_previous_signal = std::signal(SIGXFSZ, SIG_IGN);
        rlimit tiny = m_saved;
        tiny.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &tiny);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_previous_signal);
    }

  private:
    rlimit m_saved{};
    void (*m_previous_signal)(int) = nullptr;
};

} // namespace corvanta::testing
