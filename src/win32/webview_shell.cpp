// The Windows shell: a Win32 main window with a WebView2 webview, on the same host core as the
// GTK shell. The engine is reached through WebView2Loader.dll beside the program.
#include "win32/webview_shell.hpp"

#include "commands/bridge_texts.hpp"
#include "commands/host_commands.hpp"
#include "config/acl.hpp"
#include "core/exception_text.hpp"
#include "core/fatal.hpp"
#include "core/json.hpp"
#include "core/log.hpp"
#include "core/os_error.hpp"
#include "core/url.hpp"
#include "core/wipe.hpp"
#include "host/context_thread.hpp"
#include "host/host_core.hpp"
#include "host/host_services.hpp"
#include "host/navigation_reports.hpp"
#include "host/scheme_content.hpp"
#include "offline/offline_page.hpp"
#include "offline/web_process_recovery.hpp"
#include "platform/single_instance.hpp"
#include "platform/window.hpp"
#include "platform/windows/credential_store.hpp"
#include "platform/windows/known_folder_paths.hpp"
#include "platform/windows/wide.hpp"
#include "platform/windows/winspool_spooler.hpp"
#include "shell/bridge.hpp"
#include "shell/opener.hpp"
#include "shell/ui_thread.hpp"
#include "theme/theme.hpp"
#include "updater/install_mode.hpp"
#include "updater/update_checker.hpp"
#include "win32/com.hpp"
#include "win32/ui_queue.hpp"

#include <windows.h>

#include <WebView2.h>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <string>
#include <type_traits>
#include <vector>

namespace corvanta::win32 {

class WebviewShell;

namespace {

constexpr const wchar_t* kMainWindowClass = L"CorvantaMainWindow";
// How long a navigation that ended as aborted waits to be told it became a download.
constexpr std::chrono::milliseconds kDownloadWait{500};

// The page API in every document: calls go to the host as one text through the engine's own
// message channel, whose sender the engine reports to the host (the caller's origin comes from
// there, never from the page). An answer comes back as a message carrying the call's id.
//
// A call is the lines: its id, the payload's kind, the command's name, then the argument text.
//
// In the top document it also keeps the destinations of the document's own navigations, for
// the host to ask about (see kOwnNavigationQuery). The engine raises the Navigation API's
// navigate event in the top document only for a navigation that a document of its own origin
// started: the HTML standard's navigate algorithm fires it when "navigable's active document's
// origin is same origin-domain with sourceDocument's origin"
// (https://html.spec.whatwg.org/multipage/browsing-the-web.html#navigate), which Chromium
// follows ("do not fire navigate events for cross-document navigations where the initiating
// window is cross origin-domain from the target window", https://crbug.com/1266580). A frame
// of another origin that sends the window elsewhere leaves no such record. An event a later
// listener cancelled navigated nowhere and vouches for nothing; a record is good for one
// navigation and for a few seconds.
constexpr const char* kPageApiScript = R"JS((function () {
  if (Object.prototype.hasOwnProperty.call(window, '__CORVANTA__')) return;
  if (window === window.top && window.navigation) {
    var navigation = window.navigation;
    var URLCtor = URL;
    var clock = performance.now.bind(performance);
    var own = [];
    navigation.addEventListener('navigate', function (event) {
      own[own.length] = { url: event.destination.url, at: clock(), event: event };
      if (own.length > 8) own = own.slice(own.length - 8);
    });
    Object.defineProperty(window, '__CORVANTA_OWN_NAVIGATION__', {
      value: function (uri) {
        var wanted;
        try { wanted = new URLCtor(uri).href; } catch (error) { return false; }
        var now = clock();
        for (var i = own.length - 1; i >= 0; --i) {
          var seen = own[i];
          if (now - seen.at <= 10000 && seen.url === wanted && !seen.event.defaultPrevented) {
            own = own.slice(0, i).concat(own.slice(i + 1));
            return true;
          }
        }
        return false;
      },
      writable: false, configurable: false, enumerable: false
    });
  }
  var webview = window.chrome && window.chrome.webview;
  if (!webview) return;
  var post = webview.postMessage.bind(webview);
  var listen = webview.addEventListener.bind(webview);
  var indexOf = String.prototype.indexOf;
  var isWellFormed = String.prototype.isWellFormed;
  var StringCtor = String;
  var stringify = JSON.stringify;
  var parse = JSON.parse;
  var PromiseCtor = Promise;
  var MapCtor = Map;
  var isView = ArrayBuffer.isView;
  var ArrayBufferCtor = ArrayBuffer;
  var pending = new MapCtor();
  // A frame inside a frame posts to a channel the engine delivers to no one: its calls are
  // refused at once, as the host would refuse them, instead of waiting for ever.
  var nested = window.parent !== window.top;
  // The ids are this document's own: an answer meant for a document that has gone cannot
  // settle a call of the one that came after it.
  var words = new Uint32Array(2);
  crypto.getRandomValues(words);
  var prefix = words[0].toString(36) + words[1].toString(36) + ':';
  var nextId = 1;
  listen('message', function (event) {
    var data = event.data;
    if (typeof data !== 'string') return;
    var cut = data.indexOf('\n');
    if (cut < 0) return;
    var id = data.slice(0, cut);
    var entry = pending.get(id);
    if (!entry) return;
    pending.delete(id);
    var value;
    try { value = parse(data.slice(cut + 2)); } catch (error) { entry.reject(String(error)); return; }
    if (data.charAt(cut + 1) === 'A') entry.resolve(value); else entry.reject(value);
  });
  function invoke(command, args) {
    return new PromiseCtor(function (resolve, reject) {
      var name = StringCtor(command);
      // The name is one line of the call, and a text with an unpaired surrogate does not
      // travel whole: no command's name has either, and the host refuses a name it does not
      // grant, so such a name is refused here, in the same words.
      if (nested || indexOf.call(name, '\n') >= 0 || (isWellFormed && !isWellFormed.call(name))) {
        reject('Command ' + name + ' not allowed by ACL');
        return;
      }
      var kind = 'json';
      var text = '';
      if (args instanceof ArrayBufferCtor || isView(args)) {
        kind = 'bytes';
      } else {
        try { text = stringify(args === undefined ? {} : args); } catch (error) { reject(StringCtor(error)); return; }
        if (typeof text !== 'string') text = 'null';
      }
      var id = prefix + nextId++;
      pending.set(id, { resolve: resolve, reject: reject });
      try { post(id + '\n' + kind + '\n' + name + '\n' + text); } catch (error) { pending.delete(id); reject(StringCtor(error)); }
    });
  }
  Object.defineProperty(window, '__CORVANTA__', {
    value: Object.freeze({ invoke: invoke }), writable: false, configurable: false, enumerable: false
  });
})();)JS";

// Asks the top document whether it started a navigation to the address that follows, as JSON;
// the answer is true only when it did. Where the page API is missing the call throws, and the
// engine's answer is then null.
constexpr const char* kOwnNavigationQuery = "window.__CORVANTA_OWN_NAVIGATION__(";

// The engine runs document-start scripts in every frame: these are for the main frame only.
std::string main_frame_only(std::string_view script) {
    return "if (window === window.top) {\n" + std::string(script) + "\n}";
}

// Guards a handler the engine calls: nothing thrown may cross its frames.
template <typename Work> HRESULT guarded(const char* what, Work&& work) {
    try {
        work();
    } catch (...) {
        log_line(std::string("corvanta: ") + what + " failed: " + current_exception_text());
    }
    return S_OK;
}

std::string origin_of(std::wstring_view uri) {
    auto url = Url::parse(narrow(uri));
    return url ? url->origin().serialize() : std::string("null");
}

