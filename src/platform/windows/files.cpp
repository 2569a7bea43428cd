#include "platform/files.hpp"

#include "platform/windows/handle.hpp"

#include <windows.h>

#include <algorithm>
#include <mutex>

namespace corvanta {

namespace {

Result<void, OsError> write_all(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
            return failure(last_os_error());
        bytes.remove_prefix(written);
    }
    return {};
}

bool is_folder(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

class WindowsAtomicWriteCalls final : public AtomicWriteCalls {
  public:
    std::uint64_t process_id() override { return GetCurrentProcessId(); }

    Result<File, OsError> create_new(const std::filesystem::path& path) override {
        // CREATE_NEW alone goes through a dangling link planted at the name and creates the
        // file it points to: with OPEN_REPARSE_POINT any link there is an existing name, and
        // the next name is taken.
        HANDLE opened = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (opened == INVALID_HANDLE_VALUE)
            return failure(last_os_error());
        // A name the system takes for a device opens that device whatever CREATE_NEW says.
        if (GetFileType(opened) != FILE_TYPE_DISK) {
            CloseHandle(opened);
            return failure(OsError{ERROR_INVALID_NAME});
        }
        return reinterpret_cast<File>(opened);
    }
    bool name_taken(const OsError& error) override {
        return error.code == static_cast<int>(ERROR_FILE_EXISTS) ||
               error.code == static_cast<int>(ERROR_ALREADY_EXISTS);
    }

    Result<void, OsError> write(File file, std::string_view bytes) override {
        return write_all(handle(file), bytes);
    }
    Result<void, OsError> sync(File file) override {
        if (!FlushFileBuffers(handle(file)))
            return failure(last_os_error());
        return {};
    }
    Result<void, OsError> close(File file) override {
        if (!CloseHandle(handle(file)))
            return failure(last_os_error());
        return {};
    }
    // WRITE_THROUGH: the call returns only once the rename is on disk, so an issued number
    // cannot come back after a power cut.
    Result<void, OsError> rename(const std::filesystem::path& from, const std::filesystem::path& to,
                                 FlushToDisk flush) override {
        DWORD move_flags = MOVEFILE_REPLACE_EXISTING;
        if (flush == FlushToDisk::Yes)
            move_flags |= MOVEFILE_WRITE_THROUGH;
        if (!MoveFileExW(from.c_str(), to.c_str(), move_flags))
            return failure(last_os_error());
        return {};
    }
    // The write-through rename is already on disk: a folder has nothing more to flush here.
    Result<void, OsError> sync_folder(const std::filesystem::path&) override { return {}; }
    void remove(const std::filesystem::path& path) override { DeleteFileW(path.c_str()); }

  private:
    static HANDLE handle(File file) { return reinterpret_cast<HANDLE>(file); }
};

} // namespace

Result<void, OsError> create_folders(const std::filesystem::path& folder) {
    if (folder.empty() || is_folder(folder))
        return {};
    const std::filesystem::path parent = folder.parent_path();
    if (parent != folder) {
        if (auto made = create_folders(parent); !made)
            return made;
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_ALREADY_EXISTS && is_folder(folder))
            return {};
        return failure(OsError{static_cast<int>(error)});
    }
    return {};
}

AtomicWriteCalls& system_atomic_write_calls() {
    static WindowsAtomicWriteCalls calls;
    return calls;
}

namespace {

OwnedFileFault not_regular(const char* what) {
    return OwnedFileFault{OwnedFileFault::Kind::NotRegular, {}, what, 0};
}

OwnedFileFault system_fault(DWORD error) {
    return OwnedFileFault{OwnedFileFault::Kind::System, OsError{static_cast<int>(error)}, {}, 0};
}

} // namespace

Result<std::optional<std::string>, OwnedFileFault>
read_owned_file(const std::filesystem::path& path, std::uint64_t limit) {
    // OPEN_REPARSE_POINT: a link or junction at the name is opened itself, never followed, and
    // then refused below. Opening never waits: a pipe or device planted there is recognised by
    // its type before anything is read from it.
    UniqueHandle file(CreateFileW(
        path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        // A missing folder on the way means no file as much as a missing file does.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::optional<std::string>();
        return failure(system_fault(error));
    }
    switch (GetFileType(file.get())) {
    case FILE_TYPE_DISK:
        break;
    case FILE_TYPE_PIPE:
        return failure(not_regular("a named pipe"));
    case FILE_TYPE_CHAR:
        return failure(not_regular("a device"));
    default:
        return failure(not_regular("no regular file"));
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.get(), &information))
        return failure(system_fault(GetLastError()));
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return failure(not_regular("a link"));
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return failure(system_fault(ERROR_ACCESS_DENIED));
    const OwnedFileFault too_large{OwnedFileFault::Kind::TooLarge, {}, {}, limit};
    const std::uint64_t size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    if (size > limit)
        return failure(too_large);

    // The size said is no promise (a file still being written): the read itself stops one byte
    // past the limit.
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    char buffer[16384];
    for (;;) {
        const std::uint64_t room = limit + 1 - text.size();
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer,
                      static_cast<DWORD>(std::min<std::uint64_t>(room, sizeof buffer)), &got,
                      nullptr))
            return failure(system_fault(GetLastError()));
        if (got == 0)
            return std::optional<std::string>(std::move(text));
        text.append(buffer, got);
        if (text.size() > limit)
            return failure(too_large);
    }
}

Result<CreateOutcome, OsError> create_new_file(const std::filesystem::path& path,
                                               std::string_view bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
            return CreateOutcome::Exists;
        return failure(OsError{static_cast<int>(error)});
    }
    // A name the system takes for a device (NUL, CON, COM1, ...) opens that device whatever
    // CREATE_NEW says, and the bytes would go there: only a file on a disk counts as created.
    // Nothing is deleted, as there is no file. (Callers refuse such names before this.)
    if (GetFileType(file.get()) != FILE_TYPE_DISK)
        return failure(OsError{ERROR_INVALID_NAME});
    // A file that could not be written in full, or whose close failed, is not left behind as
    // if it were saved.
    auto written = write_all(file.get(), bytes);
    if (written && !file.close())
        written = failure(last_os_error());
    if (!written) {
        (void)file.close();
        DeleteFileW(path.c_str());
        return failure(written.error());
    }
    return CreateOutcome::Created;
}

Result<void, OsError> append_to_file(const std::filesystem::path& path, std::string_view bytes) {
    UniqueHandle file(CreateFileW(path.c_str(), FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return failure(last_os_error());
    return write_all(file.get(), bytes);
}

Result<void, OsError> append_to_bounded_log(const std::filesystem::path& log,
                                            std::string_view bytes, std::uint64_t rotate_above) {
    static std::mutex serialized;
    std::lock_guard lock(serialized);
    if (const auto folder = log.parent_path(); !folder.empty())
        (void)create_folders(folder);
    std::error_code ignored;
    if (auto size = std::filesystem::file_size(log, ignored); !ignored && size > rotate_above) {
        std::filesystem::path older = log;
        older += ".1";
        std::filesystem::rename(log, older, ignored);
    }
    return append_to_file(log, bytes);
}

} // namespace corvanta
