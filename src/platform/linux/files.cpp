#include "platform/files.hpp"

#include "platform/linux/unique_fd.hpp"

#include "platform/linux/fd_io.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace corvanta {

namespace {

// Holds no state: a File is just the descriptor's number, so whoever gets one from create_new has
// to pass it to close.
class PosixAtomicWriteCalls final : public AtomicWriteCalls {
  public:
    std::uint64_t process_id() override { return static_cast<std::uint64_t>(::getpid()); }

    Result<File, OsError> create_new(const std::filesystem::path& path) override {
        // O_EXCL makes the call fail with EEXIST when the name exists, even as a dangling link;
        // name_taken recognises that error.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0)
            return failure(last_os_error());
        return File{fd};
    }
    bool name_taken(const OsError& error) override { return error.code == EEXIST; }

    Result<void, OsError> write(File file, std::string_view bytes) override {
        return write_all(descriptor(file), bytes);
    }
    Result<void, OsError> sync(File file) override {
        if (::fsync(descriptor(file)) != 0)
            return failure(last_os_error());
        return {};
    }
    Result<void, OsError> close(File file) override {
        // The descriptor is released whatever close answers; it is never closed twice.
        if (::close(descriptor(file)) != 0)
            return failure(last_os_error());
        return {};
    }
    // A rename is made durable by syncing its folder afterwards.
    Result<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                 FlushToDisk) override {
        if (::rename(from.c_str(), to.c_str()) != 0)
            return failure(last_os_error());
        return {};
    }
    Result<void, OsError> sync_folder(const std::filesystem::path& folder) override {
        // A folder can only be opened for reading, which is enough for fsync to store its entries,
        // a new name among them.
        UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid())
            return failure(last_os_error());
        if (::fsync(fd.get()) != 0)
            return failure(last_os_error());
        return {};
    }
    void remove(const std::filesystem::path& path) override { ::unlink(path.c_str()); }

  private:
    static int descriptor(File file) { return static_cast<int>(file); }
};

} // namespace

AtomicWriteCalls& system_atomic_write_calls() {
    // Built on the first call and shared by all callers from then on.
    static PosixAtomicWriteCalls calls;
    return calls;
}

Result<void, OsError> create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    // The error_code form reports instead of throwing, and a folder that already exists is no
    // error.
    std::filesystem::create_directories(folder, error);
    if (error)
        return failure(OsError{error.value()});
    return {};
}

namespace {

OwnedFileFault not_regular(const char* what) {
    return OwnedFileFault{OwnedFileFault::Kind::NotRegular, {}, what, 0};
}

} // namespace

Result<std::optional<std::string>, OwnedFileFault>
read_owned_file(const std::filesystem::path& path, std::uint64_t limit) {
    // O_NONBLOCK: a named pipe opens at once instead of waiting for a writer that never comes
    // (it changes nothing for a regular file). O_NOFOLLOW: a link at the name is refused, not
    // read through. O_NOCTTY: a terminal planted there never becomes the host's.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT)
            return std::optional<std::string>();
        // O_NOFOLLOW answers a link at the name with "too many levels of links": say what is
        // there instead.
        struct stat link {};
        if (error == ELOOP && ::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
            return failure(not_regular("a symbolic link"));
        return failure(OwnedFileFault{OwnedFileFault::Kind::System, OsError{error}, {}, 0});
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return failure(OwnedFileFault{OwnedFileFault::Kind::System, last_os_error(), {}, 0});
    // What is there decides, not what the name looked like before it was opened.
    if (S_ISDIR(status.st_mode))
        return failure(OwnedFileFault{OwnedFileFault::Kind::System, OsError{EISDIR}, {}, 0});
    if (S_ISFIFO(status.st_mode))
        return failure(not_regular("a named pipe"));
    if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
        return failure(not_regular("a device"));
    if (S_ISSOCK(status.st_mode))
        return failure(not_regular("a socket"));
    if (!S_ISREG(status.st_mode))
        return failure(not_regular("no regular file"));
    const OwnedFileFault too_large{OwnedFileFault::Kind::TooLarge, {}, {}, limit};
    if (static_cast<std::uint64_t>(status.st_size) > limit)
        return failure(too_large);

    // The size said is no promise (a file still being written, a file system that reports 0):
    // the read itself stops one byte past the limit.
    std::string text;
    text.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[16384];
    for (;;) {
        const std::uint64_t room = limit + 1 - text.size();
        const ssize_t got =
            ::read(fd.get(), buffer,
                   static_cast<std::size_t>(std::min<std::uint64_t>(room, sizeof buffer)));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return failure(OwnedFileFault{OwnedFileFault::Kind::System, last_os_error(), {}, 0});
        }
        if (got == 0)
            return std::optional<std::string>(std::move(text));
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > limit)
            return failure(too_large);
    }
}

