#include "updater/installer_launch.hpp"

#include "core/os_error.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

namespace corvanta {

namespace {

// Versions are checked to be semantic versions before anything is downloaded; the file name
// takes no other character all the same.
bool fits_a_file_name(std::string_view version) {
    return !version.empty() && version.size() <= 64 &&
           std::all_of(version.begin(), version.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '.' || c == '-' || c == '+';
           });
}

// The system's error is taken first: forming the text may change it.
std::string failed(std::string_view what, const std::filesystem::path& path) {
    const OsError error = last_os_error();
    return std::string(what) + " " + narrow(path.wstring()) + ": " + error.message();
}

// The file's identity on its volume: what is started must be the very file that was written.
struct FileIdentity {
    ULONGLONG volume = 0;
    FILE_ID_128 id{};
    bool operator==(const FileIdentity& other) const {
        return volume == other.volume &&
               std::equal(std::begin(id.Identifier), std::end(id.Identifier),
                          std::begin(other.id.Identifier));
    }
};

Result<FileIdentity, std::string> identity_of(HANDLE file, const std::filesystem::path& path) {
    FILE_ID_INFO info{};
    if (!GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info))
        return failure(failed("could not identify", path));
    return FileIdentity{info.VolumeSerialNumber, info.FileId};
}

Result<void, std::string> refuse_links(HANDLE handle, const std::filesystem::path& path) {
    FILE_ATTRIBUTE_TAG_INFO info{};
    if (!GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &info, sizeof info))
        return failure(failed("could not read the attributes of", path));
    if (info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        return failure("the installer's place " + narrow(path.wstring()) +
                       " is a link to somewhere else");
    return {};
}

// The staging folder held open, so that it cannot be renamed, removed or replaced while the
// installer is written, checked and started; never a link to another folder.
Result<UniqueHandle, std::string> hold_folder(const std::filesystem::path& folder) {
    UniqueHandle held(CreateFileW(
        folder.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!held.valid())
        return failure(failed("could not open the folder", folder));
    TRY(refuse_links(held.get(), folder));
    return held;
}

Result<FileIdentity, std::string> write_package(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> package) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return failure(failed("could not write the installer", path));
    std::span<const std::uint8_t> left = package;
    while (!left.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), left.data(), chunk, &written, nullptr))
            return failure(failed("could not write the installer", path));
        if (written == 0)
            return failure("could not write the installer " + narrow(path.wstring()) +
                           ": the system took none of its bytes");
        left = left.subspan(written);
    }
    TRY_ASSIGN(const FileIdentity written, identity_of(file.get(), path));
    if (!FlushFileBuffers(file.get()) || !file.close())
        return failure(failed("could not write the installer", path));
    return written;
}

// The written file opened so that nobody may write to it, rename or delete it while the handle
// is open; it must be the file written (no link put in its place) and hold the verified bytes:
// what is started is what was verified.
Result<UniqueHandle, std::string> hold_verified(const std::filesystem::path& path,
                                                const FileIdentity& written,
                                                std::span<const std::uint8_t> package) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.valid())
        return failure(failed("could not read the installer back from", path));
    TRY(refuse_links(file.get(), path));
    TRY_ASSIGN(const FileIdentity found, identity_of(file.get(), path));
    const std::string changed =
        "the installer " + narrow(path.wstring()) + " changed on disk before it could be started";
    if (!(found == written))
        return failure(changed);
    std::vector<std::uint8_t> buffer(1u << 16);
    std::size_t at = 0;
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr))
            return failure(failed("could not read the installer back from", path));
        if (got == 0)
            break;
        if (at + got > package.size() ||
            !std::equal(buffer.begin(), buffer.begin() + got, package.begin() + at))
            return failure(changed);
        at += got;
    }
    if (at != package.size())
        return failure(changed);
    return file;
}

// A command-line argument quoted as the C runtime's parser and the installer read it.
std::wstring command_line_argument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring_view::npos)
        return std::wstring(argument);
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(backslashes * 2, L'\\');
    out.push_back(L'"');
    return out;
}

// Earlier updates' installers: each one has ended long ago (it ran at an earlier exit). Only
// files of that name go, one by one: nothing else in the folder, and never what a link there
// points to. One still running keeps its file; that is left for the next time.
void clear_earlier(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW((folder / L"corvanta-host-*-setup.exe").c_str(),
                                     FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do {
        const bool plain_file = (found.dwFileAttributes &
                                 (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
        if (plain_file)
            DeleteFileW((folder / found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace

Result<void, std::string> launch_installer(const UpdateCheckerConfig& config,
                                           const ReleaseInfo& release,
                                           std::span<const std::uint8_t> package) {
    if (config.staging_folder.empty())
        return failure(std::string("no folder is configured for the installer"));
    if (!fits_a_file_name(release.version))
        return failure("the update's version \"" + release.version + "\" cannot name a file");
    std::error_code error;
    std::filesystem::create_directories(config.staging_folder, error);
    if (error)
        return failure("could not make the folder " + narrow(config.staging_folder.wstring()) +
                       " for the installer: " + error.message());
    TRY_ASSIGN(const UniqueHandle folder_held, hold_folder(config.staging_folder));
    clear_earlier(config.staging_folder);
    const std::filesystem::path program =
        config.staging_folder / widen("corvanta-host-" + release.version + "-setup.exe");
    TRY_ASSIGN(const FileIdentity written, write_package(program, package));
    if (config.installer_written)
        config.installer_written(program);
    auto held = hold_verified(program, written, package);
    if (!held) {
        DeleteFileW(program.c_str());
        return failure(std::move(held.error()));
    }

    std::wstring command = command_line_argument(program.wstring());
    for (const std::string& argument : config.installer)
        command += L" " + command_line_argument(widen(argument));
    // The installer waits for this process to end before it replaces the program's files.
    command += L" /WAITPID=" + std::to_wstring(GetCurrentProcessId());

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    // Out of any job the host runs in, so that closing the job with the host does not end the
    // installer; where the job allows no breakaway, as a plain child.
    const std::wstring folder = config.staging_folder.wstring();
    BOOL ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                             CREATE_BREAKAWAY_FROM_JOB | CREATE_NEW_PROCESS_GROUP, nullptr,
                             folder.c_str(), &startup, &started);
    if (!ok && GetLastError() == ERROR_ACCESS_DENIED)
        ok = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE,
                            CREATE_NEW_PROCESS_GROUP, nullptr, folder.c_str(), &startup, &started);
    if (!ok) {
        std::string why = failed("could not start the installer", program);
        held->close();
        DeleteFileW(program.c_str());
        return failure(std::move(why));
    }
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
}

} // namespace corvanta
