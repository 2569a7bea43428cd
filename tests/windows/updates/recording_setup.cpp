// A stand-in for the update's installer: writes the arguments it was started with as one line
// to the file CORVANTA_TEST_INSTALLS names, then, given /WAITPID=n, waits (a minute at most)
// for that process to end and writes "ended" on a line of its own, as the real installer waits
// before it replaces the program's files.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <shellapi.h>
#include <string>

namespace {

void append(const std::wstring& file, const std::wstring& line) {
    std::string text(line.size() * 3 + 1, '\0');
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(),
                            static_cast<int>(text.size()), nullptr, nullptr);
    text.resize(static_cast<std::size_t>(size > 0 ? size : 0));
    text += '\n';
    if (FILE* out = _wfopen(file.c_str(), L"ab")) {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
    }
}

} // namespace

int main() {
    wchar_t file[MAX_PATH] = {};
    if (GetEnvironmentVariableW(L"CORVANTA_TEST_INSTALLS", file, MAX_PATH) == 0)
        return 2;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring line;
    DWORD wait_for = 0;
    for (int i = 1; arguments && i < count; ++i) {
        line += (i > 1 ? L" " : L"") + std::wstring(arguments[i]);
        if (std::wcsncmp(arguments[i], L"/WAITPID=", 9) == 0)
            wait_for = static_cast<DWORD>(std::wcstoul(arguments[i] + 9, nullptr, 10));
    }
    LocalFree(arguments);
    append(file, line);
    if (wait_for != 0) {
        // A process that has already ended cannot be opened: the system no longer knows its id.
        std::wstring how = L"ended";
        if (HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, wait_for)) {
            if (const DWORD waited = WaitForSingleObject(process, 60000); waited != WAIT_OBJECT_0)
                how = L"still running: " + std::to_wstring(waited);
            CloseHandle(process);
        } else if (const DWORD error = GetLastError(); error != ERROR_INVALID_PARAMETER) {
            how = L"could not open the process: " + std::to_wstring(error);
        }
        append(file, how);
    }
    return 0;
}