COLORREF colour_ref(Rgba colour) {
    return RGB(colour.red, colour.green, colour.blue);
}

// The window settings' sizes are in logical pixels, 96 to the inch; a per-monitor aware
// window is sized in the monitor's own pixels, "<DPI> * <width> / <default DPI>"
// (https://learn.microsoft.com/windows/win32/direct2d/how-to--size-a-window-properly-for-high-dpi-displays).
// Rounded up: the page's layout needs at least the logical size.
int physical_pixels(int logical, UINT dpi) {
    const long long scaled = static_cast<long long>(logical) * dpi;
    return static_cast<int>((scaled + USER_DEFAULT_SCREEN_DPI - 1) / USER_DEFAULT_SCREEN_DPI);
}

// The per-window DPI functions of user32 come with Windows 10 1607
// (https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-getdpiforwindow,
// https://learn.microsoft.com/windows/win32/api/winuser/nf-winuser-adjustwindowrectexfordpi):
// looked up at run time, so that the program still starts on Windows 7 and 8.1.
struct DpiFunctions {
    using DpiForWindow = UINT(WINAPI*)(HWND);
    using AdjustForDpi = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
    DpiForWindow dpi_for_window = nullptr;
    AdjustForDpi adjust_for_dpi = nullptr;
};

const DpiFunctions& dpi_functions() {
    static const DpiFunctions functions = [] {
        DpiFunctions found;
        if (HMODULE user = GetModuleHandleW(L"user32.dll")) {
            found.dpi_for_window = reinterpret_cast<DpiFunctions::DpiForWindow>(
                reinterpret_cast<void*>(GetProcAddress(user, "GetDpiForWindow")));
            found.adjust_for_dpi = reinterpret_cast<DpiFunctions::AdjustForDpi>(
                reinterpret_cast<void*>(GetProcAddress(user, "AdjustWindowRectExForDpi")));
        }
        return found;
    }();
    return functions;
}

// The screen's DPI, which is the system DPI for every window on systems before the per-window
// functions
// (https://learn.microsoft.com/windows/win32/directwrite/how-to-ensure-that-your-application-displays-properly-on-high-dpi-displays).
UINT system_dpi() {
    const std::unique_ptr<std::remove_pointer_t<HDC>, void (*)(HDC)> screen(
        GetDC(nullptr), [](HDC dc) { ReleaseDC(nullptr, dc); });
    const int dpi = screen ? GetDeviceCaps(screen.get(), LOGPIXELSY) : 0;
    return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

// The DPI `window` is drawn at: its monitor's for a per-monitor aware window.
UINT window_dpi(HWND window) {
    if (const auto dpi_for_window = dpi_functions().dpi_for_window)
        if (const UINT dpi = dpi_for_window(window))
            return dpi;
    return system_dpi();
}

// The outer size, in pixels at `dpi`, of a window whose content is `width` x `height` logical
// pixels.
SIZE outer_size(int width, int height, DWORD style, UINT dpi) {
    RECT rect{0, 0, physical_pixels(width, dpi), physical_pixels(height, dpi)};
    const auto adjust_for_dpi = dpi_functions().adjust_for_dpi;
    if (!adjust_for_dpi || !adjust_for_dpi(&rect, style, FALSE, 0, dpi))
        AdjustWindowRectEx(&rect, style, FALSE, 0);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

std::optional<std::wstring> local_app_data() {
    PWSTR raw = nullptr;
    const HRESULT found =
        SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, &raw);
    std::optional<std::wstring> folder;
    if (SUCCEEDED(found) && raw)
        folder = raw;
    CoTaskMemFree(raw);
    return folder;
}

// The folder of this program: the engine's loader is looked for there and nowhere else.
std::wstring program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0)
            return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto cut = path.find_last_of(L"\\/");
    return cut == std::wstring::npos ? std::wstring() : path.substr(0, cut);
}

// What the engine's loader answers when no runtime is installed
// (webview2-idl#createcorewebview2environmentwithoptions).
constexpr HRESULT kRuntimeNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
// "If the Webview depends upon an installed WebView2 Runtime version and it is uninstalled"
// (webview2-idl#createcorewebview2environmentwithoptions): missing as much as never installed.
constexpr HRESULT kRuntimeUninstalled = HRESULT_FROM_WIN32(ERROR_PRODUCT_UNINSTALLED);
// A webview that cannot be made for another reason (an earlier browser process still holding
// the user data folder after a quick restart or its own crash, a busy disk) is tried again,
// each pause twice the one before, until this long after the first failure.
constexpr std::chrono::milliseconds kFirstCreationPause{250};
constexpr std::chrono::milliseconds kLongestCreationPause{2000};
constexpr std::chrono::seconds kCreationRetryLimit{10};
// How long an ending engine is waited for when it does not say that its browser process has
// ended (a runtime older than that event, or one that stays silent): well under the 10 s a
// later start waits for this instance to let go.
constexpr std::chrono::seconds kBrowserExitWait{5};

// An engine failure in the system's words: most are system errors in HRESULT form.
std::string engine_error_text(HRESULT why) {
    wchar_t code[16];
    swprintf(code, 16, L"%08lX", static_cast<unsigned long>(why));
    const int system_code =
        HRESULT_FACILITY(why) == FACILITY_WIN32 ? HRESULT_CODE(why) : static_cast<int>(why);
    return "error 0x" + narrow(code) + ": " + OsError{system_code}.message();
}

// The diagnostic line for a text shown to the operator: one line, as every diagnostic.
std::string one_line(std::wstring_view text) {
    std::string line = narrow(text);
    for (std::size_t at = line.find("\n\n"); at != std::string::npos; at = line.find("\n\n"))
        line.replace(at, 2, " ");
    return line;
}

using CreateEnvironment =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// The main window as commands see it.
class MainWindowHandle final : public Window {
  public:
    explicit MainWindowHandle(WebviewShell& shell) : m_shell(shell) {}
    [[nodiscard]] std::string_view label() const override { return "main"; }
    [[nodiscard]] std::string title() const override;
    [[nodiscard]] Result<void, std::string> set_background_colour(Rgba colour) override;
    [[nodiscard]] Result<void, std::string> set_webview_background_colour(Rgba colour) override;

  private:
    WebviewShell& m_shell;
};

} // namespace

class WebviewShell final : public Shell {
  public:
    WebviewShell(EmbeddedContext context, StartRequest start)
        : m_identifier(context.identity.identifier), m_context(std::move(context)),
          m_start(std::move(start)), m_window_handle(*this) {}

    int run();

    // Shell
    void load(const std::string& url) override {
        assert_ui_thread();
        m_current_url = url;
        navigate(url);
    }
    void bring_forward() override {
        assert_ui_thread();
        if (!m_window)
            return;
        if (IsIconic(m_window))
            ShowWindow(m_window, SW_RESTORE);
        SetForegroundWindow(m_window);
        // A window that was in front already is not activated again.
        focus_webview();
    }
    void run_on_ui_thread(std::function<void()> work, std::chrono::milliseconds delay) override {
        if (delay > std::chrono::milliseconds::zero())
            run_on_ui_thread_after(delay, std::move(work));
        else
            corvanta::run_on_ui_thread(std::move(work));
    }
    [[nodiscard]] SchemeForm scheme_form() const override { return SchemeForm::HttpLocalhost; }

