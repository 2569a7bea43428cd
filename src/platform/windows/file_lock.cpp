#include "platform/file_lock.hpp"

#include <windows.h>

namespace corvanta {

Result<FileLock, FileLock::Failure> FileLock::acquire(const std::filesystem::path& path,
                                                      std::chrono::milliseconds limit) {
    // Other processes may open the file too: they must, to wait for the lock on it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failure(Failure{false, last_os_error(), {}});
    FileLock lock(reinterpret_cast<std::intptr_t>(file));
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        OVERLAPPED whole{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole))
            return lock;
        if (GetLastError() != ERROR_LOCK_VIOLATION)
            return failure(Failure{false, last_os_error(), {}});
        if (std::chrono::steady_clock::now() >= deadline)
            return failure(Failure{true, OsError{ERROR_LOCK_VIOLATION}, {}});
        Sleep(5);
    }
}

void FileLock::release() noexcept {
    // Makes a second release do nothing.
    if (m_handle == kNone)
        return;
    HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED whole{};
    // The range must be exactly the one that was locked.
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
    m_handle = kNone;
}

} // namespace corvanta
