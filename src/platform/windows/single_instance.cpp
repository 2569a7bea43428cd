// One running instance per user session: a named mutex says whether one runs, and a
// message-only window of the running instance takes a later start's request by WM_COPYDATA.
#include "platform/single_instance.hpp"

#include "core/exception_text.hpp"
#include "core/log.hpp"
#include "platform/windows/handle.hpp"
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace corvanta {

namespace {

constexpr ULONG_PTR kRequestTag = 0x43564E54; // a request of this program's starts
constexpr auto kHandOverLimit = std::chrono::seconds(10);
constexpr auto kRetryPause = std::chrono::milliseconds(50);
constexpr const wchar_t* kWindowClass = L"CorvantaInstance";
// More than any command line the system allows.
constexpr std::size_t kMostRequestBytes = 256 * 1024;

// The request as it travels: the working folder, then each argument, each followed by a NUL.
std::wstring encode(const StartRequest& request) {
    std::wstring text = widen(request.cwd);
    text.push_back(L'\0');
    for (const std::string& argument : request.arguments) {
        text += widen(argument);
        text.push_back(L'\0');
    }
    return text;
}

std::optional<StartRequest> decode(const wchar_t* data, std::size_t length) {
    StartRequest request;
    std::size_t start = 0;
    bool first = true;
    for (std::size_t at = 0; at < length; ++at) {
        if (data[at] != L'\0')
            continue;
        std::string part = narrow(std::wstring_view(data + start, at - start));
        if (first)
            request.cwd = std::move(part);
        else
            request.arguments.push_back(std::move(part));
        first = false;
        start = at + 1;
    }
    if (first || start != length)
        return std::nullopt;
    return request;
}

class WindowsInstance final : public RunningInstance {
  public:
    WindowsInstance(std::wstring name, HANDLE mutex) : m_name(std::move(name)), m_mutex(mutex) {}
    ~WindowsInstance() override {
        if (m_window)
            DestroyWindow(m_window);
    }

    void serve(std::function<void(StartRequest)> handler) override {
        m_handler = std::move(handler);
        WNDCLASSW window_class{};
        window_class.lpfnWndProc = procedure;
        window_class.hInstance = GetModuleHandleW(nullptr);
        window_class.lpszClassName = kWindowClass;
        RegisterClassW(&window_class);
        m_window = CreateWindowExW(0, kWindowClass, m_name.c_str(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                   nullptr, window_class.hInstance, this);
        if (!m_window) {
            log_line("corvanta: later starts cannot reach this one (error " +
                     std::to_string(GetLastError()) + ")");
        }
    }

    void stop_serving() override {
        m_handler = nullptr;
        // Starts look for the window: without it they wait for the lock to be let go.
        if (m_window)
            DestroyWindow(std::exchange(m_window, nullptr));
    }

  private:
    // A later start's request: TRUE once it is queued for a later turn of the loop (the
    // sender waits for the answer). Nothing thrown may leave the window's procedure: a
    // request that cannot be taken is answered FALSE, and that start keeps trying.
    static LRESULT take_request(HWND window, const COPYDATASTRUCT& copied) noexcept {
        if (copied.dwData != kRequestTag || copied.cbData % sizeof(wchar_t) != 0 ||
            copied.cbData > kMostRequestBytes)
            return FALSE;
        try {
            auto request =
                decode(static_cast<const wchar_t*>(copied.lpData), copied.cbData / sizeof(wchar_t));
            if (!request)
                return FALSE;
            auto boxed = std::make_unique<StartRequest>(std::move(*request));
            if (!PostMessageW(window, WM_APP + 2, 0, reinterpret_cast<LPARAM>(boxed.get())))
                return FALSE;
            boxed.release();
            return TRUE;
        } catch (...) {
            return FALSE;
        }
    }

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<WindowsInstance*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (message == WM_COPYDATA && self)
            return take_request(window, *reinterpret_cast<const COPYDATASTRUCT*>(lparam));
        if (message == WM_APP + 2 && self) {
            std::unique_ptr<StartRequest> request(reinterpret_cast<StartRequest*>(lparam));
            try {
                if (self->m_handler)
                    self->m_handler(std::move(*request));
            } catch (...) {
                log_line("corvanta: a later start could not be handled: " +
                         current_exception_text());
            }
            return 0;
        }
        return DefWindowProcW(window, message, wparam, lparam);
    }

    std::wstring m_name;
    UniqueHandle m_mutex;
    HWND m_window = nullptr;
    std::function<void(StartRequest)> m_handler;
};

} // namespace

Result<InstanceClaim, InstanceError> claim_instance(const std::string& identifier,
                                                    const StartRequest& request) {
    const std::wstring name = widen(identifier);
    std::wstring text = encode(request);
    const bool too_long = text.size() * sizeof(wchar_t) > kMostRequestBytes;
    COPYDATASTRUCT copied{kRequestTag, static_cast<DWORD>(text.size() * sizeof(wchar_t)),
                          text.data()};
    // The running instance may still be starting: its window comes once it serves.
    const auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
    for (;;) {
        // Local\: the instance is the session's, as the user's desktop is. One that ended
        // while this start waited leaves its place to this one.
        HANDLE mutex = CreateMutexW(nullptr, FALSE, (L"Local\\" + name + L".instance").c_str());
        if (!mutex)
            return failure(InstanceError{false, "could not take the instance lock (error " +
                                                    std::to_string(GetLastError()) + ")"});
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return InstanceClaim{std::make_unique<WindowsInstance>(name, mutex)};
        CloseHandle(mutex);
        if (too_long)
            return failure(
                InstanceError{true, "the arguments are too long to hand to the running instance"});
        if (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, kWindowClass, name.c_str())) {
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // Its window may come to the front: this start is the user's doing.
            AllowSetForegroundWindow(owner);
            DWORD_PTR taken = FALSE;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (SendMessageTimeoutW(
                    window, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&copied), SMTO_ABORTIFHUNG,
                    static_cast<UINT>(std::max<long long>(left.count(), 1)), &taken) &&
                taken)
                return InstanceClaim{};
        }
        if (std::chrono::steady_clock::now() >= deadline)
            return failure(InstanceError{
                true, "the running instance did not take this start's request within 10 s"});
        std::this_thread::sleep_for(kRetryPause);
    }
}

} // namespace corvanta