    // For the main window's handle.
    [[nodiscard]] std::string window_title() const {
        if (!m_window)
            return {};
        const int length = GetWindowTextLengthW(m_window);
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        text.resize(static_cast<std::size_t>(GetWindowTextW(m_window, text.data(), length + 1)));
        return narrow(text);
    }
    void paint_background(Rgba colour) {
        m_background = colour;
        if (m_window)
            InvalidateRect(m_window, nullptr, TRUE);
    }
    Result<void, std::string> paint_webview_background(Rgba colour) {
        m_webview_background = colour;
        if (!m_controller)
            return {};
        auto coloured = m_controller.as<ICoreWebView2Controller2>(IID_ICoreWebView2Controller2);
        if (!coloured)
            return failure(std::string("the webview cannot take a background colour"));
        const COREWEBVIEW2_COLOR value{colour.alpha, colour.red, colour.green, colour.blue};
        if (FAILED(coloured->put_DefaultBackgroundColor(value)))
            return failure(std::string("the webview refused its background colour"));
        return {};
    }

  private:
    Result<void, std::string> setup();
    void create_window();
    void start_engine();
    void on_environment(HRESULT result, ICoreWebView2Environment* environment);
    void on_controller(HRESULT result, ICoreWebView2Controller* controller);
    void wire_webview();
    // The host's own navigation of the main frame: the only one away from the application that
    // goes ahead without its page vouching for it.
    void navigate(const std::string& url);
    // Whether a main-frame navigation to `uri` that the policy allows may go ahead as it is: one
    // to the application's origin, a redirect of one that went ahead, or the host's own.
    [[nodiscard]] bool vouched(const std::string& uri, bool redirected);
    // After a navigation away from the application that the host did not start was stopped:
    // the page's own goes ahead as the host's, a frame's is left stopped.
    void ask_page_about(const std::string& uri);
    [[nodiscard]] static std::string comparable(std::string_view uri);
    // A call from the main frame's document (`frame` null) or from a frame's.
    void on_message(std::wstring_view source, ICoreWebView2WebMessageReceivedEventArgs* args,
                    ICoreWebView2Frame* frame);
    void on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args);
    void on_frame_created(ICoreWebView2FrameCreatedEventArgs* args);
    void forget_frame(ICoreWebView2Frame* frame);
    void on_process_failed(ICoreWebView2ProcessFailedEventArgs* args);
    void on_unresponsive();
    void on_frame_process_exited(ICoreWebView2ProcessFailedEventArgs* args);
    void release_engine();
    void missing_runtime(HRESULT why);
    // Keys go to the window that has the focus, and the engine's own window never takes it by
    // itself: without this a barcode scanner's digits would go to the frame around it.
    void focus_webview();
    void creation_failed(HRESULT why);
    // Shows `text` and ends the program with `status`, from a later turn of the UI loop: the
    // box runs a loop of its own, which must never run inside an engine callback.
    void end_with_message(std::wstring text, int status);
    void watch_browser_exit();
    void after_browser_exit(std::function<void()> then);

    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);

    const std::string m_identifier;
    std::optional<EmbeddedContext> m_context;
    StartRequest m_start;
    std::unique_ptr<RunningInstance> m_instance;
    std::unique_ptr<HostServices> m_services;
    std::optional<HostCore> m_core;
    MainWindowHandle m_window_handle;
    std::unique_ptr<Bridge> m_bridge;

    HWND m_window = nullptr;
    int m_min_width = 0;
    int m_min_height = 0;
    Rgba m_background;
    Rgba m_webview_background;
    HMODULE m_loader = nullptr;
    CreateEnvironment m_create_environment = nullptr;
    ComPtr<ICoreWebView2Environment> m_environment;
    ComPtr<ICoreWebView2Controller> m_controller;
    ComPtr<ICoreWebView2> m_webview;
    // The frames of the main document, each with the count of its documents: an answer goes
    // only to the frame's document that asked. The frames' handlers reach them through here
    // and hold none of them.
    struct FrameEntry {
        ComPtr<ICoreWebView2Frame2> frame;
        std::uint64_t serial = 0; // never the same for two frames, whatever their addresses
        std::uint64_t documents = 0;
        EventRegistrationToken messages{};
        EventRegistrationToken loading{};
    };
    std::map<ICoreWebView2Frame*, FrameEntry> m_frames;
    std::uint64_t m_frame_serial = 0;
    // The address the window shows or is loading, kept for a webview made anew.
    std::string m_current_url;
    // The application's origin, serialised.
    std::string m_app_origin;
    // The address of the host's own last navigation, until its start.
    std::string m_host_target;
    // The main frame's navigations the host stopped until the page says whether they are its
    // own, by the engine's id: their addresses.
    std::map<UINT64, std::string> m_unvouched;
    // Counts the main frame's documents: an answer goes only to the document that asked.
    std::uint64_t m_document = 0;
    NumberedNavigationReports m_reports{
        [this](PageLoadEvent event, const std::string& uri) { m_core->on_page_load(event, uri); }};
    bool m_started = false;
    int m_exit_status = 0;
    // Counts the webviews made: what was pending for one that is gone is dropped.
    std::uint64_t m_webviews_made = 0;

    // Failures to make the webview in a row, and since when.
    int m_creation_failures = 0;
    std::chrono::steady_clock::time_point m_failing_since{};
    // The program is ending: by its window's end, or by a failure on its way to the operator.
    bool m_ending = false;
    // Whether the browser process behind the current environment has ended, and what waits for
    // that; shared with the environment's handler of the event.
    struct BrowserExit {
        bool watched = false; // the engine says when (ICoreWebView2Environment5)
        bool exited = false;
        EventRegistrationToken token{};
        std::function<void()> then;
    };
    std::shared_ptr<BrowserExit> m_browser_exit;
    std::optional<UnresponsivePage> m_unresponsive;
};

namespace {

std::string MainWindowHandle::title() const {
    return m_shell.window_title();
}
Result<void, std::string> MainWindowHandle::set_background_colour(Rgba colour) {
    m_shell.paint_background(colour);
    return {};
}
Result<void, std::string> MainWindowHandle::set_webview_background_colour(Rgba colour) {
    return m_shell.paint_webview_background(colour);
}

} // namespace

int WebviewShell::run() {
    auto claim = claim_instance(m_identifier, m_start);
    if (!claim) {
        // Whether another till runs is then unknown, or known and unreachable: a start that ran
        // anyway could be a second till beside it (both checking for updates, both installing
        // at exit), so it ends instead.
        log_line(claim.error().message);
        return 1;
    }
    if (!claim->running)
        return 0; // the running instance took this start's arguments
    m_instance = std::move(claim->running);

    start_ui_queue();
    if (auto result = setup(); !result)
        stop_host("Failed to setup app: " + result.error());

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // The loop is over: what remains is the exit work, which a later start need not wait for.
    m_instance.reset();
    // The run-loop handler's exit step: the last thing before the process ends.
    if (m_services)
        m_services->shut_down([this] {
            release_engine();
            m_bridge.reset();
        });
    stop_ui_queue();
    return m_exit_status;
}

