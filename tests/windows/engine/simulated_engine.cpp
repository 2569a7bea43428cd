// A simulated webview engine for the Windows host's tests: built as WebView2Loader.dll and put
// beside corvanta-host.exe, it answers the host's CreateCoreWebView2EnvironmentWithOptions with
// COM objects of the SDK's interfaces. It plays the steps of a script file and writes what the
// host does to a record file, one line per event (line breaks inside written as \n):
//
//   CORVANTA_ENGINE_SCRIPT  the script: one step per line (see play_next)
//   CORVANTA_ENGINE_RECORD  the record; each document script the host adds is also written
//                           beside it, as script-N.js
//   CORVANTA_ENGINE_CREATE  what the next creations answer, one comma-separated item each:
//                           "ok", an HRESULT the environment's completion gives, "return:" and
//                           an HRESULT the loader's function returns itself, "controller:" and
//                           an HRESULT the controller's completion gives; "ok" once the list
//                           is used up
//   CORVANTA_ENGINE_EXIT    how the browser process ends once its last webview is closed:
//                           the milliseconds it takes (1000 unless given), then ",silent" for
//                           an engine that never raises BrowserProcessExited, or ",old" for a
//                           runtime without ICoreWebView2Environment5
//
// Everything runs on the thread that created the environment (the host's UI thread), from
// thread timers its message loop dispatches, as the engine's own events come.
#include "stubs.hpp"

#include <windows.h>

#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace simulated {

namespace {

std::string narrow(std::wstring_view text) {
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

std::wstring widen(std::string_view text) {
    if (text.empty())
        return {};
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// A text the engine hands out: the caller frees it with CoTaskMemFree.
LPWSTR handed_out(std::wstring_view text) {
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (!copy)
        return nullptr;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
    return copy;
}

// A Unix path as Wine's drive Z: sees it.
std::wstring windows_path(std::string path) {
    if (!path.empty() && path[0] == '/') {
        for (char& c : path)
            if (c == '/')
                c = '\\';
        path = "Z:" + path;
    }
    return widen(path);
}

std::string environment_variable(const wchar_t* name) {
    wchar_t value[4096];
    const DWORD length = GetEnvironmentVariableW(name, value, 4096);
    return length > 0 && length < 4096 ? narrow(std::wstring_view(value, length)) : std::string();
}

std::string escaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\0')
            out += "\\0";
        else
            out += c;
    }
    return out;
}

// The script's escapes: \n, \\, \0 and \uXXXX (a UTF-16 unit, so that a page's unpaired
// surrogate can be played).
std::wstring unescaped(std::string_view text) {
    std::wstring plain = widen(text);
    std::wstring out;
    for (std::size_t i = 0; i < plain.size(); ++i) {
        if (plain[i] != L'\\' || i + 1 == plain.size()) {
            out += plain[i];
            continue;
        }
        const wchar_t next = plain[++i];
        if (next == L'n')
            out += L'\n';
        else if (next == L'0')
            out += L'\0';
        else if (next == L'u' && i + 4 < plain.size()) {
            out += static_cast<wchar_t>(std::stoul(narrow(plain.substr(i + 1, 4)), nullptr, 16));
            i += 4;
        } else
            out += next;
    }
    return out;
}

// The JSON string literal that begins at `at` in `text` (its escapes: \", \\, \/, \n and \uXXXX).
std::wstring json_string_at(const std::string& text, std::size_t at) {
    std::wstring out;
    if (at >= text.size() || text[at] != '"')
        return out;
    const std::wstring wide = widen(text.substr(at + 1));
    for (std::size_t i = 0; i < wide.size() && wide[i] != L'"'; ++i) {
        if (wide[i] != L'\\' || i + 1 == wide.size()) {
            out += wide[i];
            continue;
        }
        const wchar_t next = wide[++i];
        if (next == L'n')
            out += L'\n';
        else if (next == L'u' && i + 4 < wide.size()) {
            out += static_cast<wchar_t>(std::stoul(narrow(wide.substr(i + 1, 4)), nullptr, 16));
            i += 4;
        } else
            out += next;
    }
    return out;
}

// --- the engine's state, on the UI thread -----------------------------------------------------

struct Creation {
    enum Stage { Environment, Returned, Controller } stage = Environment;
    HRESULT result = S_OK;
};

struct Engine {
    std::wstring record_path;
    std::deque<Creation> creations;
    UINT exit_delay = 1000;
    bool exit_event = true;
    bool old_runtime = false;
    std::vector<std::string> recorded;
    std::deque<std::string> steps;
    int scripts = 0;
    std::map<UINT_PTR, std::function<void()>> soon; // by the timer that runs it
    HWND parent = nullptr;

    void record(const std::string& line) {
        recorded.push_back(line);
        FILE* file = _wfopen(record_path.c_str(), L"ab");
        if (!file)
            return;
        const std::string text = escaped(line) + "\n";
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    bool seen(std::string_view prefix) const {
        for (const std::string& line : recorded)
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

Engine& engine() {
    static Engine instance;
    return instance;
}

void CALLBACK run_soon(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    Engine& e = engine();
    const auto found = e.soon.find(timer);
    if (found == e.soon.end())
        return;
    auto work = std::move(found->second);
    e.soon.erase(found);
    work();
}

// Runs `work` on a later turn of the UI thread's loop, after `delay` milliseconds.
void later(std::function<void()> work, UINT delay = 0) {
    const UINT_PTR timer = SetTimer(nullptr, 0, delay, run_soon);
    if (timer)
        engine().soon[timer] = std::move(work);
}

// --- COM objects ----------------------------------------------------------------------------

template <typename Base, const IID&... iids> class Object : public Base {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || (IsEqualIID(riid, iids) || ...)) {
            *out = static_cast<Base*>(this);
            this->AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_references;
        if (left == 0)
            delete this;
        return left;
    }
    virtual ~Object() = default;

  private:
    std::atomic<ULONG> m_references{1};
};

// Handlers the host registered for one event, called in order.
template <typename Handler> struct Event {
    std::map<std::int64_t, Handler*> handlers;
    std::int64_t next = 1;
    HRESULT add(Handler* handler, EventRegistrationToken* token) {
        if (!handler)
            return E_INVALIDARG;
        handler->AddRef();
        handlers[next] = handler;
        if (token)
            token->value = next;
        ++next;
        return S_OK;
    }
    HRESULT remove(EventRegistrationToken token) {
        const auto found = handlers.find(token.value);
        if (found == handlers.end())
            return E_INVALIDARG;
        found->second->Release();
        handlers.erase(found);
        return S_OK;
    }
    template <typename... Args> void fire(Args... args) {
        // A handler may remove itself or another while the event is told.
        std::vector<Handler*> copy;
        for (auto& [id, handler] : handlers) {
            handler->AddRef();
            copy.push_back(handler);
        }
        for (Handler* handler : copy) {
            handler->Invoke(args...);
            handler->Release();
        }
    }
    ~Event() {
        for (auto& [id, handler] : handlers)
            handler->Release();
    }
};

class Settings final : public Object<StubICoreWebView2Settings, IID_ICoreWebView2Settings> {
  public:
    HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) override {
        engine().record(std::string("devtools ") + (enabled ? "on" : "off"));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL enabled) override {
        engine().record(std::string("web messages ") + (enabled ? "on" : "off"));
        return S_OK;
    }
    // On by default: Ctrl+wheel, Ctrl+plus and Ctrl+minus zoom the page.
    // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2settings#get_iszoomcontrolenabled
    HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL enabled) override {
        zoom_control = enabled;
        engine().record(std::string("zoom control ") + (enabled ? "on" : "off"));
        return S_OK;
    }
    // On by default; off, a failed load shows a blank page instead.
    // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2settings#get_isbuiltinerrorpageenabled
    HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL enabled) override {
        error_page = enabled;
        engine().record(std::string("error page ") + (enabled ? "on" : "off"));
        return S_OK;
    }
    BOOL zoom_control = TRUE;
    BOOL error_page = TRUE;
};

