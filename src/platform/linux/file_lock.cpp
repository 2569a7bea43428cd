#include "platform/file_lock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace corvanta {

// flock, not fcntl's record locks: those belong to the process, so two threads of one process
// would both "hold" them, and closing any descriptor of the file drops them. flock needs no
// write access, so a lock file the user cannot write (left by another account) still serves.
Result<FileLock, FileLock::Failure> FileLock::acquire(const std::filesystem::path& path,
                                                      std::chrono::milliseconds limit) {
    // O_NONBLOCK: a named pipe planted at the name opens at once (and is refused below) instead
    // of holding the counters' thread for a writer that never comes.
    const int fd = ::open(
        path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if (error == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return failure(Failure{false, OsError{error}, "a symbolic link"});
        return failure(Failure{false, OsError{error}, {}});
    }
    FileLock lock(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return failure(Failure{false, last_os_error(), {}});
    if (!S_ISREG(status.st_mode))
        return failure(Failure{false, OsError{},
                               S_ISFIFO(status.st_mode)  ? "a named pipe"
                               : S_ISDIR(status.st_mode) ? "a folder"
                                                         : "no regular file"});
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK)
            return failure(Failure{false, last_os_error(), {}});
        if (std::chrono::steady_clock::now() >= deadline)
            return failure(Failure{true, OsError{EWOULDBLOCK}, {}});
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