Result<void, std::string> WebviewShell::setup() {
    auto paths = std::make_unique<KnownFolderPaths>(m_identifier);
    auto staging = paths->update_staging_dir();
    if (!staging)
        return failure("no folder for updates: " + staging.error());
    auto arguments = install_mode_arguments(m_context->plugins);
    if (!arguments)
        return failure(arguments.error());
    PlatformServices platform{
        std::move(paths), std::make_shared<CredentialStore>(m_identifier),
        std::make_shared<WinspoolSpooler>(),
        [staging = *staging, arguments = *arguments](
            UpdateCheckerConfig config) -> Result<std::unique_ptr<UpdateChecker>, std::string> {
            config.installer = arguments;
            config.staging_folder = staging;
            auto checker = HttpUpdateChecker::create(std::move(config));
            if (!checker)
                return failure(std::move(checker.error()));
            return std::unique_ptr<UpdateChecker>(std::move(*checker));
        }};
    auto services = make_host_services(std::move(*m_context), std::move(platform));
    m_context.reset();
    if (!services)
        return failure(services.error());
    m_services = std::move(*services);
    m_core.emplace(*m_services, *this);
    m_app_origin = m_services->app_url().origin().serialize();
    m_unresponsive.emplace(m_services->clock);

    const Rgba background = theme_colour(load_stored_theme(*m_services->paths));
    m_background = background;
    m_webview_background = background;
    create_window();

    m_bridge = std::make_unique<Bridge>(
        m_services->context.authority, m_services->dispatcher,
        [this](std::string_view name, Window& caller) {
            return m_core->shell_command(name, caller);
        },
        m_window_handle);
    if (m_instance)
        m_instance->serve([this](StartRequest request) {
            if (m_core)
                m_core->on_second_start(request.arguments);
        });
    start_engine();
    return {};
}

void WebviewShell::create_window() {
    const WindowConfig& config = m_core->main_window();
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = procedure;
    window_class.hInstance = GetModuleHandleW(nullptr);
    window_class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    window_class.lpszClassName = kMainWindowClass;
    RegisterClassExW(&window_class);

    const DWORD style = WS_OVERLAPPEDWINDOW;
    // Made at the system DPI's size; the monitor it lands on may have another scale, which
    // only the window itself can tell.
    const SIZE size = outer_size(config.width, config.height, style, system_dpi());
    m_min_width = config.min_width;
    m_min_height = config.min_height;
    m_window = CreateWindowExW(0, kMainWindowClass, widen(config.title).c_str(), style,
                               CW_USEDEFAULT, CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr,
                               window_class.hInstance, this);
    if (!m_window)
        stop_host("the main window could not be made (error " + std::to_string(GetLastError()) +
                  ")");
    const SIZE scaled = outer_size(config.width, config.height, style, window_dpi(m_window));
    if (scaled.cx != size.cx || scaled.cy != size.cy)
        SetWindowPos(m_window, nullptr, 0, 0, scaled.cx, scaled.cy,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(m_window, SW_SHOWNORMAL);
    UpdateWindow(m_window);
}

void WebviewShell::start_engine() {
    if (m_ending)
        return;
    if (!m_loader) {
        const std::wstring path = program_folder() + L"\\WebView2Loader.dll";
        m_loader = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        if (m_loader)
            m_create_environment = reinterpret_cast<CreateEnvironment>(reinterpret_cast<void*>(
                GetProcAddress(m_loader, "CreateCoreWebView2EnvironmentWithOptions")));
        if (!m_create_environment) {
            missing_runtime(HRESULT_FROM_WIN32(GetLastError()));
            return;
        }
    }
    auto data = local_app_data();
    const std::wstring user_data =
        data ? *data + L"\\" + widen(m_identifier) + L"\\WebView2" : std::wstring();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [this](HRESULT result, ICoreWebView2Environment* environment) {
            return guarded("the webview's set-up", [&] { on_environment(result, environment); });
        });
    const HRESULT started = m_create_environment(
        nullptr, user_data.empty() ? nullptr : user_data.c_str(), nullptr, handler.get());
    if (FAILED(started))
        creation_failed(started);
}

void WebviewShell::missing_runtime(HRESULT why) {
    wchar_t code[16];
    swprintf(code, 16, L"%08lX", static_cast<unsigned long>(why));
    end_with_message(
        L"Corvanta needs the Microsoft Edge WebView2 Runtime, which could not be started on "
        L"this computer (error 0x" +
            std::wstring(code) +
            L").\n\nInstall the WebView2 Runtime from Microsoft, then start Corvanta again.",
        kMissingRuntimeExitStatus);
}

void WebviewShell::creation_failed(HRESULT why) {
    release_engine();
    if (m_ending)
        return;
    if (why == kRuntimeNotFound || why == kRuntimeUninstalled) {
        missing_runtime(why);
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (m_creation_failures == 0) {
        m_failing_since = now;
        log_line("corvanta: the webview could not be made (" + engine_error_text(why) +
                 "); trying again for up to " + std::to_string(kCreationRetryLimit.count()) + " s");
    }
    if (now - m_failing_since >= kCreationRetryLimit) {
        end_with_message(L"Corvanta could not start its web view (" +
                             widen(engine_error_text(why)) +
                             L").\n\nClose Corvanta wherever it may still be running, or "
                             L"restart the computer, then start Corvanta again.",
                         kEngineFailedExitStatus);
        return;
    }
    const auto pause = std::min<std::chrono::milliseconds>(
        kFirstCreationPause * (1 << std::min(m_creation_failures, 4)), kLongestCreationPause);
    ++m_creation_failures;
    // Never from inside the engine's callback: a later turn of the loop makes the next try.
    run_on_ui_thread([this] { start_engine(); }, pause);
}

void WebviewShell::end_with_message(std::wstring text, int status) {
    if (std::exchange(m_ending, true))
        return; // ending already: the window went, or one message is on its way
    log_line("corvanta: " + one_line(text));
    m_exit_status = status;
    corvanta::run_on_ui_thread([this, text = std::move(text)] {
        MessageBoxW(m_window, text.c_str(), L"Corvanta", MB_OK | MB_ICONERROR);
        if (m_window)
            DestroyWindow(m_window);
        else
            PostQuitMessage(m_exit_status);
    });
}

void WebviewShell::on_environment(HRESULT result, ICoreWebView2Environment* environment) {
    if (FAILED(result) || !environment) {
        creation_failed(FAILED(result) ? result : E_FAIL);
        return;
    }
    if (!m_window || m_ending)
        return;
    m_environment = ComPtr<ICoreWebView2Environment>::retain(environment);
    watch_browser_exit();
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
        [this](HRESULT created, ICoreWebView2Controller* controller) {
            return guarded("the webview's set-up", [&] { on_controller(created, controller); });
        });
    const HRESULT asked = m_environment->CreateCoreWebView2Controller(m_window, handler.get());
    if (FAILED(asked))
        creation_failed(asked);
}

void WebviewShell::on_controller(HRESULT result, ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        creation_failed(FAILED(result) ? result : E_FAIL);
        return;
    }
    if (!m_window || m_ending)
        return;
    m_controller = ComPtr<ICoreWebView2Controller>::retain(controller);
    m_controller->get_CoreWebView2(m_webview.put());
    if (!m_webview) {
        creation_failed(E_NOINTERFACE);
        return;
    }
    m_creation_failures = 0;
    ++m_webviews_made;
    m_unresponsive->forget();
    RECT bounds;
    GetClientRect(m_window, &bounds);
    m_controller->put_Bounds(bounds);
    m_controller->put_IsVisible(TRUE);
    if (auto coloured = paint_webview_background(m_webview_background); !coloured)
        log_line("corvanta: " + coloured.error());
    wire_webview();
}

void WebviewShell::navigate(const std::string& url) {
    if (!m_webview)
        return;
    m_host_target = comparable(url);
    m_webview->Navigate(widen(url).c_str());
}

std::string WebviewShell::comparable(std::string_view uri) {
    auto parsed = Url::parse(uri);
    return parsed ? parsed->text() : std::string(uri);
}

bool WebviewShell::vouched(const std::string& uri, bool redirected) {
    // A redirect is the server's answer to a navigation that was let go ahead.
    if (redirected || origin_of(widen(uri)) == m_app_origin)
        return true;
    if (m_host_target.empty() || comparable(uri) != m_host_target)
        return false;
    m_host_target.clear();
    return true;
}

