/*
 * Creates, replaces, reads and appends files through direct system calls, each failure carrying
 * the system's error code. PosixAtomicWriteCalls supplies the single steps of an atomic write
 * (create, write, sync, close, rename, sync the folder) and leaves their order to its caller. The
 * free functions do a whole job per call, holding the descriptor in a UniqueFd so that early
 * returns close it.
 */
#include "platform/files.hpp"

#include "platform/linux/unique_fd.hpp"

#include "platform/linux/fd_io.hpp"

#include <cerrno>
#include <fcntl.h>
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

Result<std::optional<std::string>, OsError>
read_file_if_present(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        // A missing file, or a missing folder on the way to it, is an empty optional; an existing
        // file of no bytes is an empty string.
        if (errno == ENOENT)
            return std::optional<std::string>();
        return failure(last_os_error());
    }
    TRY_ASSIGN(std::string text, read_all(fd.get()));
    return std::optional<std::string>(std::move(text));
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

} // namespace corvanta
