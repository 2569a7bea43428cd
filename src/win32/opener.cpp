#include "shell/opener.hpp"

#include "core/fatal.hpp"
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <objbase.h>

#include <shellapi.h>
#include <system_error>
#include <thread>

namespace corvanta {

void open_with_system_handler(const std::string& uri) {
    try {
        std::thread([uri] {
            // The shell may hand the address to an extension that needs COM on its thread.
            const HRESULT com =
                CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
            ShellExecuteW(nullptr, L"open", widen(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
            if (SUCCEEDED(com))
                CoUninitialize();
        }).detach();
    } catch (const std::system_error&) {
        stop_host("failed to spawn thread");
    }
}

} // namespace corvanta