void WebviewShell::ask_page_about(const std::string& uri) {
    if (!m_webview)
        return;
    const std::wstring query = widen(kOwnNavigationQuery + json_string(uri) + ") === true");
    const std::uint64_t webview = m_webviews_made;
    const HRESULT asked = m_webview->ExecuteScript(
        query.c_str(),
        make_handler<ICoreWebView2ExecuteScriptCompletedHandler>(
            IID_ICoreWebView2ExecuteScriptCompletedHandler,
            [this, uri, webview](HRESULT error, LPCWSTR result) {
                return guarded("the navigation handler", [&] {
                    // The answer is JSON (icorewebview2#executescript): true or not.
                    const bool own =
                        SUCCEEDED(error) && result && std::wstring_view(result) == L"true";
                    if (webview != m_webviews_made || m_ending)
                        return;
                    if (own) {
                        navigate(uri);
                        return;
                    }
                    log_line("corvanta: a frame of another origin tried to send the window to " +
                             printable(uri) + "; the window stays");
                });
            })
            .get());
    if (FAILED(asked))
        log_line("corvanta: the page could not be asked about its navigation to " + printable(uri) +
                 "; the window stays");
}

void WebviewShell::wire_webview() {
    // A webview made anew numbers its navigations anew.
    m_unvouched.clear();
    ComPtr<ICoreWebView2Settings> settings;
    if (SUCCEEDED(m_webview->get_Settings(settings.put())) && settings) {
#ifndef CORVANTA_DEVTOOLS
        settings->put_AreDevToolsEnabled(FALSE);
#endif
        settings->put_IsStatusBarEnabled(FALSE);
        settings->put_IsWebMessageEnabled(TRUE);
        // The window settings ask for no zoom hot keys: Ctrl+wheel or Ctrl+plus on a till would
        // scale the page out of its layout, and the engine has them on by default.
        settings->put_IsZoomControlEnabled(FALSE);
        // A failed load shows no page of the engine's own, which would replace the till with a
        // browser's message: the host judges the failure and shows its fallback page.
        settings->put_IsBuiltInErrorPageEnabled(FALSE);
    }

    EventRegistrationToken token;
    m_webview->add_WebMessageReceived(
        make_handler<ICoreWebView2WebMessageReceivedEventHandler>(
            IID_ICoreWebView2WebMessageReceivedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
                return guarded("a bridge call", [&] {
                    CoString source;
                    args->get_Source(source.put());
                    on_message(source.view(), args, nullptr);
                });
            })
            .get(),
        &token);

    if (auto frames = m_webview.as<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        frames->add_FrameCreated(
            make_handler<ICoreWebView2FrameCreatedEventHandler>(
                IID_ICoreWebView2FrameCreatedEventHandler,
                [this](ICoreWebView2*, ICoreWebView2FrameCreatedEventArgs* args) {
                    return guarded("a frame's set-up", [&] { on_frame_created(args); });
                })
                .get(),
            &token);
    }

    // The policy decides before the engine asks anything of the network.
    m_webview->add_NavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return guarded("the navigation handler", [&] {
                    CoString uri;
                    args->get_Uri(uri.put());
                    const std::string target = narrow(uri.view());
                    UINT64 id = 0;
                    args->get_NavigationId(&id);
                    BOOL redirected = FALSE;
                    args->get_IsRedirected(&redirected);
                    NavigationDecision decision = m_core->judge_navigation(target);
                    // The engine does not say who started a navigation
                    // (icorewebview2navigationstartingeventargs): one away from the
                    // application that the host did not start may be a frame of another
                    // origin sending the window above it to a blank page, the host's own pages
                    // or the challenge page. It is stopped, and goes ahead only when the page
                    // says it is its own.
                    const bool unvouched = decision == NavigationDecision::Allow &&
                                           !vouched(target, redirected != FALSE);
                    if (unvouched)
                        decision = NavigationDecision::Refuse;
                    if (decision != NavigationDecision::Allow)
                        args->put_Cancel(TRUE);
                    if (decision == NavigationDecision::OpenExternally)
                        open_with_system_handler(target);
                    if (unvouched)
                        m_unvouched[id] = target;
                    m_reports.starting(id, target, redirected != FALSE,
                                       decision == NavigationDecision::Allow);
                });
            })
            .get(),
        &token);
    // A frame's own navigations: never to the host's names, never to another program.
    m_webview->add_FrameNavigationStarting(
        make_handler<ICoreWebView2NavigationStartingEventHandler>(
            IID_ICoreWebView2NavigationStartingEventHandler,
            [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
                return guarded("a frame's navigation", [&] {
                    CoString uri;
                    args->get_Uri(uri.put());
                    if (!frame_may_navigate(narrow(uri.view())))
                        args->put_Cancel(TRUE);
                });
            })
            .get(),
        &token);
    // The main frame's page starts other programs through the policy at its navigation start,
    // which cancels the navigation and hands the address to the system itself: a launch the
    // engine still asks about came from a frame, which may start none.
    if (auto launches = m_webview.as<ICoreWebView2_18>(IID_ICoreWebView2_18)) {
        launches->add_LaunchingExternalUriScheme(
            make_handler<ICoreWebView2LaunchingExternalUriSchemeEventHandler>(
                IID_ICoreWebView2LaunchingExternalUriSchemeEventHandler,
                [](ICoreWebView2*, ICoreWebView2LaunchingExternalUriSchemeEventArgs* args) {
                    return guarded("a launch of another program", [&] { args->put_Cancel(TRUE); });
                })
                .get(),
            &token);
    }
    // A navigation that turns into a download ends as a failure, with the page left as it was.
    if (auto downloads = m_webview.as<ICoreWebView2_4>(IID_ICoreWebView2_4)) {
        downloads->add_DownloadStarting(
            make_handler<ICoreWebView2DownloadStartingEventHandler>(
                IID_ICoreWebView2DownloadStartingEventHandler,
                [this](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) {
                    return guarded("a download", [&] {
                        ComPtr<ICoreWebView2DownloadOperation> download;
                        CoString uri;
                        if (SUCCEEDED(args->get_DownloadOperation(download.put())) && download)
                            download->get_Uri(uri.put());
                        m_reports.became_download(narrow(uri.view()));
                    });
                })
                .get(),
            &token);
    }
    m_webview->add_ContentLoading(
        make_handler<ICoreWebView2ContentLoadingEventHandler>(
            IID_ICoreWebView2ContentLoadingEventHandler,
            [this](ICoreWebView2* sender, ICoreWebView2ContentLoadingEventArgs* args) {
                return guarded("the page-load handler", [&] {
                    ++m_document;
                    BOOL error_page = FALSE;
                    args->get_IsErrorPage(&error_page);
                    UINT64 id = 0;
                    args->get_NavigationId(&id);
                    CoString source;
                    sender->get_Source(source.put());
                    // What a webview made anew loads: the document shown, never an address
                    // that only started (a download's, say) or failed.
                    if (!error_page)
                        m_current_url = narrow(source.view());
                    m_reports.content_loading(id, error_page != FALSE, narrow(source.view()));
                    // Stopped, and loading all the same: a runtime before 121 does not cancel
                    // a navigation to about:blank (release notes of SDK 1.0.2277.86), so the
                    // page that stood there is gone and cannot be asked. The application is put
                    // back, as its own navigation there is rare and a frame's must not stay.
                    if (auto stopped = m_unvouched.find(id); stopped != m_unvouched.end()) {
                        m_unvouched.erase(stopped);
                        corvanta::run_on_ui_thread([this, uri = narrow(source.view())] {
                            if (!m_ending)
                                m_core->on_window_taken_away(uri);
                        });
                    }
                });
            })
            .get(),
        &token);
    m_webview->add_NavigationCompleted(
        make_handler<ICoreWebView2NavigationCompletedEventHandler>(
            IID_ICoreWebView2NavigationCompletedEventHandler,
            [this](ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) {
                return guarded("the page-load handler", [&] {
                    BOOL success = FALSE;
                    args->get_IsSuccess(&success);
                    COREWEBVIEW2_WEB_ERROR_STATUS status = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
                    args->get_WebErrorStatus(&status);
                    UINT64 id = 0;
                    args->get_NavigationId(&id);
                    CoString source;
                    sender->get_Source(source.put());
                    int http_status = -1;
                    if (auto more = ComPtr<ICoreWebView2NavigationCompletedEventArgs>::retain(args)
                                        .as<ICoreWebView2NavigationCompletedEventArgs2>(
                                            IID_ICoreWebView2NavigationCompletedEventArgs2))
                        more->get_HttpStatusCode(&http_status);
                    const bool cancelled =
                        status == COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED;
                    // Once the stopped navigation is over the page is asked: a script sent
                    // while a navigation is under way "runs in the new document"
                    // (icorewebview2#executescript).
                    if (auto stopped = m_unvouched.find(id); stopped != m_unvouched.end()) {
                        std::string uri = std::move(stopped->second);
                        m_unvouched.erase(stopped);
                        if (cancelled)
                            ask_page_about(uri);
                    }
                    // A navigation that became a download ends this way too, and the engine may
                    // tell of the download only after: the judgement waits a moment for it.
                    if (!success && status == COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED &&
                        http_status <= 0) {
                        run_on_ui_thread(
                            [this, id, uri = narrow(source.view()), webview = m_webviews_made] {
                                // A webview made anew since numbers its navigations anew.
                                if (webview == m_webviews_made)
                                    m_reports.completed(id, false, false, uri);
                            },
                            kDownloadWait);
                        return;
                    }
                    m_reports.completed(id, success != FALSE, cancelled, narrow(source.view()));
                });
            })
            .get(),
        &token);
    // target="_blank" and window.open open nothing.
    m_webview->add_NewWindowRequested(
        make_handler<ICoreWebView2NewWindowRequestedEventHandler>(
            IID_ICoreWebView2NewWindowRequestedEventHandler,
            [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
                args->put_Handled(TRUE);
                return S_OK;
            })
            .get(),
        &token);
    // Every request for the host's names is the host's to answer, whoever makes it (a frame, a
    // worker) and on whatever scheme or port: none may reach a local server that listens on
    // them. The plain filter hears only the main frame and its same-origin frames, and the one
    // with source kinds needs a newer runtime: a frame's own navigation there is cancelled at
    // its start besides, and host content is granted nothing in a frame.
    auto kinds = m_webview.as<ICoreWebView2_22>(IID_ICoreWebView2_22);
    for (const char* scheme : {kOfflineScheme, kLocalScheme}) {
        const std::wstring name = widen(scheme) + L".localhost";
        for (const std::wstring& filter : {L"*://" + name + L"*", L"*://*@" + name + L"*"}) {
            if (!kinds || FAILED(kinds->AddWebResourceRequestedFilterWithRequestSourceKinds(
                              filter.c_str(), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL,
                              COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_ALL)))
                m_webview->AddWebResourceRequestedFilter(filter.c_str(),
                                                         COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        }
    }
    m_webview->add_WebResourceRequested(
        make_handler<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
                return guarded("a request of the host's schemes",
                               [&] { on_resource_request(args); });
            })
            .get(),
        &token);
    m_webview->add_ProcessFailed(
        make_handler<ICoreWebView2ProcessFailedEventHandler>(
            IID_ICoreWebView2ProcessFailedEventHandler,
            [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
                return guarded("web process recovery", [&] { on_process_failed(args); });
            })
            .get(),
        &token);

    // The scripts are in place before the first document: the start page loads once the
    // engine has taken them all.
    const std::vector<std::string> scripts{main_frame_only(kShellMarkScript),
                                           main_frame_only(m_core->readiness_script()),
                                           kPageApiScript, kLinkClickScript};
    auto left = std::make_shared<std::size_t>(scripts.size());
    for (const std::string& script : scripts) {
        m_webview->AddScriptToExecuteOnDocumentCreated(
            widen(script).c_str(),
            make_handler<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
                IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler,
                [this, left](HRESULT added, LPCWSTR) {
                    return guarded("the webview's set-up", [&] {
                        if (FAILED(added))
                            log_line("corvanta: the webview refused a document script");
                        if (--*left > 0)
                            return;
                        if (!m_started) {
                            m_started = true;
                            m_core->open_start_page();
                            m_core->follow_start_links(m_start.arguments);
                        } else if (!m_current_url.empty()) {
                            // A webview made anew after its engine ended.
                            navigate(m_current_url);
                        }
                    });
                })
                .get());
    }
    // The till starts with its keys in the page, as after every activation.
    focus_webview();
}