Result<CreateOutcome, OsError> create_new_file(const std::filesystem::path& path,
                                               std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        // A taken name is an outcome the caller can act on, not a failure; the existing file is
        // left untouched.
        if (errno == EEXIST)
            return CreateOutcome::Exists;
        return failure(last_os_error());
    }
    // A file that could not be written in full, or whose last writes the system reports lost
    // only at close (a network folder, a full quota), is not left behind as if it were saved.
    auto written = write_all(fd.get(), bytes);
    // The close is made by hand because the destructor would drop its answer, and release() keeps
    // the destructor from closing the number again. After a failed write this is skipped and the
    // destructor closes.
    if (written && ::close(fd.release()) != 0)
        written = failure(last_os_error());
    // O_EXCL proved the name was new, so the unlink takes back this call's own file. The error is
    // already stored in written, where a failing unlink cannot change it.
    if (!written) {
        ::unlink(path.c_str());
        return failure(written.error());
    }
    return CreateOutcome::Created;
}

Result<void, OsError> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    // O_APPEND moves to the current end as part of the write itself, so bytes another writer added
    // since the open are not overwritten.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
        return failure(last_os_error());
    ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0)
        return failure(last_os_error());
    return {};
}

namespace {

// The log appended to last, kept open: a log written for every print job must not need a
// descriptor of its own each time, since a rush of prints is when descriptors run short. The
// descriptor serves while the name still leads to the file it has open; a log moved away or
// replaced (by its rotation, or by hand) is opened afresh.
struct KeptLog {
    std::filesystem::path path;
    UniqueFd fd;
    dev_t device = 0;
    ino_t inode = 0;
};

bool same_file(const KeptLog& kept, const struct stat& named) {
    return kept.fd.valid() && kept.device == named.st_dev && kept.inode == named.st_ino;
}

// The log is one of the host's own files: a link at its name is not written through, and a
// named pipe planted there (O_NONBLOCK: the open does not wait for a reader) or a device is
// refused, so a print job's last step can never hold the runtime's threads.
int open_log(const std::filesystem::path& log) {
    UniqueFd fd(::open(
        log.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY,
        0644));
    if (!fd.valid())
        return -1;
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return -1;
    if (!S_ISREG(opened.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    return fd.release();
}

} // namespace

Result<void, OsError> append_to_bounded_log(const std::filesystem::path& log,
                                            std::string_view bytes, std::uint64_t rotate_above) {
    static std::mutex serialized;
    static KeptLog kept;
    std::lock_guard lock(serialized);
    if (const auto folder = log.parent_path(); !folder.empty())
        (void)create_folders(folder);
    if (kept.path != log)
        kept = KeptLog{log, UniqueFd(), 0, 0};

    struct stat named {};
    // Only a file is moved aside or written to: anything else of that name fails the open.
    bool exists = ::lstat(log.c_str(), &named) == 0 && S_ISREG(named.st_mode);
    if (exists && static_cast<std::uint64_t>(named.st_size) > rotate_above) {
        std::filesystem::path older = log;
        older += ".1";
        if (::rename(log.c_str(), older.c_str()) == 0)
            exists = false;
    }
    if (!exists || !same_file(kept, named)) {
        UniqueFd fresh(open_log(log));
        // Out of descriptors: the one still held (on the log that was just moved away, say) is
        // what the new log needs, so it is given up for it.
        if (!fresh.valid() && (errno == EMFILE || errno == ENFILE) && kept.fd.valid()) {
            kept.fd = UniqueFd();
            fresh = UniqueFd(open_log(log));
        }
        if (!fresh.valid())
            return failure(last_os_error());
        struct stat opened {};
        if (::fstat(fresh.get(), &opened) != 0)
            return failure(last_os_error());
        kept.fd = std::move(fresh);
        kept.device = opened.st_dev;
        kept.inode = opened.st_ino;
    }
    // One write per line: lines of concurrent appends (of another process, too) never mix.
    if (::write(kept.fd.get(), bytes.data(), bytes.size()) < 0)
        return failure(last_os_error());
    return {};
}

} // namespace corvanta
