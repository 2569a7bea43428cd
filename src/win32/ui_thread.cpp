// The UI thread of the Windows shell: the process's first thread, which runs the message loop.
// Work from other threads reaches it through a message-only window of its own: queued under a
// lock, announced by a posted message, run by the loop in the order it came.
#include "shell/ui_thread.hpp"

#include "core/exception_text.hpp"
#include "core/fatal.hpp"
#include "core/log.hpp"
#include "win32/ui_queue.hpp"

#include <windows.h>

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace corvanta {

namespace {

constexpr UINT kWorkMessage = WM_APP + 1;
constexpr UINT_PTR kDelayTimer = 1;

// Static objects are made on the first thread, before main runs.
const DWORD g_first_thread = GetCurrentThreadId();

using Clock = std::chrono::steady_clock;

struct Queue {
    std::mutex mutex;
    HWND window = nullptr;
    std::deque<std::function<void()>> now;
    std::multimap<Clock::time_point, std::function<void()>> later;
};

Queue& queue() {
    // Never destroyed: a runtime thread may still hand work over while the process exits.
    static auto* instance = new Queue;
    return *instance;
}

void run_guarded(std::function<void()>& work) {
    // An exception must not cross the loop's frames, where it would end the process.
    try {
        work();
    } catch (...) {
        log_line("corvanta: work on the UI thread failed: " + current_exception_text());
    }
}

// Runs what is due, then sets the timer for the next delayed work.
void run_due(HWND window) {
    Queue& q = queue();
    for (;;) {
        std::function<void()> work;
        {
            std::lock_guard lock(q.mutex);
            if (!q.now.empty()) {
                work = std::move(q.now.front());
                q.now.pop_front();
            } else if (!q.later.empty() && q.later.begin()->first <= Clock::now()) {
                work = std::move(q.later.begin()->second);
                q.later.erase(q.later.begin());
            } else {
                break;
            }
        }
        run_guarded(work);
    }
    std::lock_guard lock(q.mutex);
    if (q.later.empty()) {
        KillTimer(window, kDelayTimer);
        return;
    }
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(q.later.begin()->first - Clock::now());
    SetTimer(window, kDelayTimer, static_cast<UINT>(std::max<long long>(wait.count(), 1)), nullptr);
}

LRESULT CALLBACK queue_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kWorkMessage || (message == WM_TIMER && wparam == kDelayTimer)) {
        run_due(window);
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

void announce() {
    Queue& q = queue();
    HWND window = nullptr;
    {
        std::lock_guard lock(q.mutex);
        window = q.window;
    }
    if (window)
        PostMessageW(window, kWorkMessage, 0, 0);
}

} // namespace

namespace win32 {

void start_ui_queue() {
    assert_ui_thread();
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = queue_procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"CorvantaUiQueue";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                  nullptr, window_class.hInstance, nullptr);
    if (!window)
        stop_host("the UI thread's queue window could not be made (error " +
                  std::to_string(GetLastError()) + ")");
    {
        std::lock_guard lock(queue().mutex);
        queue().window = window;
    }
    // Work handed over before the loop existed runs on its first turns.
    PostMessageW(window, kWorkMessage, 0, 0);
}

void stop_ui_queue() {
    HWND window = nullptr;
    {
        std::lock_guard lock(queue().mutex);
        window = std::exchange(queue().window, nullptr);
        queue().now.clear();
        queue().later.clear();
    }
    if (window)
        DestroyWindow(window);
}

} // namespace win32

void run_on_ui_thread(std::function<void()> work) {
    {
        std::lock_guard lock(queue().mutex);
        queue().now.push_back(std::move(work));
    }
    announce();
}

void run_on_ui_thread_after(std::chrono::milliseconds delay, std::function<void()> work) {
    {
        std::lock_guard lock(queue().mutex);
        queue().later.emplace(Clock::now() + delay, std::move(work));
    }
    announce();
}

bool on_ui_thread() {
    return GetCurrentThreadId() == g_first_thread;
}

} // namespace corvanta