void WebviewShell::on_message(std::wstring_view source,
                              ICoreWebView2WebMessageReceivedEventArgs* args,
                              ICoreWebView2Frame* frame) {
    CoString text;
    const bool is_text = SUCCEEDED(args->TryGetWebMessageAsString(text.put()));
    std::string message = narrow(text.view());
    // Host content is granted its commands in the main frame only: in a frame it was put there
    // by the page around it, and speaks for nobody else.
    const bool hosts_content_in_frame =
        frame && classify_host_request(narrow(source)) != HostRequest::Network;
    const std::string origin = hosts_content_in_frame ? std::string("null") : origin_of(source);
    // The call's id is its first line; the rest is the call itself.
    const std::size_t cut = message.find('\n');
    const std::string id = cut == std::string::npos ? std::string() : message.substr(0, cut);
    const std::optional<BridgeCall> call =
        is_text && cut != std::string::npos
            ? parse_bridge_call(origin, std::string_view(message).substr(cut + 1))
            : std::nullopt;
    const bool secret = call && carries_secret(call->command);
    const auto asked_in = m_frames.find(frame);
    if (frame && asked_in == m_frames.end())
        return; // a frame that is gone
    const std::uint64_t document = frame ? asked_in->second.documents : m_document;
    const std::uint64_t serial = frame ? asked_in->second.serial : 0;
    const Responder respond = m_bridge->responder([this, id, origin, document, frame, serial,
                                                   secret](Settlement& settlement) {
        // Only to the document that asked: one that came after it (another origin, perhaps)
        // never sees the answer.
        std::wstring reply;
        auto text = [&] {
            reply =
                widen(id + "\n" + (settlement.outcome == Settlement::Outcome::Resolve ? "A" : "R") +
                      settlement.json);
            return reply.c_str();
        };
        if (frame) {
            const auto found = m_frames.find(frame);
            if (found == m_frames.end() || found->second.serial != serial ||
                found->second.documents != document)
                return;
            found->second.frame->PostWebMessageAsString(text());
        } else {
            if (document != m_document || !m_webview)
                return;
            CoString current;
            m_webview->get_Source(current.put());
            if (origin_of(current.view()) != origin)
                return;
            m_webview->PostWebMessageAsString(text());
        }
        if (secret) {
            wipe(settlement.json);
            wipe(reply);
        }
    });
    if (!call) {
        if (!id.empty())
            respond(Settlement::reject_text(kMalformedCallText));
    } else {
        try {
            m_bridge->handle_call(call->origin, call->command, call->kind, call->payload, respond);
        } catch (...) {
            respond(
                Settlement::reject_text(not_handled_text(call->command, current_exception_text())));
        }
    }
    if (secret) {
        wipe(message);
        const std::wstring_view wide = text.view();
        wipe_memory(const_cast<wchar_t*>(wide.data()), wide.size() * sizeof(wchar_t));
    }
}

