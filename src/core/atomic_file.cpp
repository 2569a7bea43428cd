/*
 * Replaces a file by writing a sibling temporary and renaming it over the target. The order
 * carries the guarantee: write, optionally sync the data, close, rename, then optionally sync the
 * directory. Any failing step returns its OS error at once and skips the rest.
 */
#include "core/atomic_file.hpp"

#include "core/fd_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace corvanta {

namespace {

// Sole owner of a descriptor, closing it on every return path. Copying is deleted because two
// owners would close the same number twice, perhaps after it had been reused.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] bool valid() const { return m_fd >= 0; }

  private:
    int m_fd;
};

Result<void, OsError> sync_directory(const std::filesystem::path& directory) {
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid())
        return failure(last_os_error());
    if (::fsync(fd.get()) != 0)
        return failure(last_os_error());
    return {};
}

} // namespace

std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    // Targets in one directory that differ only in extension share a temporary: "a.json" and
    // "a.txt" both give "a.json.tmp". Such writes must not overlap, nor may two writes to one
    // target.
    temporary.replace_extension("json.tmp");
    return temporary;
}

Result<void, OsError> write_file_atomically(const std::filesystem::path& target,
                                            std::string_view bytes, FlushToDisk flush) {
    const std::filesystem::path directory = target.parent_path();
    // A bare file name has an empty parent, meaning the current directory, so there is nothing to
    // create.
    if (!directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error)
            return failure(OsError{error.value()});
    }

    const std::filesystem::path temporary = temporary_path_for(target);
    {
        // The enclosing block closes the descriptor before the rename.
        FileDescriptor fd(
            ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        if (!fd.valid())
            return failure(last_os_error());
        if (auto written = write_all(fd.get(), bytes); !written)
            return written;
        // Synced before the rename; otherwise the new name could reach the disk ahead of its
        // content.
        if (flush == FlushToDisk::Yes && ::fsync(fd.get()) != 0)
            return failure(last_os_error());
    }

    // Both paths lie in one directory, so the rename replaces the target in a single step instead
    // of copying.
    if (::rename(temporary.c_str(), target.c_str()) != 0)
        return failure(last_os_error());

    // Without this the rename itself may not survive a power cut, and the old content (an
    // already issued number, say) would come back.
    if (flush == FlushToDisk::Yes)
        return sync_directory(directory.empty() ? std::filesystem::path(".") : directory);
    return {};
}

} // namespace corvanta
