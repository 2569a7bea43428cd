// A simulated webview engine for the Windows host's tests: built as WebView2Loader.dll and put
// beside corvanta-host.exe, it answers the host's CreateCoreWebView2EnvironmentWithOptions with
// COM objects of the SDK's interfaces. It plays the steps of a script file and writes what the
// host does to a record file, one line per event (line breaks inside written as \n):
//
//   CORVANTA_ENGINE_SCRIPT  the script: one step per line (see play_next)
//   CORVANTA_ENGINE_RECORD  the record; each document script the host adds is also written
//                           beside it, as script-N.js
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

// --- the engine's state, on the UI thread -----------------------------------------------------

struct Engine {
    std::wstring record_path;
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

class NavigationCompleted final : public Object<StubICoreWebView2NavigationCompletedEventArgs,
                                                IID_ICoreWebView2NavigationCompletedEventArgs> {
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
    bool success;
    COREWEBVIEW2_WEB_ERROR_STATUS status;
    UINT64 id;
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

class ProcessFailed final : public Object<StubICoreWebView2ProcessFailedEventArgs,
                                          IID_ICoreWebView2ProcessFailedEventArgs> {
  public:
    explicit ProcessFailed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind(kind) {}
    HRESULT STDMETHODCALLTYPE
    get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* out) override {
        *out = kind;
        return S_OK;
    }
    COREWEBVIEW2_PROCESS_FAILED_KIND kind;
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

class WebView final : public Object<StubICoreWebView2_4, IID_ICoreWebView2, IID_ICoreWebView2_2,
                                    IID_ICoreWebView2_3, IID_ICoreWebView2_4> {
  public:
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
        filters.push_back(uri);
        engine().record("filter " + narrow(uri));
        return S_OK;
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
        if (reachable && matches_filter(uri))
            request(uri);
        source = uri;
        auto* loading = new ContentLoading(!reachable, id);
        content_loading.fire(static_cast<ICoreWebView2*>(this), loading);
        loading->Release();
        engine().record((reachable ? "committed " : "failed ") + narrow(uri));
        auto* done =
            new NavigationCompleted(reachable,
                                    reachable ? COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN
                                              : COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT,
                                    id);
        completed.fire(static_cast<ICoreWebView2*>(this), done);
        done->Release();
    }

    bool matches_filter(const std::wstring& uri) const {
        for (const std::wstring& filter : filters)
            if (PathMatchSpecW(uri.c_str(), filter.c_str()))
                return true;
        return false;
    }

    // A request the host's filters take: what the host answers is recorded.
    void request(const std::wstring& uri) {
        auto* args = new ResourceRequested(uri);
        resources.fire(static_cast<ICoreWebView2*>(this), args);
        if (!args->response) {
            engine().record("unanswered " + narrow(uri));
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

    void message(const std::wstring& from, const std::wstring& text) {
        auto* args = new WebMessage(from, text);
        messages.fire(static_cast<ICoreWebView2*>(this), args);
        args->Release();
    }

    void frame_message(const std::wstring& from, const std::wstring& text) {
        Frame*& frame = frames[from];
        if (!frame) {
            frame = new Frame(from);
            auto* created = new FrameCreated(frame);
            frame_created.fire(static_cast<ICoreWebView2*>(this), created);
            created->Release();
        }
        auto* args = new WebMessage(from, text);
        frame->messages.fire(static_cast<ICoreWebView2Frame*>(frame), args);
        args->Release();
    }

    void open_window(const std::wstring& uri) {
        auto* args = new NewWindowRequested(uri);
        new_window.fire(static_cast<ICoreWebView2*>(this), args);
        engine().record(std::string("new-window ") + (args->handled ? "handled" : "open"));
        args->Release();
    }

    void fail(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
        auto* args = new ProcessFailed(kind);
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
    std::vector<std::wstring> filters;
    std::vector<std::wstring> unreachable;
    UINT64 navigations = 0;
    std::map<std::wstring, Frame*> frames;
    Event<ICoreWebView2NavigationStartingEventHandler> starting;
    Event<ICoreWebView2ContentLoadingEventHandler> content_loading;
    Event<ICoreWebView2NavigationCompletedEventHandler> completed;
    Event<ICoreWebView2WebMessageReceivedEventHandler> messages;
    Event<ICoreWebView2NewWindowRequestedEventHandler> new_window;
    Event<ICoreWebView2WebResourceRequestedEventHandler> resources;
    Event<ICoreWebView2ProcessFailedEventHandler> process_failed;
    Event<ICoreWebView2FrameCreatedEventHandler> frame_created;
};

// The webview the script acts on: the newest one.
WebView* g_webview = nullptr;

class Controller final : public Object<StubICoreWebView2Controller2, IID_ICoreWebView2Controller,
                                       IID_ICoreWebView2Controller2> {
  public:
    Controller() {
        if (g_webview)
            g_webview->Release();
        g_webview = webview;
        webview->AddRef();
    }
    ~Controller() override { webview->Release(); }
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
    HRESULT STDMETHODCALLTYPE Close() override {
        if (!closed)
            engine().record("closed");
        closed = true;
        webview->closed = true;
        return S_OK;
    }
    WebView* webview = new WebView;
    bool closed = false;
};

void play_next();

class Environment final
    : public Object<StubICoreWebView2Environment, IID_ICoreWebView2Environment> {
  public:
    HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
        if (!handler)
            return E_INVALIDARG;
        engine().parent = parent;
        engine().record("controller");
        handler->AddRef();
        later([handler] {
            auto* controller = new Controller;
            handler->Invoke(S_OK, controller);
            controller->Release();
            handler->Release();
            static bool playing = false;
            if (!playing) {
                playing = true;
                later(play_next);
            }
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
};

// --- the script -------------------------------------------------------------------------------

// The rest of `line` after its first word, and that word.
std::pair<std::string, std::string> split(const std::string& line) {
    const auto cut = line.find(' ');
    if (cut == std::string::npos)
        return {line, {}};
    return {line.substr(0, cut), line.substr(cut + 1)};
}

int g_waited = 0;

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
        webview->load(widen(rest));
    } else if (verb == "redirect") {
        const auto [from, to] = split(rest);
        webview->load(widen(from), widen(to));
    } else if (verb == "message") {
        // From the main frame's document, whose address the engine knows.
        webview->message(webview->source, unescaped(rest));
    } else if (verb == "message-then-navigate") {
        // The page calls and goes elsewhere before any answer can come.
        const auto [to, text] = split(rest);
        webview->message(webview->source, unescaped(text));
        webview->load(widen(to));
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
        webview->request(widen(rest));
    } else if (verb == "new-window") {
        webview->open_window(widen(rest));
    } else if (verb == "renderer-gone") {
        webview->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    } else if (verb == "browser-gone") {
        webview->fail(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED);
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
    }
    e.record("environment " + narrow(user_data_folder ? user_data_folder : L""));
    handler->AddRef();
    later([handler] {
        auto* environment = new Environment;
        handler->Invoke(S_OK, environment);
        environment->Release();
        handler->Release();
    });
    return S_OK;
}