void WebviewShell::on_frame_created(ICoreWebView2FrameCreatedEventArgs* args) {
    ComPtr<ICoreWebView2Frame> created;
    if (FAILED(args->get_Frame(created.put())) || !created)
        return;
    auto frame = created.as<ICoreWebView2Frame2>(IID_ICoreWebView2Frame2);
    if (!frame)
        return; // an engine whose frames cannot send messages: nothing to answer
    ICoreWebView2Frame* key = created.get();
    FrameEntry& entry = m_frames[key];
    entry.frame = frame;
    entry.serial = ++m_frame_serial;
    EventRegistrationToken ignored;
    created->add_Destroyed(make_handler<ICoreWebView2FrameDestroyedEventHandler>(
                               IID_ICoreWebView2FrameDestroyedEventHandler,
                               [this, key](ICoreWebView2Frame*, IUnknown*) {
                                   return guarded("a frame's end", [&] { forget_frame(key); });
                               })
                               .get(),
                           &ignored);
    frame->add_ContentLoading(
        make_handler<ICoreWebView2FrameContentLoadingEventHandler>(
            IID_ICoreWebView2FrameContentLoadingEventHandler,
            [this, key](ICoreWebView2Frame*, ICoreWebView2ContentLoadingEventArgs*) {
                if (auto found = m_frames.find(key); found != m_frames.end())
                    ++found->second.documents;
                return S_OK;
            })
            .get(),
        &entry.loading);
    frame->add_WebMessageReceived(
        make_handler<ICoreWebView2FrameWebMessageReceivedEventHandler>(
            IID_ICoreWebView2FrameWebMessageReceivedEventHandler,
            [this, key](ICoreWebView2Frame*, ICoreWebView2WebMessageReceivedEventArgs* sent) {
                return guarded("a frame's bridge call", [&] {
                    CoString source;
                    sent->get_Source(source.put());
                    on_message(source.view(), sent, key);
                });
            })
            .get(),
        &entry.messages);
}

void WebviewShell::forget_frame(ICoreWebView2Frame* key) {
    const auto found = m_frames.find(key);
    if (found == m_frames.end())
        return;
    // Its handlers go with it: the engine may keep a frame that is gone a while longer.
    found->second.frame->remove_WebMessageReceived(found->second.messages);
    found->second.frame->remove_ContentLoading(found->second.loading);
    m_frames.erase(found);
}

void WebviewShell::on_resource_request(ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComPtr<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put())) || !request)
        return;
    CoString uri;
    CoString method;
    request->get_Uri(uri.put());
    request->get_Method(method.put());
    SchemeRequest asked{narrow(uri.view()), "/", narrow(method.view())};
    auto parsed = Url::parse(asked.uri);
    // Only the host's names are filtered: one whose address cannot be read is refused too.
    const HostRequest kind = parsed ? classify_host_request(asked.uri) : HostRequest::Refused;
    if (parsed)
        asked.path = parsed->path().empty() ? "/" : parsed->path();

    SchemeResponse response;
    switch (kind) {
    case HostRequest::Network:
        return; // not the host's: the engine goes to the network as it would
    case HostRequest::FallbackPage:
        response = fallback_page_response(*m_services);
        break;
    case HostRequest::LocalContent:
        response = local_content_response(m_services->context, asked);
        break;
    case HostRequest::Refused:
        response = refused_response();
        break;
    }

    ComPtr<IStream> body = ComPtr<IStream>::adopt(
        SHCreateMemStream(reinterpret_cast<const BYTE*>(response.body.data()),
                          static_cast<UINT>(response.body.size())));
    std::string headers;
    bool typed = false;
    for (const auto& [name, value] : response.headers) {
        headers += name + ": " + value + "\r\n";
        typed = typed || CompareStringOrdinal(widen(name).c_str(), -1, L"Content-Type", -1, TRUE) ==
                             CSTR_EQUAL;
    }
    if (!typed)
        headers = "Content-Type: " + response.mime_type + "\r\n" + headers;
    ComPtr<ICoreWebView2WebResourceResponse> answer;
    if (FAILED(m_environment->CreateWebResourceResponse(
            body.get(), response.status, widen(reason_phrase(response.status)).c_str(),
            widen(headers).c_str(), answer.put())))
        return;
    args->put_Response(answer.get());
}

void WebviewShell::on_process_failed(ICoreWebView2ProcessFailedEventArgs* args) {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind = COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
    args->get_ProcessFailedKind(&kind);
    // Nothing is made anew or loaded inside the engine's handler: the documentation asks hosts
    // to "schedule the appropriate work" (icorewebview2#add_processfailed).
    switch (kind) {
    case COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED:
        // The engine itself is gone, and the webview with it: a new one is made once the old
        // browser process has let go of the user data folder, and the recovery decides what
        // it shows.
        m_unresponsive->forget();
        corvanta::run_on_ui_thread([this] {
            if (m_ending)
                return;
            after_browser_exit([this] { start_engine(); });
            m_core->on_web_process_ended("ended with the engine's own process");
        });
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED:
        m_unresponsive->forget();
        corvanta::run_on_ui_thread([this] {
            if (!m_ending)
                m_core->on_web_process_ended("crashed");
        });
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE:
        on_unresponsive();
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED:
        on_frame_process_exited(args);
        return;
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED:
    case COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED:
        // A helper's process: the engine makes it again, and the main document stays.
        return;
    }
    // A kind of a newer runtime than this program knows: the page stays as it is.
}

void WebviewShell::on_unresponsive() {
    // A busy page, not a crash: the engine repeats the report every few seconds for as long
    // as it lasts (icorewebview2#add_processfailed), so the open order is waited for.
    const UnresponsivePage::Report report = m_unresponsive->on_report();
    if (auto line = UnresponsivePage::log_line(report))
        log_line(*line);
    if (report == UnresponsivePage::Report::Reload)
        corvanta::run_on_ui_thread([this] {
            if (m_webview && !m_ending) {
                CoString source;
                m_webview->get_Source(source.put());
                m_host_target = comparable(narrow(source.view()));
                m_webview->Reload();
            }
        });
    // The engine says nothing when the page answers again: a quiet period says it.
    run_on_ui_thread(
        [this] {
            if (m_unresponsive->recovered())
                log_line(UnresponsivePage::recovered_line());
        },
        std::chrono::ceil<std::chrono::milliseconds>(m_unresponsive->quiet()));
}

void WebviewShell::on_frame_process_exited(ICoreWebView2ProcessFailedEventArgs* args) {
    // The frames it showed are gone; the main document, the open order in it, stays.
    std::string line = "corvanta: the web process of a frame ended";
    if (auto more = ComPtr<ICoreWebView2ProcessFailedEventArgs>::retain(args)
                        .as<ICoreWebView2ProcessFailedEventArgs2>(
                            IID_ICoreWebView2ProcessFailedEventArgs2)) {
        int code = 0;
        if (SUCCEEDED(more->get_ExitCode(&code)))
            line += " (exit code " + std::to_string(code) + ")";
        ComPtr<ICoreWebView2FrameInfoCollection> frames;
        ComPtr<ICoreWebView2FrameInfoCollectionIterator> each;
        if (SUCCEEDED(more->get_FrameInfosForFailedProcess(frames.put())) && frames &&
            SUCCEEDED(frames->GetIterator(each.put())) && each) {
            std::string sources;
            BOOL has = FALSE;
            while (SUCCEEDED(each->get_HasCurrent(&has)) && has) {
                ComPtr<ICoreWebView2FrameInfo> frame;
                CoString source;
                if (SUCCEEDED(each->GetCurrent(frame.put())) && frame &&
                    SUCCEEDED(frame->get_Source(source.put())))
                    sources += (sources.empty() ? "" : " ") + narrow(source.view());
                BOOL next = FALSE;
                if (FAILED(each->MoveNext(&next)) || !next)
                    break;
            }
            if (!sources.empty())
                line += ": " + sources;
        }
    }
    log_line(line + "; the page stays");
}

