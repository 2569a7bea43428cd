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

Result<void, std::string> write_package(const std::filesystem::path& path,
                                        std::span<const std::uint8_t> package) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return failure(failed("could not write the installer", path));
    std::span<const std::uint8_t> left = package;
    while (!left.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file.get(), left.data(), chunk, &written, nullptr))
            return failure(failed("could not write the installer", path));
        left = left.subspan(written);
    }
    if (!FlushFileBuffers(file.get()) || !file.close())
        return failure(failed("could not write the installer", path));
    return {};
}

// The written file opened so that nobody may write to it, rename or delete it while the handle
// is open, and compared with the verified bytes: what is started is what was verified.
Result<UniqueHandle, std::string> hold_verified(const std::filesystem::path& path,
                                                std::span<const std::uint8_t> package) {
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid())
        return failure(failed("could not read the installer back from", path));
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
            return failure("the installer " + narrow(path.wstring()) +
                           " changed on disk before it could be started");
        at += got;
    }
    if (at != package.size())
        return failure("the installer " + narrow(path.wstring()) +
                       " changed on disk before it could be started");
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

// Earlier updates' installers: each one has ended long ago (it ran at an earlier exit). One
// still running keeps its file; that is left for the next time.
void clear_earlier(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        std::error_code ignored;
        std::filesystem::remove_all(it->path(), ignored);
    }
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
                       " for the installer: " + OsError{error.value()}.message());
    clear_earlier(config.staging_folder);
    const std::filesystem::path program =
        config.staging_folder / widen("corvanta-host-" + release.version + "-setup.exe");
    TRY(write_package(program, package));
    TRY_ASSIGN(UniqueHandle held, hold_verified(program, package));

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
    if (!ok)
        return failure(failed("could not start the installer", program));
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return {};
}

} // namespace corvanta
