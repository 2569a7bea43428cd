/*
 * Opens, checks and creates files and folders with direct system calls. Reading takes two steps:
 * open_regular_file settles what a path is and hands out a descriptor, and read_regular_file works
 * on that descriptor alone, so renaming the path in between changes nothing. The creating
 * functions pass an owner-only mode in the creating call itself, so a new item never exists with
 * wider permissions.
 */
#include "platform/linux/private_files.hpp"

#include "platform/linux/fd_io.hpp"
#include "platform/linux/unique_fd.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta {

namespace {

// Reads errno, so it must come right after the call that failed.
RegularFileFailure unreadable() {
    return {RegularFileFailure::Kind::Unreadable, last_os_error()};
}

RegularFileFailure because(RegularFileFailure::Kind kind) {
    return {kind, {}};
}

} // namespace

Result<UniqueFd, RegularFileFailure> open_regular_file(const std::string& path) {
    using Kind = RegularFileFailure::Kind;
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0)
        return failure(unreadable());
    if (S_ISLNK(status.st_mode))
        return failure(because(Kind::SymbolicLink));
    if (!S_ISREG(status.st_mode))
        return failure(because(Kind::NotRegularFile));
    // The path may have changed since the lstat: O_NONBLOCK keeps a FIFO from stalling the open,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ELOOP)
            return failure(because(Kind::SymbolicLink));
        return failure(unreadable());
    }
    // The lstat judged the name; this judges the file actually open.
    if (::fstat(fd.get(), &status) != 0)
        return failure(unreadable());
    if (!S_ISREG(status.st_mode))
        return failure(because(Kind::NotRegularFile));
    return fd;
}

Result<std::string, RegularFileFailure> read_regular_file(const UniqueFd& file, std::size_t limit) {
    using Kind = RegularFileFailure::Kind;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0)
        return failure(unreadable());
    // Refuses early by the reported size. The loop counts again because the file can grow: with a
    // limit of 100, byte 100 is kept and byte 101 fails the read.
    if (static_cast<std::uint64_t>(status.st_size) > limit)
        return failure(because(Kind::TooLarge));
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(unreadable());
        }
        if (got == 0)
            return bytes;
        if (bytes.size() + static_cast<std::size_t>(got) > limit)
            return failure(because(Kind::TooLarge));
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

Result<void, OsError> make_folder_unless_present(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return failure(last_os_error());
    return {};
}

Result<bool, OsError> is_private_folder(const std::string& path) {
    UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!dir.valid() || ::fstat(dir.get(), &status) != 0)
        return failure(last_os_error());
    // 077 covers the group and other bits: 0700 leaves 0, while 0750 leaves 050 and answers false.
    return status.st_uid == ::geteuid() && (status.st_mode & 077) == 0;
}

Result<std::string, OsError> make_unique_folder(std::string_view prefix) {
    std::string folder = std::string(prefix) + "XXXXXX";
    // mkdtemp overwrites the six X characters in place, so `folder` holds the final name
    // afterwards.
    if (::mkdtemp(folder.data()) == nullptr)
        return failure(last_os_error());
    return folder;
}

Result<void, OsError> write_new_private_file(const std::string& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid())
        return failure(last_os_error());
    TRY(write_all(fd.get(), bytes));
    // Closed by hand because close can report a late write error; release() first keeps the
    // destructor from closing the same number again.
    if (::close(fd.release()) != 0)
        return failure(last_os_error());
    return {};
}

} // namespace corvanta