class NavigationStarting final : public Object<StubICoreWebView2NavigationStartingEventArgs,
                                               IID_ICoreWebView2NavigationStartingEventArgs> {
  public:
    NavigationStarting(std::wstring uri, bool redirected, UINT64 id)
        : uri(std::move(uri)), redirected(redirected), id(id) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = handed_out(uri);
        return S_OK;
    }
    // Every navigation the script plays is a click's. That is all the arguments say of where a
    // navigation came from: no frame, no origin (Uri, IsUserInitiated, IsRedirected,
    // RequestHeaders, NavigationId, Cancel; then AdditionalAllowedFrameAncestors and
    // NavigationKind).
    // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2navigationstartingeventargs
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = TRUE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* out) override {
        *out = redirected;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
        *out = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        *out = id;
        return S_OK;
    }
    std::wstring uri;
    bool redirected;
    UINT64 id;
    BOOL cancel = FALSE;
};

class ContentLoading final : public Object<StubICoreWebView2ContentLoadingEventArgs,
                                           IID_ICoreWebView2ContentLoadingEventArgs> {
  public:
    bool error_page;
    UINT64 id;
    ContentLoading(bool error_page, UINT64 id) : error_page(error_page), id(id) {}
    HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* out) override {
        *out = error_page;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        *out = id;
        return S_OK;
    }
};

class NavigationCompleted final : public Object<StubICoreWebView2NavigationCompletedEventArgs2,
                                                IID_ICoreWebView2NavigationCompletedEventArgs,
                                                IID_ICoreWebView2NavigationCompletedEventArgs2> {
  public:
    NavigationCompleted(bool success, COREWEBVIEW2_WEB_ERROR_STATUS status, UINT64 id)
        : success(success), status(status), id(id) {}
    HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* out) override {
        *out = success;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* out) override {
        *out = status;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* out) override {
        *out = id;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* out) override {
        *out = success ? 200 : 0;
        return S_OK;
    }
    bool success;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    UINT64 id;
};

class DownloadOperation final
    : public Object<StubICoreWebView2DownloadOperation, IID_ICoreWebView2DownloadOperation> {
  public:
    explicit DownloadOperation(std::wstring uri) : uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = handed_out(uri);
        return S_OK;
    }
    std::wstring uri;
};

class DownloadStarting final : public Object<StubICoreWebView2DownloadStartingEventArgs,
                                             IID_ICoreWebView2DownloadStartingEventArgs> {
  public:
    explicit DownloadStarting(std::wstring uri)
        : operation(new DownloadOperation(std::move(uri))) {}
    ~DownloadStarting() override { operation->Release(); }
    HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation** out) override {
        operation->AddRef();
        *out = operation;
        return S_OK;
    }
    DownloadOperation* operation;
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
        *out = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
        *out = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    BOOL cancel = FALSE;
    BOOL handled = FALSE;
};

class LaunchingExternalUriScheme final
    : public Object<StubICoreWebView2LaunchingExternalUriSchemeEventArgs,
                    IID_ICoreWebView2LaunchingExternalUriSchemeEventArgs> {
  public:
    LaunchingExternalUriScheme(std::wstring uri, std::wstring origin, bool gesture)
        : uri(std::move(uri)), origin(std::move(origin)), gesture(gesture) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = handed_out(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_InitiatingOrigin(LPWSTR* out) override {
        *out = handed_out(origin);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = gesture;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* out) override {
        *out = cancel;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Cancel(BOOL value) override {
        cancel = value;
        return S_OK;
    }
    std::wstring uri;
    std::wstring origin;
    BOOL gesture;
    BOOL cancel = FALSE;
};

class WebMessage final : public Object<StubICoreWebView2WebMessageReceivedEventArgs,
                                       IID_ICoreWebView2WebMessageReceivedEventArgs> {
  public:
    WebMessage(std::wstring source, std::wstring text)
        : source(std::move(source)), text(std::move(text)) {}
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = handed_out(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* out) override {
        *out = handed_out(text);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* out) override {
        *out = handed_out(L"\"\"");
        return S_OK;
    }
    std::wstring source;
    std::wstring text;
};

class ResourceRequest final
    : public Object<StubICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
  public:
    explicit ResourceRequest(std::wstring uri) : uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = handed_out(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* out) override {
        *out = handed_out(L"GET");
        return S_OK;
    }
    std::wstring uri;
};

class ResourceResponse final
    : public Object<StubICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
  public:
    ResourceResponse(IStream* content, int status, std::wstring reason, std::wstring headers)
        : content(content), status(status), reason(std::move(reason)), headers(std::move(headers)) {
        if (content)
            content->AddRef();
    }
    ~ResourceResponse() override {
        if (content)
            content->Release();
    }
    HRESULT STDMETHODCALLTYPE get_StatusCode(int* out) override {
        *out = status;
        return S_OK;
    }
    std::string body() const {
        std::string text;
        if (!content)
            return text;
        LARGE_INTEGER start{};
        content->Seek(start, STREAM_SEEK_SET, nullptr);
        char buffer[4096];
        ULONG got = 0;
        while (SUCCEEDED(content->Read(buffer, sizeof buffer, &got)) && got > 0)
            text.append(buffer, got);
        return text;
    }
    IStream* content;
    int status;
    std::wstring reason;
    std::wstring headers;
};

class ResourceRequested final : public Object<StubICoreWebView2WebResourceRequestedEventArgs,
                                              IID_ICoreWebView2WebResourceRequestedEventArgs> {
  public:
    explicit ResourceRequested(std::wstring uri) : request(new ResourceRequest(std::move(uri))) {}
    ~ResourceRequested() override {
        request->Release();
        if (response)
            response->Release();
    }
    HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** out) override {
        request->AddRef();
        *out = request;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** out) override {
        if (response)
            response->AddRef();
        *out = response;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* value) override {
        if (value)
            value->AddRef();
        if (response)
            response->Release();
        response = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) override {
        *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
        return S_OK;
    }
    ResourceRequest* request;
    ICoreWebView2WebResourceResponse* response = nullptr;
};

