#include "platform/files.hpp"

#include "platform/windows/handle.hpp"

#include <windows.h>

#include <atomic>

namespace corvanta {

namespace {

// Each write's number in its temporary name: unique within the process.
std::atomic<std::uint64_t> g_writes{0};
constexpr int kNameAttempts = 100;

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

Result<void, OsError> write_file_atomically(const std::filesystem::path& target,
                                            std::string_view bytes, FlushToDisk flush) {
    const std::filesystem::path directory = target.parent_path();
    if (auto created = create_folders(directory); !created)
        return created;

    // A leftover of a process that had the same id and died mid-write is never opened: the
    // next number is taken instead.
    std::filesystem::path temporary;
    HANDLE opened = INVALID_HANDLE_VALUE;
    for (int attempt = 1; opened == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = temporary_path_for(target, GetCurrentProcessId(),
                                       g_writes.fetch_add(1, std::memory_order_relaxed));
        opened = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
        if (opened == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
                attempt == kNameAttempts)
                return failure(OsError{static_cast<int>(error)});
        }
    }
    Result<void, OsError> written;
    {
        UniqueHandle file(opened);
        written = write_all(file.get(), bytes);
        if (written && flush == FlushToDisk::Yes && !FlushFileBuffers(file.get()))
            written = failure(last_os_error());
        if (written && !file.close())
            written = failure(last_os_error());
    }

    // WRITE_THROUGH: the call returns only once the rename is on disk, so an issued number
    // cannot come back after a power cut.
    DWORD move_flags = MOVEFILE_REPLACE_EXISTING;
    if (flush == FlushToDisk::Yes)
        move_flags |= MOVEFILE_WRITE_THROUGH;
    if (written && !MoveFileExW(temporary.c_str(), target.c_str(), move_flags))
        written = failure(last_os_error());
    if (!written)
        DeleteFileW(temporary.c_str());
    return written;
}

Result<std::optional<std::string>, OsError>
read_file_if_present(const std::filesystem::path& path) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
        const DWORD error = GetLastError();
        // A missing folder on the way means no file as much as a missing file does.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return std::optional<std::string>();
        return failure(OsError{static_cast<int>(error)});
    }
    std::string text;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr))
            return failure(last_os_error());
        if (got == 0)
            return std::optional<std::string>(std::move(text));
        text.append(buffer, got);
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

} // namespace corvanta
