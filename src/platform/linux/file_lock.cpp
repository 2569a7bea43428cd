#include "platform/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace corvanta {

// flock, not fcntl's record locks: those belong to the process, so two threads of one process
// would both "hold" them, and closing any descriptor of the file drops them.
Result<FileLock, OsError> FileLock::acquire(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return failure(last_os_error());
    FileLock lock(fd);
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return failure(last_os_error());
    }
    return lock;
}

void FileLock::release() noexcept {
    if (m_handle == kNone)
        return;
    // Closing the only descriptor of the open file releases the lock.
    ::close(static_cast<int>(m_handle));
    m_handle = kNone;
}

} // namespace corvanta