class FrameInfo final : public Object<StubICoreWebView2FrameInfo, IID_ICoreWebView2FrameInfo> {
  public:
    explicit FrameInfo(std::wstring source) : source(std::move(source)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override {
        *out = handed_out(L"frame");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = handed_out(source);
        return S_OK;
    }
    std::wstring source;
};

class FrameInfoIterator final : public Object<StubICoreWebView2FrameInfoCollectionIterator,
                                              IID_ICoreWebView2FrameInfoCollectionIterator> {
  public:
    explicit FrameInfoIterator(std::vector<std::wstring> sources) : sources(std::move(sources)) {}
    HRESULT STDMETHODCALLTYPE get_HasCurrent(BOOL* out) override {
        *out = at < sources.size();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetCurrent(ICoreWebView2FrameInfo** out) override {
        if (at >= sources.size())
            return E_INVALIDARG;
        *out = new FrameInfo(sources[at]);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE MoveNext(BOOL* out) override {
        if (at < sources.size())
            ++at;
        *out = at < sources.size();
        return S_OK;
    }
    std::vector<std::wstring> sources;
    std::size_t at = 0;
};

class FrameInfos final
    : public Object<StubICoreWebView2FrameInfoCollection, IID_ICoreWebView2FrameInfoCollection> {
  public:
    explicit FrameInfos(std::vector<std::wstring> sources) : sources(std::move(sources)) {}
    HRESULT STDMETHODCALLTYPE GetIterator(ICoreWebView2FrameInfoCollectionIterator** out) override {
        *out = new FrameInfoIterator(sources);
        return S_OK;
    }
    std::vector<std::wstring> sources;
};

class ProcessFailed final : public Object<StubICoreWebView2ProcessFailedEventArgs2,
                                          IID_ICoreWebView2ProcessFailedEventArgs,
                                          IID_ICoreWebView2ProcessFailedEventArgs2> {
  public:
    explicit ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind, int exit_code = 0,
                           std::vector<std::wstring> frames = {})
        : kind(kind), exit_code(exit_code), frames(std::move(frames)) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_ExitCode(int* out) override {
        *out = exit_code;
        return S_OK;
    }
    // "the frames ... whose process failed" (icorewebview2processfailedeventargs2).
    HRESULT STDMETHODCALLTYPE
    get_FrameInfosForFailedProcess(ICoreWebView2FrameInfoCollection** out) override {
        *out = new FrameInfos(frames);
        return S_OK;
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
    int exit_code;
    std::vector<std::wstring> frames;
};

class BrowserExited final : public Object<StubICoreWebView2BrowserProcessExitedEventArgs,
                                          IID_ICoreWebView2BrowserProcessExitedEventArgs> {
  public:
    explicit BrowserExited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind) : kind(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_BrowserProcessExitKind(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND* out) override {
        *out = kind;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* out) override {
        *out = 4242;
        return S_OK;
    }
    COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND kind;
};

class NewWindowRequested final : public Object<StubICoreWebView2NewWindowRequestedEventArgs,
                                               IID_ICoreWebView2NewWindowRequestedEventArgs> {
  public:
    explicit NewWindowRequested(std::wstring uri) : uri(std::move(uri)) {}
    HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* out) override {
        *out = handed_out(uri);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Handled(BOOL value) override {
        handled = value;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Handled(BOOL* out) override {
        *out = handled;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* out) override {
        *out = TRUE;
        return S_OK;
    }
    std::wstring uri;
    BOOL handled = FALSE;
};

class Frame final
    : public Object<StubICoreWebView2Frame2, IID_ICoreWebView2Frame, IID_ICoreWebView2Frame2> {
  public:
    explicit Frame(std::wstring source) : source(std::move(source)) {}
    HRESULT STDMETHODCALLTYPE get_Name(LPWSTR* out) override {
        *out = handed_out(L"frame");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE add_Destroyed(ICoreWebView2FrameDestroyedEventHandler* handler,
                                            EventRegistrationToken* token) override {
        return destroyed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2FrameWebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return messages.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        engine().record("frame-posted " + narrow(text));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
        return messages.remove(token);
    }
    HRESULT STDMETHODCALLTYPE
    add_ContentLoading(ICoreWebView2FrameContentLoadingEventHandler* handler,
                       EventRegistrationToken* token) override {
        return content_loading.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
        return content_loading.remove(token);
    }
    // The frame shows a document of another address.
    void navigate(std::wstring to) {
        source = std::move(to);
        auto* loading = new ContentLoading(false, 0);
        content_loading.fire(static_cast<ICoreWebView2Frame*>(this), loading);
        loading->Release();
        engine().record("frame committed " + narrow(source));
    }
    HRESULT STDMETHODCALLTYPE IsDestroyed(BOOL* out) override {
        *out = FALSE;
        return S_OK;
    }
    std::wstring source;
    bool nested = false;
    Event<ICoreWebView2FrameDestroyedEventHandler> destroyed;
    Event<ICoreWebView2FrameWebMessageReceivedEventHandler> messages;
    Event<ICoreWebView2FrameContentLoadingEventHandler> content_loading;
};

class FrameCreated final : public Object<StubICoreWebView2FrameCreatedEventArgs,
                                         IID_ICoreWebView2FrameCreatedEventArgs> {
  public:
    explicit FrameCreated(Frame* frame) : frame(frame) { frame->AddRef(); }
    ~FrameCreated() override { frame->Release(); }
    HRESULT STDMETHODCALLTYPE get_Frame(ICoreWebView2Frame** out) override {
        frame->AddRef();
        *out = frame;
        return S_OK;
    }
    Frame* frame;
};

class Environment;

// The origin of an address, as the engine compares them: scheme, host and port, or the
// address itself when it has none to speak of.
std::wstring origin_of(const std::wstring& uri) {
    const auto scheme_end = uri.find(L"://");
    if (scheme_end == std::wstring::npos)
        return uri;
    const auto path = uri.find_first_of(L"/?#", scheme_end + 3);
    return uri.substr(0, path);
}

// Whether an address names this machine: every *.localhost name does, without any lookup.
bool on_this_machine(const std::wstring& uri) {
    std::wstring host = origin_of(uri);
    if (const auto scheme_end = host.find(L"://"); scheme_end != std::wstring::npos)
        host = host.substr(scheme_end + 3);
    if (const auto at = host.rfind(L'@'); at != std::wstring::npos)
        host = host.substr(at + 1);
    if (const auto colon = host.rfind(L':'); colon != std::wstring::npos)
        host = host.substr(0, colon);
    if (!host.empty() && host.back() == L'.')
        host.pop_back();
    return host == L"localhost" ||
           (host.size() > 10 && host.compare(host.size() - 10, 10, L".localhost") == 0);
}

bool is_web_scheme(const std::wstring& uri) {
    for (const wchar_t* scheme :
         {L"http:", L"https:", L"about:", L"data:", L"blob:", L"javascript:"})
        if (uri.rfind(scheme, 0) == 0)
            return true;
    return false;
}

// The runtime the script plays (CORVANTA_ENGINE_RUNTIME): "109", the last that Windows 7 and
// 8.1 get, stops before the interfaces of later runtimes; anything else has them all.
bool g_old_runtime = false;

class WebView final
    : public Object<
          StubICoreWebView2_22, IID_ICoreWebView2, IID_ICoreWebView2_2, IID_ICoreWebView2_3,
          IID_ICoreWebView2_4, IID_ICoreWebView2_5, IID_ICoreWebView2_6, IID_ICoreWebView2_7,
          IID_ICoreWebView2_8, IID_ICoreWebView2_9, IID_ICoreWebView2_10, IID_ICoreWebView2_11,
          IID_ICoreWebView2_12, IID_ICoreWebView2_13, IID_ICoreWebView2_14, IID_ICoreWebView2_15,
          IID_ICoreWebView2_16, IID_ICoreWebView2_17, IID_ICoreWebView2_18, IID_ICoreWebView2_19,
          IID_ICoreWebView2_20, IID_ICoreWebView2_21, IID_ICoreWebView2_22> {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // LaunchingExternalUriScheme (ICoreWebView2_18) came with SDK 1.0.1823.32 and the
        // filter with request source kinds (ICoreWebView2_22) with 1.0.2365.46: runtime 109
        // has neither.
        // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_18
        // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_22
        if (g_old_runtime && out) {
            for (const IID* newer :
                 {&IID_ICoreWebView2_18, &IID_ICoreWebView2_19, &IID_ICoreWebView2_20,
                  &IID_ICoreWebView2_21, &IID_ICoreWebView2_22})
                if (IsEqualIID(riid, *newer)) {
                    *out = nullptr;
                    return E_NOINTERFACE;
                }
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** out) override {
        settings->AddRef();
        *out = settings;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* out) override {
        *out = handed_out(source);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
        engine().record("navigate " + narrow(uri));
        AddRef();
        later([this, target = std::wstring(uri)] {
            load(target);
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reload() override {
        engine().record("reload");
        return Navigate(source.c_str());
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                           EventRegistrationToken* token) override {
        return starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
        return content_loading.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE
    add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                            EventRegistrationToken* token) override {
        return completed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE
    add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return messages.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
        engine().record("posted " + narrow(text));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
        LPCWSTR script,
        ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* handler) override {
        Engine& e = engine();
        const int number = ++e.scripts;
        const std::wstring path = e.record_path + L".script-" + std::to_wstring(number) + L".js";
        if (FILE* file = _wfopen(path.c_str(), L"wb")) {
            const std::string text = narrow(script);
            std::fwrite(text.data(), 1, text.size(), file);
            std::fclose(file);
        }
        e.record("script " + std::to_string(number));
        if (handler) {
            handler->AddRef();
            later([handler, number] {
                handler->Invoke(S_OK, std::to_wstring(number).c_str());
                handler->Release();
            });
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
        return new_window.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
        filters.push_back({uri, false});
        engine().record("filter " + narrow(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilterWithRequestSourceKinds(
        const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT,
        const COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS kinds) override {
        // "API returns E_INVALIDARG if requestSourceKinds equals to zero."
        // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_22#addwebresourcerequestedfilterwithrequestsourcekinds
        if (kinds == COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_NONE)
            return E_INVALIDARG;
        filters.push_back(
            {uri, (kinds & COREWEBVIEW2_WEB_RESOURCE_REQUEST_SOURCE_KINDS_DOCUMENT) != 0});
        engine().record("filter with source kinds " + narrow(uri));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                EventRegistrationToken* token) override {
        return frame_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE
    add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
        return download_starting.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE
    add_LaunchingExternalUriScheme(ICoreWebView2LaunchingExternalUriSchemeEventHandler* handler,
                                   EventRegistrationToken* token) override {
        return launching.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE
    add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return resources.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                EventRegistrationToken* token) override {
        return process_failed.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                               EventRegistrationToken* token) override {
        return frame_created.add(handler, token);
    }

    // A navigation of the main frame, as the engine makes one: asked first, then loaded.
    // A policy's refusal ends the navigation as cancelled, at its start or at a redirect.
    bool ask(const std::wstring& uri, bool redirected, UINT64 id) {
        auto* args = new NavigationStarting(uri, redirected, id);
        starting.fire(static_cast<ICoreWebView2*>(this), args);
        const bool cancelled = args->cancel;
        args->Release();
        if (!cancelled)
            return true;
        // "Navigations to about:blank are now cancellable via the NavigationStarting event"
        // came with runtime 121 (SDK 1.0.2277.86); before, "Cancellation for navigation to
        // about:blank ... is not supported": runtime 109 loads it all the same.
        // https://learn.microsoft.com/microsoft-edge/webview2/release-notes/sdk/1-0-2277-86
        // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2navigationstartingeventargs?view=webview2-1.0.1210.39#get_cancel
        if (g_old_runtime && uri == L"about:blank") {
            engine().record("cancel ignored " + narrow(uri));
            return true;
        }
        engine().record("cancelled " + narrow(uri));
        auto* done =
            new NavigationCompleted(false, COREWEBVIEW2_WEB_ERROR_STATUS_OPERATION_CANCELED, id);
        completed.fire(static_cast<ICoreWebView2*>(this), done);
        done->Release();
        return false;
    }

    // A navigation of the main frame, as the engine makes one: asked first (and again at a
    // redirect to `redirect_to`), then loaded.
    void load(const std::wstring& first, const std::wstring& redirect_to = {}) {
        if (closed)
            return;
        const UINT64 id = ++navigations;
        if (!ask(first, false, id))
            return;
        if (!redirect_to.empty() && !ask(redirect_to, true, id))
            return;
        const std::wstring uri = redirect_to.empty() ? first : redirect_to;
        // An address the script made unreachable gets the engine's error page.
        bool reachable = true;
        for (const std::wstring& prefix : unreachable)
            reachable = reachable && uri.rfind(prefix, 0) != 0;
        if (reachable)
            request(uri, nullptr);
        source = uri;
        // The document that kept the record is gone.
        own_navigations.clear();
        // A failed load replaces the document with the engine's error page, or with a blank
        // page when that is off: "When disabled, a blank page is displayed when the related
        // error happens."
        // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2settings#get_isbuiltinerrorpageenabled
        auto* loading = new ContentLoading(!reachable, id);
        content_loading.fire(static_cast<ICoreWebView2*>(this), loading);
        loading->Release();
        engine().record((reachable ? "committed " : "failed ") + narrow(uri));
        if (!reachable)
            engine().record(settings->error_page ? "shows the error page" : "shows a blank page");
        auto* done =
            new NavigationCompleted(reachable,
                                    reachable ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                              : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
                                    id);
        completed.fire(static_cast<ICoreWebView2*>(this), done);
        done->Release();
    }

    // Whether a filter raises the request event for `uri` asked by the document of `frame`
    // (null: the main frame). The plain filter fires "only for the main frame and its
    // same-origin iframes"; the one with the document source kind for every frame.
    // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#addwebresourcerequestedfilter
    bool raises(const std::wstring& uri, const Frame* frame) const;

    // A request of the main frame's document or of a frame's. One that no filter raises, or
    // that the host leaves unanswered, goes to the network: "If put_Response is not called,
    // the request will continue as normal." For this machine's names (every *.localhost) the
    // record says so: some local program would have answered it.
    // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_webresourcerequested
    void request(const std::wstring& uri, const Frame* frame) {
        if (!raises(uri, frame)) {
            if (on_this_machine(uri))
                engine().record("network " + narrow(uri));
            return;
        }
        auto* args = new ResourceRequested(uri);
        resources.fire(static_cast<ICoreWebView2*>(this), args);
        if (!args->response) {
            engine().record("unanswered " + narrow(uri));
            if (on_this_machine(uri))
                engine().record("network " + narrow(uri));
        } else {
            auto* response = static_cast<ResourceResponse*>(args->response);
            std::string line = "response " + narrow(uri) + " " + std::to_string(response->status) +
                               " " + narrow(response->reason);
            engine().record(line);
            std::wstringstream headers(response->headers);
            std::wstring header;
            while (std::getline(headers, header)) {
                if (!header.empty() && header.back() == L'\r')
                    header.pop_back();
                if (!header.empty())
                    engine().record("header " + narrow(header));
            }
            const std::string body = response->body();
            engine().record("body " + std::to_string(body.size()) + " " + body.substr(0, 80));
        }
        args->Release();
    }

    // A navigation of a frame the page holds (`key` names it; one not seen before is a new
    // frame of the main document, or, `nested`, a frame inside one, which the engine reports
    // to no FrameCreated handler of ICoreWebView2_4: "FrameCreated event is raised currently
    // only for top level iframes"). Frame navigations are asked of FrameNavigationStarting
    // first; a cancelled one stays where it was.
    // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#add_framenavigationstarting
    // https://github.com/MicrosoftEdge/WebView2Feedback/issues/2440
    void frame_navigate(const std::wstring& key, const std::wstring& to, bool nested) {
        Frame* frame = frame_for(key, nested);
        // The document's request does not wait for the host's answer: "For performance
        // reasons, GET HTTP requests may happen, while the host is responding." A cancel keeps
        // the frame where it was, not the request from going out.
        // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2navigationstartingeventargs#get_cancel
        const bool fetched = to.rfind(L"http:", 0) == 0 || to.rfind(L"https:", 0) == 0;
        if (fetched)
            request(to, frame);
        auto* args = new NavigationStarting(to, false, ++navigations);
        frame_starting.fire(static_cast<ICoreWebView2*>(this), args);
        const bool cancelled = args->cancel;
        args->Release();
        if (cancelled) {
            engine().record("frame cancelled " + narrow(to));
            return;
        }
        if (!is_web_scheme(to)) {
            launch(to, origin_of(frame->source), true);
            return;
        }
        if (!fetched)
            request(to, frame);
        frame->navigate(to);
    }

    // A request of a frame's document for another resource (a fetch, an image).
    void frame_fetch(const std::wstring& key, const std::wstring& uri, bool nested) {
        request(uri, frame_for(key, nested));
    }

    // A scheme the system hands to another program. "If the request is initiated by a
    // cross-origin frame without a user gesture, the request will be blocked and the
    // LaunchingExternalUriScheme event will not be raised"; otherwise the host is asked, on
    // runtimes that have the event, and the program starts unless it cancels.
    // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2_18#add_launchingexternalurischeme
    void launch(const std::wstring& uri, const std::wstring& initiator, bool gesture) {
        if (!gesture && initiator != origin_of(source)) {
            engine().record("blocked launch " + narrow(uri));
            return;
        }
        if (!g_old_runtime) {
            auto* args = new LaunchingExternalUriScheme(uri, initiator, gesture);
            launching.fire(static_cast<ICoreWebView2*>(this), args);
            const bool cancelled = args->cancel;
            args->Release();
            if (cancelled) {
                engine().record("launch cancelled " + narrow(uri));
                return;
            }
        }
        engine().record("launched " + narrow(uri));
    }

    // A main-frame navigation whose answer is a file to save. It completes as a failure with
    // status 0 and CONNECTION_ABORTED, and in the order reported the completion comes before
    // DownloadStarting; no document replaces the page.
    // https://github.com/MicrosoftEdge/WebView2Feedback/issues/5172
    // https://github.com/MicrosoftEdge/WebView2Feedback/issues/4417
    void download(const std::wstring& uri) {
        if (closed)
            return;
        const UINT64 id = ++navigations;
        if (!ask(uri, false, id))
            return;
        request(uri, nullptr);
        auto* done =
            new NavigationCompleted(false, COREWEBVIEW2_WEB_ERROR_STATUS_CONNECTION_ABORTED, id);
        completed.fire(static_cast<ICoreWebView2*>(this), done);
        done->Release();
        auto* starting_download = new DownloadStarting(uri);
        download_starting.fire(static_cast<ICoreWebView2*>(this), starting_download);
        engine().record(std::string("download ") +
                        (starting_download->cancel ? "cancelled " : "saved ") + narrow(uri));
        starting_download->Release();
    }

    // A navigation the top document starts itself (a link, a script): the engine raises the
    // Navigation API's navigate event in the document first, which the host's page API script
    // keeps, then NavigationStarting. The HTML standard's navigate algorithm fires the event
    // before anything is fetched, and only where "navigable's active document's origin is same
    // origin-domain with sourceDocument's origin", so a frame of another origin that sends the
    // window elsewhere leaves no record (frame_top); neither does the host's Navigate, which
    // is the browser's own ("userInvolvement is not 'browser UI'").
    // https://html.spec.whatwg.org/multipage/browsing-the-web.html#navigate
    // https://crbug.com/1266580
    void page_navigate(const std::wstring& uri, const std::wstring& redirect_to = {}) {
        own_navigations.push_back({uri, GetTickCount64()});
        load(uri, redirect_to);
    }

    // A frame's link with target=_top, clicked by the user: the main frame's navigation, told
    // to the host as any other (NavigationStarting, IsUserInitiated TRUE), and nothing in the
    // top document.
    void frame_top(const std::wstring& key, const std::wstring& uri) {
        frame_for(key);
        load(uri);
    }

    // The top document runs the script; its answer comes later, as JSON, or "null" when the
    // script throws.
    // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2#executescript
    // The one script the host sends is the page API's question whether the document started a
    // navigation to an address: answered as the page API script answers it (kPageApiScript in
    // the Windows shell; tests/windows/page_api_check.js runs it), from the document's record:
    // a record of the last 10 s for the address, used up by the answer.
    HRESULT STDMETHODCALLTYPE
    ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* handler) override {
        if (closed)
            return E_FAIL;
        const std::string text = narrow(script ? script : L"");
        engine().record("execute " + text);
        std::string answer = "null";
        const std::string query = "window.__CORVANTA_OWN_NAVIGATION__(";
        if (text.rfind(query, 0) == 0) {
            const std::wstring asked = json_string_at(text, query.size());
            answer = "false";
            const ULONGLONG now = GetTickCount64();
            for (auto seen = own_navigations.rbegin(); seen != own_navigations.rend(); ++seen)
                if (seen->uri == asked && now - seen->at <= 10000) {
                    own_navigations.erase(std::next(seen).base());
                    answer = "true";
                    break;
                }
        }
        if (handler) {
            handler->AddRef();
            later([handler, answer] {
                engine().record("page answers " + answer);
                handler->Invoke(S_OK, widen(answer).c_str());
                handler->Release();
            });
        }
        return S_OK;
    }

    void message(const std::wstring& from, const std::wstring& text) {
        auto* args = new WebMessage(from, text);
        messages.fire(static_cast<ICoreWebView2*>(this), args);
        args->Release();
    }

    // The frame the script names by `key` (its first address), made when first named.
    Frame* frame_for(const std::wstring& key, bool nested = false) {
        Frame*& frame = frames[key];
        if (!frame) {
            frame = new Frame(key);
            frame->nested = nested;
            if (!nested) {
                auto* created = new FrameCreated(frame);
                frame_created.fire(static_cast<ICoreWebView2*>(this), created);
                created->Release();
            }
        }
        return frame;
    }

    // A frame's document posts a message. A nested frame's reaches the host only through a
    // frame object the host holds for it, which this runtime never hands out (ICoreWebView2Frame7
    // tracks nested frames): it goes nowhere, and its sender waits.
    // https://github.com/MicrosoftEdge/WebView2Feedback/issues/2836
    void frame_message(const std::wstring& key, const std::wstring& text) {
        Frame* frame = frame_for(key);
        if (frame->nested) {
            engine().record("nested message lost");
            return;
        }
        auto* args = new WebMessage(frame->source, text);
        frame->messages.fire(static_cast<ICoreWebView2Frame*>(frame), args);
        args->Release();
    }

    void open_window(const std::wstring& uri) {
        auto* args = new NewWindowRequested(uri);
        new_window.fire(static_cast<ICoreWebView2*>(this), args);
        engine().record(std::string("new-window ") + (args->handled ? "handled" : "open"));
        args->Release();
    }

    void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind, int exit_code = 0,
              std::vector<std::wstring> frames = {}) {
        auto* args = new ProcessFailed(kind, exit_code, std::move(frames));
        process_failed.fire(static_cast<ICoreWebView2*>(this), args);
        args->Release();
    }

    ~WebView() override {
        settings->Release();
        for (auto& [source, frame] : frames)
            frame->Release();
    }

    Settings* settings = new Settings;
    std::wstring source = L"about:blank";
    bool closed = false;
    struct Filter {
        std::wstring pattern;
        bool every_frame; // added with the document source kind
    };
    std::vector<Filter> filters;
    std::vector<std::wstring> unreachable;
    UINT64 navigations = 0;
    // The navigate events the top document saw, as its page API script keeps them.
    struct OwnNavigation {
        std::wstring uri;
        ULONGLONG at;
    };
    std::vector<OwnNavigation> own_navigations;
    std::map<std::wstring, Frame*> frames;
    Event<ICoreWebView2NavigationStartingEventHandler> starting;
    Event<ICoreWebView2ContentLoadingEventHandler> content_loading;
    Event<ICoreWebView2NavigationCompletedEventHandler> completed;
    Event<ICoreWebView2WebMessageReceivedEventHandler> messages;
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window;
    Event<ICoreWebView2WebResourceRequestedEventHandler> resources;
    Event<ICoreWebView2ProcessFailedEventHandler> process_failed;
    Event<ICoreWebView2FrameCreatedEventHandler> frame_created;
    Event<ICoreWebView2NavigationStartingEventHandler> frame_starting;
    Event<ICoreWebView2DownloadStartingEventHandler> download_starting;
    Event<ICoreWebView2LaunchingExternalUriSchemeEventHandler> launching;
};

bool WebView::raises(const std::wstring& uri, const Frame* frame) const {
    const bool same_origin = !frame || origin_of(frame->source) == origin_of(source);
    for (const Filter& filter : filters)
        if ((same_origin || filter.every_frame) &&
            PathMatchSpecW(uri.c_str(), filter.pattern.c_str()))
            return true;
    return false;
}

// The webview the script acts on: the newest one.
WebView* g_webview = nullptr;

// The webview's own window, a child of the host's: it takes keys only while it has the focus,
// which the engine never takes by itself. The host must call MoveFocus, otherwise the keys go
// to its own window ("WebView gets focus and focus is set to correspondent element in the
// page").
// https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller#movefocus
LRESULT CALLBACK page_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_CHAR) {
        const wchar_t typed[2] = {static_cast<wchar_t>(wparam), 0};
        engine().record("typed " + narrow(typed));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

HWND make_page_window(HWND parent) {
    static const bool registered = [] {
        WNDCLASSW page_class{};
        page_class.lpfnWndProc = page_window_procedure;
        page_class.hInstance = GetModuleHandleW(nullptr);
        page_class.lpszClassName = L"CorvantaSimulatedPage";
        return RegisterClassW(&page_class) != 0;
    }();
    if (!registered || !parent)
        return nullptr;
    RECT area{};
    GetClientRect(parent, &area);
    return CreateWindowExW(0, L"CorvantaSimulatedPage", L"", WS_CHILD | WS_VISIBLE, 0, 0,
                           area.right, area.bottom, parent, nullptr, GetModuleHandleW(nullptr),
                           nullptr);
}
class Environment;
void browser_exits(Environment* environment);

class Controller final : public Object<StubICoreWebView2Controller2, IID_ICoreWebView2Controller,
                                       IID_ICoreWebView2Controller2> {
  public:
    HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) override {
        if (closed)
            return E_FAIL;
        engine().record(reason == COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC ? "focus programmatic"
                                                                              : "focus by tab");
        if (page)
            SetFocus(page);
        return S_OK;
    }
    // "needed for accessibility and certain dialogs in WebView to work correctly" on WM_MOVE
    // and WM_MOVING.
    // https://learn.microsoft.com/microsoft-edge/webview2/reference/win32/icorewebview2controller#notifyparentwindowpositionchanged
    HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
        engine().record("parent moved");
        return S_OK;
    }
    explicit Controller(Environment* environment);
    ~Controller() override;
    HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** out) override {
        if (closed) {
            *out = nullptr;
            return E_FAIL;
        }
        webview->AddRef();
        *out = webview;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
        engine().record("bounds " + std::to_string(bounds.right - bounds.left) + "x" +
                        std::to_string(bounds.bottom - bounds.top));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR colour) override {
        engine().record("background " + std::to_string(colour.R) + " " + std::to_string(colour.G) +
                        " " + std::to_string(colour.B));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Close() override;
    WebView* webview = new WebView;
    Environment* environment;
    bool closed = false;
    HWND page = nullptr;
};

void play_next();

// The user data folder as the browser process holds it: a file in it that says until when
// (GetTickCount64, the same in every process). A process that ends before its browser process
// leaves the file behind, as the real engine's browser process outlives the host.
std::wstring folder_lock(const std::wstring& folder) {
    return folder + L"\\simulated-browser-process";
}

bool folder_held(const std::wstring& folder) {
    FILE* file = _wfopen(folder_lock(folder).c_str(), L"rb");
    if (!file)
        return false;
    unsigned long long until = 0;
    const bool read = std::fscanf(file, "%llu", &until) == 1;
    std::fclose(file);
    return read && GetTickCount64() < until;
}

void hold_folder(const std::wstring& folder, ULONGLONG until) {
    CreateDirectoryW(folder.c_str(), nullptr);
    if (FILE* file = _wfopen(folder_lock(folder).c_str(), L"wb")) {
        std::fprintf(file, "%llu", static_cast<unsigned long long>(until));
        std::fclose(file);
    }
}

class Environment final
    : public Object<StubICoreWebView2Environment5, IID_ICoreWebView2Environment,
                    IID_ICoreWebView2Environment2, IID_ICoreWebView2Environment3,
                    IID_ICoreWebView2Environment4, IID_ICoreWebView2Environment5> {
  public:
    Environment(std::wstring folder, Creation creation)
        : folder(std::move(folder)), creation(creation) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        // A runtime before 1.0.992.28 has no ICoreWebView2Environment5
        // (icorewebview2environment5, "Applies to").
        if (engine().old_runtime && !IsEqualIID(riid, IID_IUnknown) &&
            !IsEqualIID(riid, IID_ICoreWebView2Environment)) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return Object::QueryInterface(riid, out);
    }
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (!handler)
            return E_INVALIDARG;
        engine().parent = parent;
        engine().record("controller");
        handler->AddRef();
        AddRef();
        later([this, handler, parent] {
            if (creation.stage == Creation::Controller && FAILED(creation.result)) {
                char code[16];
                std::snprintf(code, sizeof code, "%08lX",
                              static_cast<unsigned long>(creation.result));
                engine().record(std::string("controller answers 0x") + code);
                handler->Invoke(creation.result, nullptr);
            } else {
                auto* controller = new Controller(this);
                controller->page = make_page_window(parent);
                handler->Invoke(S_OK, controller);
                controller->Release();
                static bool playing = false;
                if (!playing) {
                    playing = true;
                    later(play_next);
                }
            }
            handler->Release();
            Release();
        });
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                              ICoreWebView2WebResourceResponse** out) override {
        *out =
            new ResourceResponse(content, status, reason ? reason : L"", headers ? headers : L"");
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE
    add_BrowserProcessExited(ICoreWebView2BrowserProcessExitedEventHandler* handler,
                             EventRegistrationToken* token) override {
        return browser_exited.add(handler, token);
    }
    HRESULT STDMETHODCALLTYPE remove_BrowserProcessExited(EventRegistrationToken token) override {
        return browser_exited.remove(token);
    }
    std::wstring folder;
    Creation creation;
    int open = 0;         // webviews not yet closed
    bool exiting = false; // its browser process is on its way out
    Event<ICoreWebView2BrowserProcessExitedEventHandler> browser_exited;
};

// Every environment made, for the steps that end their browser processes.
std::vector<Environment*> g_environments;

Controller::Controller(Environment* environment) : environment(environment) {
    environment->AddRef();
    ++environment->open;
    if (g_webview)
        g_webview->Release();
    g_webview = webview;
    webview->AddRef();
}

Controller::~Controller() {
    webview->Release();
    environment->Release();
}

HRESULT STDMETHODCALLTYPE Controller::Close() {
    if (closed)
        return S_OK;
    engine().record("closed");
    closed = true;
    webview->closed = true;
    if (page)
        DestroyWindow(std::exchange(page, nullptr));
    // "when all associated WebViews are closed" the browser process ends
    // (icorewebview2environment5).
    if (--environment->open == 0)
        browser_exits(environment);
    return S_OK;
}

// The browser process ends, and only "after all resources have been released (including the
// user data folder)" is BrowserProcessExited raised (icorewebview2environment5): the folder is
// held until then, however long the host itself takes to end.
void browser_exits(Environment* environment) {
    if (environment->exiting)
        return;
    environment->exiting = true;
    Engine& e = engine();
    hold_folder(environment->folder, GetTickCount64() + e.exit_delay);
    environment->AddRef();
    later(
        [environment] {
            Engine& e = engine();
            DeleteFileW(folder_lock(environment->folder).c_str());
            e.record("browser process exited");
            if (e.exit_event && !e.old_runtime) {
                auto* args = new BrowserExited(COREWEBVIEW2_BROWSER_PROCESS_EXIT_KIND_NORMAL);
                environment->browser_exited.fire(
                    static_cast<ICoreWebView2Environment*>(environment), args);
                args->Release();
            }
            environment->Release();
        },
        e.exit_delay);
}

// --- the script -------------------------------------------------------------------------------

// The rest of `line` after its first word, and that word.
std::pair<std::string, std::string> split(const std::string& line) {
    const auto cut = line.find(' ');
    if (cut == std::string::npos)
        return {line, {}};
    return {line.substr(0, cut), line.substr(cut + 1)};
}

// The text before and after the first `separator`.
std::pair<std::string, std::string> split_at(const std::string& text, char separator) {
    const auto cut = text.find(separator);
    if (cut == std::string::npos)
        return {text, {}};
    return {text.substr(0, cut), text.substr(cut + 1)};
}

// Where the host's window is and its outer size: "window LEFT TOP WIDTHxHEIGHT".
void record_window(HWND window) {
    RECT area{};
    GetWindowRect(window, &area);
    engine().record("window " + std::to_string(area.left) + " " + std::to_string(area.top) + " " +
                    std::to_string(area.right - area.left) + "x" +
                    std::to_string(area.bottom - area.top));
}

int g_waited = 0;
constexpr int kUnresponsiveEvery = 2000;

void play_next() {
    Engine& e = engine();
    if (e.steps.empty())
        return;
    const std::string step = e.steps.front();
    const auto [verb, rest] = split(step);
    // A wait step polls its condition every 20 ms until it holds, or gives up after `tries`
    // and closes the window with a line that says what it waited for.
    const auto wait_step = [&](bool met, int tries, const std::string& what) {
        if (!met) {
            if (++g_waited > tries) {
                e.record("timed out waiting for " + what);
                e.steps.clear();
                PostMessageW(e.parent, WM_CLOSE, 0, 0);
                return;
            }
            later(play_next, 20);
            return;
        }
        g_waited = 0;
        e.steps.pop_front();
        later(play_next);
    };
    if (verb == "wait") {
        // For a line of the record that starts with the rest, 30 s at most.
        wait_step(e.seen(rest), 1500, rest);
        return;
    }
    if (verb == "wait-long") {
        // The same, 120 s at most: for the watchdog's own schedule.
        wait_step(e.seen(rest), 6000, rest);
        return;
    }
    if (verb == "wait-file") {
        // For the test to make the file named by the rest (a Windows path), 60 s at most.
        wait_step(GetFileAttributesW(widen(rest).c_str()) != INVALID_FILE_ATTRIBUTES, 3000,
                  "the file " + rest);
        return;
    }
    e.steps.pop_front();
    e.record("step " + step);
    WebView* webview = g_webview;
    if (verb == "pause") {
        later(play_next, static_cast<UINT>(std::stoul(rest)));
        return;
    }
    if (verb == "close") {
        PostMessageW(e.parent, WM_CLOSE, 0, 0);
    } else if (!webview) {
        e.record("no webview for " + step);
    } else if (verb == "navigate") {
        // The page's own navigation.
        webview->page_navigate(widen(rest));
    } else if (verb == "redirect") {
        const auto [from, to] = split(rest);
        webview->page_navigate(widen(from), widen(to));
    } else if (verb == "frame-top") {
        // A frame (named by its first address) sends the window to the rest's address.
        const auto [key, to] = split(rest);
        webview->frame_top(widen(key), widen(to));
    } else if (verb == "message") {
        // From the main frame's document, whose address the engine knows.
        webview->message(webview->source, unescaped(rest));
    } else if (verb == "message-then-navigate") {
        // The page calls and goes elsewhere before any answer can come.
        const auto [to, text] = split(rest);
        webview->message(webview->source, unescaped(text));
        webview->page_navigate(widen(to));
    } else if (verb == "message-then-redirect") {
        // The same, to an address whose server sends the window on to another (of another
        // origin, say) at once.
        const auto [from, more] = split(rest);
        const auto [to, text] = split(more);
        webview->message(webview->source, unescaped(text));
        webview->page_navigate(widen(from), widen(to));
    } else if (verb == "frame-then-navigate") {
        // A frame calls and shows another document (of `to`) before any answer can come.
        const auto [from, more] = split(rest);
        const auto [to, text] = split(more);
        webview->frame_message(widen(from), unescaped(text));
        if (Frame* frame = webview->frames[widen(from)])
            frame->navigate(widen(to));
    } else if (verb == "frame") {
        const auto [source, text] = split(rest);
        webview->frame_message(widen(source), unescaped(text));
    } else if (verb == "unreachable") {
        webview->unreachable.push_back(widen(rest));
    } else if (verb == "request") {
        webview->request(widen(rest), nullptr);
    } else if (verb == "frame-navigate" || verb == "nested-navigate") {
        // A frame (named by its first address) navigates itself; a nested one is inside a
        // frame of the page.
        const auto [key, to] = split(rest);
        webview->frame_navigate(widen(key), widen(to), verb == "nested-navigate");
    } else if (verb == "frame-fetch" || verb == "nested-fetch") {
        const auto [key, uri] = split(rest);
        webview->frame_fetch(widen(key), widen(uri), verb == "nested-fetch");
    } else if (verb == "nested-frame") {
        const auto [key, text] = split(rest);
        webview->frame_for(widen(key), true);
        webview->frame_message(widen(key), unescaped(text));
    } else if (verb == "blur") {
        // The host's own window takes the keys, as after a click on its frame.
        SetFocus(e.parent);
    } else if (verb == "launch") {
        // A page of `origin` starts another program by a user's gesture.
        const auto [origin, uri] = split(rest);
        webview->launch(widen(uri), widen(origin), true);
    } else if (verb == "download") {
        webview->download(widen(rest));
    } else if (verb == "move") {
        // The window moves on the screen, as the user drags it.
        RECT area;
        GetWindowRect(e.parent, &area);
        SetWindowPos(e.parent, nullptr, area.left + 40, area.top + 30, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    } else if (verb == "resize") {
        // The window is made `width` x `height` (outer) by a program, as a drag of its frame
        // would: the default handling of WM_WINDOWPOSCHANGING holds the size to the window's
        // WM_GETMINMAXINFO (https://learn.microsoft.com/windows/win32/winmsg/wm-windowposchanging).
        const auto [width, height] = split(rest);
        SetWindowPos(e.parent, nullptr, 0, 0, std::stoi(width), std::stoi(height),
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        record_window(e.parent);
    } else if (verb == "dpi-changed") {
        // The window reaches a monitor of another scale: the system sends the new DPI and a
        // suggested rectangle, "left top width height" here, which the window is expected to
        // take (https://learn.microsoft.com/windows/win32/hidpi/wm-dpichanged).
        std::istringstream words(rest);
        int dpi = 0, left = 0, top = 0, width = 0, height = 0;
        words >> dpi >> left >> top >> width >> height;
        RECT suggested{left, top, left + width, top + height};
        SendMessageW(e.parent, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        record_window(e.parent);
    } else if (verb == "new-window") {
        webview->open_window(widen(rest));
    } else if (verb == "renderer-gone") {
        webview->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    } else if (verb == "browser-gone") {
        // "The WebView automatically moves to the Closed state"
        // (reference/win32/icorewebview2#corewebview2_process_failed_kind); the browser process is
        // gone, its user data folder let go of a moment later.
        webview->closed = true;
        for (auto* environment : g_environments)
            if (environment->open > 0)
                browser_exits(environment);
        webview->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
    } else if (verb == "unresponsive") {
        // The page stops answering for the rest's seconds: the engine "will run every few
        // seconds until the process becomes responsive again" (icorewebview2#add_processfailed),
        // "for example, every 15 seconds" (concepts/process-related-events): every 2 s, or every
        // so many seconds as a second number says, from the first moment to the last, and
        // nothing when it ends.
        const auto [duration, pace] = split(rest);
        const int last = std::stoi(duration) * 1000;
        const int every = pace.empty() ? kUnresponsiveEvery : std::stoi(pace) * 1000;
        for (int at = 0; at <= last; at += every) {
            webview->AddRef();
            later(
                [webview] {
                    engine().record("unresponsive report");
                    webview->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE);
                    webview->Release();
                },
                static_cast<UINT>(at));
        }
    } else if (verb == "frame-gone") {
        // The render process of the frame showing the rest ended; the main frame's stays
        // (COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED, with the frames in
        // icorewebview2processfailedeventargs2#get_frameinfosforfailedprocess).
        webview->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED,
                      static_cast<int>(0xC0000005), {widen(rest)});
    } else {
        e.record("unknown step " + step);
    }
    later(play_next);
}

} // namespace

} // namespace simulated

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    using namespace simulated;
    if (!handler)
        return E_INVALIDARG;
    Engine& e = engine();
    if (e.record_path.empty()) {
        e.record_path = windows_path(environment_variable(L"CORVANTA_ENGINE_RECORD"));
        std::string text;
        if (FILE* script = _wfopen(
                windows_path(environment_variable(L"CORVANTA_ENGINE_SCRIPT")).c_str(), L"rb")) {
            char buffer[4096];
            std::size_t got = 0;
            while ((got = std::fread(buffer, 1, sizeof buffer, script)) > 0)
                text.append(buffer, got);
            std::fclose(script);
        }
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty() && line[0] != '#')
                e.steps.push_back(line);
        }
        std::stringstream creations(environment_variable(L"CORVANTA_ENGINE_CREATE"));
        std::string item;
        while (std::getline(creations, item, ',')) {
            Creation creation;
            const auto [stage, code] = split_at(item, ':');
            if (stage == "return")
                creation.stage = Creation::Returned;
            else if (stage == "controller")
                creation.stage = Creation::Controller;
            const std::string& number = code.empty() ? stage : code;
            if (number != "ok")
                creation.result = static_cast<HRESULT>(std::stoul(number, nullptr, 16));
            e.creations.push_back(creation);
        }
        const auto [delay, how] = split_at(environment_variable(L"CORVANTA_ENGINE_EXIT"), ',');
        if (!delay.empty())
            e.exit_delay = static_cast<UINT>(std::stoul(delay));
        e.exit_event = how != "silent";
        e.old_runtime = how == "old";
    }
    const std::wstring folder = user_data_folder ? user_data_folder : L"";
    e.record("environment " + narrow(folder));
    Creation creation;
    if (!e.creations.empty()) {
        creation = e.creations.front();
        e.creations.pop_front();
    }
    char code[16];
    std::snprintf(code, sizeof code, "%08lX", static_cast<unsigned long>(creation.result));
    // The loader's own answer, before anything runs: "not found" when no runtime is installed
    // (webview2-idl#createcorewebview2environmentwithoptions).
    if (creation.stage == Creation::Returned) {
        e.record(std::string("environment returns 0x") + code);
        return creation.result;
    }
    // A folder an earlier browser process still holds: 0x8007139F, "The group or resource is
    // not in the correct state" (MicrosoftEdge/WebView2Feedback #2065, #2495).
    if (folder_held(folder)) {
        creation = {Creation::Environment, HRESULT_FROM_WIN32(ERROR_INVALID_STATE)};
        e.record("environment answers 0x8007139F (the user data folder is held)");
    } else if (creation.stage == Creation::Environment && FAILED(creation.result)) {
        e.record(std::string("environment answers 0x") + code);
    }
    g_old_runtime = environment_variable(L"CORVANTA_ENGINE_RUNTIME") == "109";
    handler->AddRef();
    later([handler, folder, creation] {
        if (creation.stage == Creation::Environment && FAILED(creation.result)) {
            handler->Invoke(creation.result, nullptr);
        } else {
            auto* environment = new Environment(folder, creation);
            g_environments.push_back(environment);
            environment->AddRef();
            handler->Invoke(S_OK, environment);
            environment->Release();
        }
        handler->Release();
    });
    return S_OK;
}
