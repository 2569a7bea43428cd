#include "platform/files.hpp"

#include "platform/linux/unique_fd.hpp"

#include "core/fd_io.hpp"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <utility>

namespace corvanta {

namespace {

// Each write's number in its temporary name: unique within the process.
std::atomic<std::uint64_t> g_writes{0};
constexpr int kNameAttempts = 100;

Result<void, OsError> sync_directory(const std::filesystem::path& directory) {
    UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return failure(last_os_error());
    if (::fsync(fd.get()) != 0)
        return failure(last_os_error());
    return {};
}

} // namespace

Result<void, OsError> create_folders(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error)
        return failure(OsError{error.value()});
    return {};
}

Result<void, OsError> write_file_atomically(const std::filesystem::path& target,
                                            std::string_view bytes, FlushToDisk flush) {
    const std::filesystem::path directory = target.parent_path();
    if (!directory.empty()) {
        if (auto created = create_folders(directory); !created)
            return created;
    }

    // A leftover of a process that had the same id and died mid-write is never opened: the
    // next number is taken instead.
    std::filesystem::path temporary;
    UniqueFd fd(-1);
    for (int attempt = 1; !fd.valid(); ++attempt) {
        temporary = temporary_path_for(target, static_cast<std::uint64_t>(::getpid()),
                                       g_writes.fetch_add(1, std::memory_order_relaxed));
        const int opened = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (opened < 0 && (errno != EEXIST || attempt == kNameAttempts))
            return failure(last_os_error());
        fd = UniqueFd(opened);
    }
    auto written = write_all(fd.get(), bytes);
    if (written && flush == FlushToDisk::Yes && ::fsync(fd.get()) != 0)
        written = failure(last_os_error());
    fd = UniqueFd(-1);
    if (written && ::rename(temporary.c_str(), target.c_str()) != 0)
        written = failure(last_os_error());
    if (!written) {
        ::unlink(temporary.c_str());
        return written;
    }

    // Without this the rename itself may not survive a power cut, and the old content (an
    // already issued number, say) would come back.
    if (flush == FlushToDisk::Yes)
        return sync_directory(directory.empty() ? std::filesystem::path(".") : directory);
    return {};
}

Result<std::optional<std::string>, OsError>
read_file_if_present(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        if (errno == ENOENT)
            return std::optional<std::string>();
        return failure(last_os_error());
    }
    auto text = read_all(fd.get());
    if (!text)
        return failure(text.error());
    return std::optional<std::string>(std::move(*text));
}

Result<CreateOutcome, OsError> create_new_file(const std::filesystem::path& path,
                                               std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        if (errno == EEXIST)
            return CreateOutcome::Exists;
        return failure(last_os_error());
    }
    // A file that could not be written in full, or whose last writes the system reports lost
    // only at close (a network folder, a full quota), is not left behind as if it were saved.
    auto written = write_all(fd.get(), bytes);
    if (written && ::close(fd.release()) != 0)
        written = failure(last_os_error());
    if (!written) {
        ::unlink(path.c_str());
        return failure(written.error());
    }
    return CreateOutcome::Created;
}

Result<void, OsError> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (!fd.valid())
        return failure(last_os_error());
    ssize_t written = ::write(fd.get(), bytes.data(), bytes.size());
    if (written < 0)
        return failure(last_os_error());
    return {};
}

} // namespace corvanta
