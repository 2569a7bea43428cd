#pragma once

#include "core/os_error.hpp"
#include "core/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace corvanta {

// An exclusive lock on a lock file, held by at most one holder at a time across every process
// of the machine (two holders in one process exclude each other too). The system releases it
// when the holder goes, however its process ends, so a killed process never leaves it taken.
//
// The lock file is created when missing and never removed: a file removed while another process
// waits on it would let two processes each hold a lock on a file of the same name.
class FileLock {
  public:
    // Why the lock is not held: another holder kept it past the wait, or the system refused.
    // Or something other than a regular file stands at the lock's name (`not_regular` says
    // what): a named pipe there would hold the caller for good, a link lock another file.
    struct Failure {
        bool timed_out = false;
        OsError os;
        std::string not_regular;

        [[nodiscard]] std::string message() const {
            return not_regular.empty() ? os.message()
                                       : "the lock file is " + not_regular + ", not a regular file";
        }
    };

    // Waits until the lock on `path` is held, at most `limit`: a holder that is stopped or stuck
    // must not hold every caller (and the threads they run on) for good. The folder must exist.
    [[nodiscard]] static Result<FileLock, Failure> acquire(const std::filesystem::path& path,
                                                           std::chrono::milliseconds limit);

    FileLock(FileLock&& other) noexcept : m_handle(other.m_handle) { other.m_handle = kNone; }
    FileLock& operator=(FileLock&& other) noexcept {
        if (this != &other) {
            release();
            m_handle = other.m_handle;
            other.m_handle = kNone;
        }
        return *this;
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

  private:
    // The system's handle of the open lock file (a descriptor, or a kernel handle).
    static constexpr std::intptr_t kNone = -1;
    explicit FileLock(std::intptr_t handle) : m_handle(handle) {}
    void release() noexcept;

    std::intptr_t m_handle = kNone;
};

} // namespace corvanta