void WebviewShell::watch_browser_exit() {
    m_browser_exit = std::make_shared<BrowserExit>();
    auto watched = m_environment.as<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5);
    if (!watched)
        return; // a runtime older than the event: a bounded wait instead
    // Raised "after all resources have been released (including the user data folder)"
    // (icorewebview2environment5).
    m_browser_exit->watched = SUCCEEDED(watched->add_BrowserProcessExited(
        make_handler<ICoreWebView2BrowserProcessExitedEventHandler>(
            IID_ICoreWebView2BrowserProcessExitedEventHandler,
            [exit = m_browser_exit](ICoreWebView2Environment*,
                                    ICoreWebView2BrowserProcessExitedEventArgs*) {
                return guarded("the end of the engine's browser process", [&] {
                    exit->exited = true;
                    if (exit->then)
                        corvanta::run_on_ui_thread(std::exchange(exit->then, {}));
                });
            })
            .get(),
        &m_browser_exit->token));
}

void WebviewShell::after_browser_exit(std::function<void()> then) {
    m_frames.clear();
    // Closing may move the focus, whose handler must not reach a controller being closed.
    if (auto closing = std::exchange(m_controller, nullptr))
        closing->Close();
    m_webview.reset();
    // The environment stays until its browser process has ended: it is what hears of it.
    auto environment = std::exchange(m_environment, nullptr);
    auto exit = std::exchange(m_browser_exit, nullptr);
    if (!environment || !exit || exit->exited) {
        corvanta::run_on_ui_thread(std::move(then));
        return;
    }
    // Runs once, whichever comes first: the event or the end of the wait.
    auto once =
        std::make_shared<std::function<void()>>([environment, exit, then = std::move(then)] {
            if (exit->watched)
                if (auto watched =
                        environment.as<ICoreWebView2Environment5>(IID_ICoreWebView2Environment5))
                    watched->remove_BrowserProcessExited(exit->token);
            then();
        });
    exit->then = [once] {
        if (*once)
            std::exchange(*once, nullptr)();
    };
    run_on_ui_thread(
        [exit, once] {
            if (!*once)
                return;
            if (exit->watched)
                log_line("corvanta: the engine's browser process did not report its end within " +
                         std::to_string(kBrowserExitWait.count()) + " s; going on without it");
            exit->then = nullptr;
            std::exchange(*once, nullptr)();
        },
        kBrowserExitWait);
}

void WebviewShell::focus_webview() {
    if (m_controller)
        m_controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

void WebviewShell::release_engine() {
    m_frames.clear();
    // Closing may move the focus, whose handler must not reach a controller being closed.
    if (auto closing = std::exchange(m_controller, nullptr))
        closing->Close();
    m_webview.reset();
    m_environment.reset();
}

LRESULT CALLBACK WebviewShell::procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        auto* shell = static_cast<WebviewShell*>(create->lpCreateParams);
        shell->m_window = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(shell));
    }
    auto* self = reinterpret_cast<WebviewShell*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self)
        return DefWindowProcW(window, message, wparam, lparam);
    LRESULT result = 0;
    bool handled = false;
    guarded("the main window", [&] {
        result = self->handle(message, wparam, lparam);
        handled = true;
    });
    return handled ? result : DefWindowProcW(window, message, wparam, lparam);
}

LRESULT WebviewShell::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_SIZE:
        if (m_controller) {
            RECT bounds;
            GetClientRect(m_window, &bounds);
            m_controller->put_Bounds(bounds);
        }
        return 0;
    case WM_MOVE:
    case WM_MOVING:
        // The engine places its drop-downs and pop-ups by where it last heard the window was.
        if (m_controller)
            m_controller->NotifyParentWindowPositionChanged();
        return message == WM_MOVING ? TRUE : 0;
    case WM_ACTIVATE:
        // Activated (by a click, Alt-Tab, a restore or a second start): the keys go to the page.
        // The default would give the focus to this window itself.
        if (LOWORD(wparam) != WA_INACTIVE && !HIWORD(wparam) && m_controller) {
            focus_webview();
            return 0;
        }
        return DefWindowProcW(m_window, message, wparam, lparam);
    case WM_SETFOCUS:
        focus_webview();
        return 0;
    case WM_GETMINMAXINFO: {
        // Asked again at every resize, so the least size follows the monitor's scale. The
        // default handling of WM_WINDOWPOSCHANGING holds programmatic resizes to it too
        // (https://learn.microsoft.com/windows/win32/winmsg/wm-windowposchanging).
        auto* limits = reinterpret_cast<MINMAXINFO*>(lparam);
        const SIZE least =
            outer_size(m_min_width, m_min_height, WS_OVERLAPPEDWINDOW, window_dpi(m_window));
        limits->ptMinTrackSize = {least.cx, least.cy};
        return 0;
    }
    case WM_DPICHANGED: {
        // Moved to a monitor of another scale, or its scale changed: the system suggests the
        // window's place and size at the new DPI, and a window that keeps its pixel size would
        // shrink or grow against everything else there
        // (https://learn.microsoft.com/windows/win32/hidpi/wm-dpichanged). The webview follows
        // in WM_SIZE.
        const auto* suggested = reinterpret_cast<const RECT*>(lparam);
        SetWindowPos(m_window, nullptr, suggested->left, suggested->top,
                     suggested->right - suggested->left, suggested->bottom - suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_ERASEBKGND: {
        RECT area;
        GetClientRect(m_window, &area);
        HBRUSH brush = CreateSolidBrush(colour_ref(m_background));
        FillRect(reinterpret_cast<HDC>(wparam), &area, brush);
        DeleteObject(brush);
        return 1;
    }
    case WM_DESTROY:
        // A later start from here on takes the place of this one, which is ending, once the
        // engine's browser process has let go of the user data folder: a start that came
        // sooner would find the folder still held. Until then later starts wait.
        m_ending = true;
        if (m_instance)
            m_instance->stop_serving();
        m_window = nullptr;
        after_browser_exit([this] {
            m_instance.reset();
            PostQuitMessage(m_exit_status);
        });
        return 0;
    default:
        return DefWindowProcW(m_window, message, wparam, lparam);
    }
}

namespace {

// The arguments of this start as the system gave them, in UTF-8.
StartRequest this_start() {
    StartRequest start;
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 0; arguments && i < count; ++i)
        start.arguments.push_back(narrow(arguments[i]));
    LocalFree(arguments);
    std::wstring folder(MAX_PATH, L'\0');
    folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    start.cwd = narrow(folder);
    return start;
}

} // namespace

int run_windows_host() {
    // The webview's objects live in the UI thread's apartment.
    if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
        stop_host("the UI thread's COM apartment could not be set up");
    int status = 0;
    {
        WebviewShell shell(materialize_on_context_thread(SchemeForm::HttpLocalhost), this_start());
        status = shell.run();
    }
    CoUninitialize();
    return status;
}

} // namespace corvanta::win32
