#include "platform/file_lock.hpp"

#include <windows.h>

namespace corvanta {

Result<FileLock, OsError> FileLock::acquire(const std::filesystem::path& path) {
    // Other processes may open the file too: they must, to wait for the lock on it.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return failure(last_os_error());
    FileLock lock(reinterpret_cast<std::intptr_t>(file));
    OVERLAPPED whole{};
    // Without LOCKFILE_FAIL_IMMEDIATELY the call waits until the lock is granted.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole))
        return failure(last_os_error());
    return lock;
}

void FileLock::release() noexcept {
    if (m_handle == kNone)
        return;
    HANDLE file = reinterpret_cast<HANDLE>(m_handle);
    OVERLAPPED whole{};
    UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(file);
    m_handle = kNone;
}

} // namespace corvanta
