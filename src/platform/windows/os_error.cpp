#include "core/os_error.hpp"

#include "platform/windows/wide.hpp"

#include <windows.h>

namespace corvanta {

std::string OsError::message() const {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::wstring text;
    if (length > 0 && buffer)
        text.assign(buffer, length);
    if (buffer)
        LocalFree(buffer);
    // The system's texts end with a line break (and sometimes a full stop and a space).
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty())
        text = L"Unknown error";
    return narrow(text) + " (os error " + std::to_string(code) + ")";
}

OsError last_os_error() {
    return OsError{static_cast<int>(GetLastError())};
}

} // namespace corvanta
