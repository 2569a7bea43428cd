#include "shell/main_window.hpp"

#include "core/json.hpp"
#include "core/log.hpp"
#include "core/url.hpp"
#include "shell/callback_guard.hpp"
#include "shell/main_frame_vouch.hpp"
#include "shell/ui_thread.hpp"
#include "shell/webkit_bridge.hpp"

#include <cstdio>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace corvanta {

namespace {

GdkRGBA to_gdk(Rgba colour) {
    return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                   colour.alpha / 255.0};
}

// Switches off the engine's slowing of timers and animations in hidden pages: the till's page
// keeps printing and polling while its window is minimised.
void disable_background_throttling(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        const std::string_view id = webkit_feature_get_identifier(feature);
        if (id == "HiddenPageDOMTimerThrottling" ||
            id == "HiddenPageDOMTimerThrottlingAutoIncreases" ||
            id == "HiddenPageCSSAnimationSuspension")
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
    webkit_feature_list_unref(features);
}

constexpr const char* kNavigationHandlerName = "corvanta_navigate";

// Private world, top frame: the main frame's navigations away from the application are
// cancelled before the engine sends anything (no request reaches the other host, the page's
// own requests and state stay untouched) and handed to the host, which judges the address the
// page asked for. The application's own addresses go ahead untouched. The message handler is
// visible to this world only, so page scripts cannot ask the host to load anything, and events
// a page makes up itself are not acted on. The engine raises no such event when a frame of
// another origin navigates the top window (measured: a target=_top link clicked in such a frame
// reaches only decide-policy, as a link click with a user gesture, no frame name and no sign of
// the frame it came from), and neither is the page's own navigation to an address of a scheme
// that is not fetched (the fallback page's): those are judged by who vouches for the main
// frame's load (see load_changed).
constexpr const char* kNavigationGuardScript = R"JS((function () {
  var navigation = window.navigation;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var handler = handlers && handlers.corvanta_navigate;
  if (!navigation || !handler) return;
  navigation.addEventListener('navigate', function (event) {
    var destination = event.destination;
    if (!event.isTrusted || destination.sameDocument || !event.cancelable) return;
    var origin;
    try { origin = new URL(destination.url).origin; } catch (error) { return; }
    if (origin === __APP_ORIGIN__) return;
    event.preventDefault();
    handler.postMessage(String(destination.url));
  });
})();)JS";

// Turns on the engine's navigation events for page scripts: the guard above needs them.
// (The web application sees window.navigation too.) False when the engine has none.
bool enable_navigation_events(WebKitSettings* settings) {
    bool found = false;
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) == "NavigationAPI") {
            webkit_settings_set_feature_enabled(settings, feature, TRUE);
            found = true;
        }
    }
    webkit_feature_list_unref(features);
    if (!found) {
        log_line("corvanta: this engine has no navigation events; navigations away from the "
                 "application are stopped at their response only");
    }
    return found;
}

const char* termination_reason(int reason) {
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
        return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
        return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
        return "was ended by the host";
    default:
        return "ended";
    }
}

// Schemes whose addresses the engine fetches and answers with a response. ("about:" pages
// are made up without one, so they are settled at once like mail and telephone addresses.)
bool engine_loads(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "file" || scheme == "data" ||
           scheme == "blob" || scheme.starts_with("corvanta");
}

} // namespace

MainWindow::MainWindow(GtkApplication* application, WebKitWebContext* context,
                       const WindowConfig& config)
    : m_label(config.label),
      m_content(GObjectPtr<WebKitUserContentManager>::adopt(webkit_user_content_manager_new())),
      m_css(GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new())) {
    assert_ui_thread();
    m_window = gtk_application_window_new(application);
    gtk_window_set_title(GTK_WINDOW(m_window), config.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(m_window), config.width, config.height);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &limits, GDK_HINT_MIN_SIZE);
    gtk_style_context_add_provider(gtk_widget_get_style_context(m_window),
                                   GTK_STYLE_PROVIDER(m_css.get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
#ifdef CORVANTA_DEVTOOLS
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#else
    webkit_settings_set_enable_developer_extras(settings, FALSE);
#endif
    if (!config.background_throttling)
        disable_background_throttling(settings);
    m_guarded = enable_navigation_events(settings);
    // A page restored from the back-forward cache runs no document-start script: no shell mark,
    // no readiness report, and a ready till would be taken for one that never started.
    webkit_settings_set_enable_page_cache(settings, FALSE);

    m_webview = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                             "user-content-manager", m_content.get(), "settings",
                                             settings, nullptr));
    g_object_unref(settings);
    gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_webview));

    (void)set_background_colour(config.background);
    (void)set_webview_background_colour(config.background);

    g_signal_connect(m_webview, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(m_webview, "load-failed", G_CALLBACK(on_load_failed), this);
    g_signal_connect(m_webview, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(m_webview, "resource-load-started", G_CALLBACK(on_resource_load_started),
                     this);
    g_signal_connect(m_webview, "web-process-terminated", G_CALLBACK(on_process_terminated), this);
    g_signal_connect(m_window, "destroy", G_CALLBACK(on_destroy), this);
}

MainWindow::~MainWindow() {
    assert_ui_thread();
    g_signal_handlers_disconnect_by_data(m_content.get(), this);
    if (m_window) {
        g_signal_handlers_disconnect_by_data(m_webview, this);
        g_signal_handlers_disconnect_by_data(m_window, this);
        gtk_widget_destroy(m_window);
    }
}

std::string MainWindow::title() const {
    assert_ui_thread();
    if (!m_window)
        return {};
    const char* text = gtk_window_get_title(GTK_WINDOW(m_window));
    return text ? text : "";
}

Result<void, std::string> MainWindow::set_background_colour(Rgba colour) {
    assert_ui_thread();
    if (!m_window)
        return failure(std::string("window not found"));
    char css[128];
    std::snprintf(css, sizeof css, "window { background-color: rgba(%u, %u, %u, %.4f); }",
                  colour.red, colour.green, colour.blue, colour.alpha / 255.0);
    GError* raw = nullptr;
    if (!gtk_css_provider_load_from_data(m_css.get(), css, -1, &raw)) {
        GErrorPtr error(raw);
        return failure(std::string(error ? error->message : "cannot set the window colour"));
    }
    return {};
}

Result<void, std::string> MainWindow::set_webview_background_colour(Rgba colour) {
    assert_ui_thread();
    if (!m_webview)
        return failure(std::string("webview not found"));
    GdkRGBA rgba = to_gdk(colour);
    webkit_web_view_set_background_color(m_webview, &rgba);
    return {};
}

void MainWindow::add_main_frame_script(const std::string& source) {
    assert_ui_thread();
    auto* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), script);
    webkit_user_script_unref(script);
}

void MainWindow::load(const std::string& url) {
    assert_ui_thread();
    if (!m_webview)
        return;
    m_host_target = comparable(url);
    webkit_web_view_load_uri(m_webview, url.c_str());
}

std::string MainWindow::comparable(std::string_view uri) {
    auto parsed = Url::parse(uri);
    return parsed ? parsed->text() : std::string(uri);
}

bool MainWindow::of_app_origin(std::string_view uri) const {
    auto parsed = Url::parse(uri);
    return parsed && parsed->origin().serialize() == m_app_origin;
}

void MainWindow::show() {
    assert_ui_thread();
    if (!m_window)
        return;
    gtk_widget_show_all(m_window);
    gtk_window_present(GTK_WINDOW(m_window));
}

void MainWindow::set_navigation_handler(NavigationHandler handler, ExternalOpener opener,
                                        TakenAwayHandler taken_away,
                                        const std::string& app_origin) {
    assert_ui_thread();
    m_navigation = std::move(handler);
    m_opener = std::move(opener);
    m_taken_away = std::move(taken_away);
    m_app_origin = app_origin;
    std::string script = kNavigationGuardScript;
    const std::string placeholder = "__APP_ORIGIN__";
    script.replace(script.find(placeholder), placeholder.size(), Json(app_origin).dump());
    auto* user_script = webkit_user_script_new_for_world(
        script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(m_content.get(), user_script);
    webkit_user_script_unref(user_script);
    g_signal_connect(m_content.get(), "script-message-received::corvanta_navigate",
                     G_CALLBACK(on_guarded_navigation), this);
    webkit_user_content_manager_register_script_message_handler_in_world(
        m_content.get(), kNavigationHandlerName, kBridgeWorld);
}

void MainWindow::on_guarded_navigation(WebKitUserContentManager*, gpointer result, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    JSCValue* value =
        webkit_javascript_result_get_js_value(static_cast<WebKitJavascriptResult*>(result));
    if (!self->m_navigation || !jsc_value_is_string(value))
        return;
    GCharPtr text(jsc_value_to_string(value));
    // The page's own navigation is already cancelled: a fault here leaves the page where it is.
    guard_callback("the guarded navigation", [&] {
        const std::string uri = text ? text.get() : "";
        switch (self->m_navigation(uri)) {
        case NavigationDecision::Allow:
            // The page's navigation was cancelled; the host makes it in its place.
            self->load(uri);
            break;
        case NavigationDecision::OpenExternally:
            if (self->m_opener)
                self->m_opener(uri);
            break;
        case NavigationDecision::Refuse:
            break;
        }
    });
}

void MainWindow::on_process_terminated(WebKitWebView*, int reason, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->m_action_uri.clear();
    self->m_failed_uri.clear();
    guard_callback("web process recovery", [&] {
        if (self->m_process_ended)
            self->m_process_ended(termination_reason(reason));
    });
}

void MainWindow::on_load_changed(WebKitWebView* view, int event, gpointer data) {
    guard_callback("the page-load handler",
                   [&] { static_cast<MainWindow*>(data)->load_changed(view, event); });
}

void MainWindow::load_changed(WebKitWebView* view, int event) {
    auto* self = this;
    const char* raw = webkit_web_view_get_uri(view);
    std::string uri = raw ? raw : "";
    switch (event) {
    case WEBKIT_LOAD_STARTED: {
        self->m_failed_uri.clear();
        // The view's address is still the document being left: the load is named by the
        // address its navigation asked for. (Should a frame's navigation action have come in
        // between, the redirect, commit or failure that follows corrects the report.)
        std::string target = std::exchange(self->m_action_uri, {});
        if (target.empty())
            target = uri;
        // Who vouches for the load is never read from a navigation action: the engine asks
        // about every frame's alike, and a frame can send its own between the main frame's
        // and this start. A load the host asked for already has its address as the view's at
        // the start (measured); one the page starts has the document being left there. Every
        // navigation away from the application that its own page starts is cancelled by the
        // guard and made again by the host, so any other load leaving the application is
        // someone else's: a frame of another origin sending the window above it elsewhere.
        const bool host_load =
            !self->m_host_target.empty() && comparable(uri) == self->m_host_target;
        if (host_load)
            self->m_host_target.clear();
        self->m_vouched = !self->m_guarded || host_load;
        self->report(PageLoadEvent::Started, target);
        break;
    }
    case WEBKIT_LOAD_REDIRECTED:
        self->report(PageLoadEvent::Redirected, uri);
        break;
    case WEBKIT_LOAD_COMMITTED:
        self->report(PageLoadEvent::Committed, uri);
        // Documents without a response (about:blank) are not stopped before they stand: the
        // till is put back instead of staying on what a frame sent it to. The committed address
        // is the main frame's own.
        if (!self->m_vouched && !of_app_origin(uri)) {
            self->m_vouched = true;
            if (self->m_taken_away)
                self->m_taken_away(uri);
        }
        break;
    case WEBKIT_LOAD_FINISHED:
        // A load that failed before it had a document finishes under the address that failed,
        // not under the document that stayed.
        if (!self->m_failed_uri.empty())
            uri = std::exchange(self->m_failed_uri, {});
        self->report(PageLoadEvent::Finished, uri);
        break;
    default:
        break;
    }
}

gboolean MainWindow::on_load_failed(WebKitWebView* view, int event, char* uri, GError* error,
                                    gpointer data) {
    // TRUE either way: the engine's own error page would start a second load of the address.
    return guard_callback("the page-load handler", gboolean(TRUE), [&] {
        return static_cast<MainWindow*>(data)->load_failed(view, event, uri, error);
    });
}

gboolean MainWindow::load_failed(WebKitWebView*, int event, char* uri, GError* error) {
    auto* self = this;
    // After the commit the new document stands; its finish tells the rest.
    if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED)
        return TRUE;
    const std::string failed = uri ? uri : "";
    self->m_failed_uri = failed;
    if (error && error->domain == WEBKIT_POLICY_ERROR) {
        // A download, a response without content or one the policy refused: the navigation
        // ends without a new document and the old one stays.
        self->report(PageLoadEvent::Abandoned, failed);
    } else if (error && error->domain == WEBKIT_NETWORK_ERROR &&
               error->code == WEBKIT_NETWORK_ERROR_CANCELLED) {
        // Stopped for a newer navigation, which reports its own start.
    } else {
        self->report(PageLoadEvent::Failed, failed);
    }
    // No engine error page: it would start a second load of the same address. The load
    // watchdog replaces the page with the host's own fallback page instead.
    return TRUE;
}

// The engine asks about every frame's navigations alike and tells the main frame apart only
// when the response arrives. The main frame's own navigations away from the application are
// stopped earlier, by the guard script, before anything is sent; what still reaches this point
// (a server's redirect, a navigation the page cannot cancel) is let through when the engine
// itself would load it and judged again at its response, for the main frame only: frames inside
// the application page (payment or map frames) are not the main window's business. Addresses
// the engine cannot load (mail, telephone, the deep-link scheme) are settled at once, whichever
// frame asked.
gboolean MainWindow::on_decide_policy(WebKitWebView* view, GObject* decision, int type,
                                      gpointer data) {
    try {
        return static_cast<MainWindow*>(data)->decide_policy(view, decision, type);
    } catch (...) {
        // A navigation nobody could judge is not made.
        report_callback_fault("the navigation policy");
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    }
}

// The address the main frame's main resource was first requested at, kept on the resource
// itself so that it goes with it. The engine names the main resource at its first request in the
// main frame after the load starts; the redirects that follow change the resource's address, not
// this one.
constexpr const char* kFirstRequestKey = "corvanta-first-request";

void MainWindow::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                          WebKitURIRequest* request, gpointer) {
    guard_callback("the resource-load handler", [&] {
        if (resource != webkit_web_view_get_main_resource(view))
            return;
        const char* raw = webkit_uri_request_get_uri(request);
        g_object_set_data_full(G_OBJECT(resource), kFirstRequestKey, g_strdup(raw ? raw : ""),
                               g_free);
    });
}

bool MainWindow::app_server_sent(WebKitWebView* view, std::string_view responding) const {
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    if (!resource)
        return false;
    const auto* first =
        static_cast<const char*>(g_object_get_data(G_OBJECT(resource), kFirstRequestKey));
    const char* current = webkit_web_resource_get_uri(resource);
    return first && current && sent_by_app_server(first, current, responding, m_app_origin);
}

gboolean MainWindow::decide_policy(WebKitWebView* view, GObject* decision, int type) {
    auto* self = this;
    if (!self->m_navigation)
        return FALSE;
    auto settle = [&](const std::string& uri, NavigationDecision verdict) -> gboolean {
        if (verdict == NavigationDecision::Allow)
            return FALSE;
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        // The decision is made: an opener that fails must not have it made a second time.
        if (verdict == NavigationDecision::OpenExternally && self->m_opener)
            guard_callback("the system opener", [&] { self->m_opener(uri); });
        return TRUE;
    };
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* raw = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string uri = raw ? raw : "";
        self->m_action_uri = uri;
        const NavigationDecision verdict = self->m_navigation(uri);
        if (verdict != NavigationDecision::Allow && engine_loads(url_scheme(uri)))
            return FALSE;
        return settle(uri, verdict);
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
        // target="_blank" and window.open open nothing.
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response))
            return FALSE;
        const char* raw =
            webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
        const std::string uri = raw ? raw : "";
        NavigationDecision verdict = self->m_navigation(uri);
        // A frame of another origin never takes the window to an address only the host may
        // open there: the challenge page, or the fallback page, whose slow view would wait
        // for a tap. The host shows the fallback page itself, through load(). A load the page
        // starts on its own origin (a link, a reload, the fallback page's recovery) may end
        // there when the application's server redirects it: the server decided, not a frame.
        // That is read from the main resource's own first request, never from a navigation
        // action, which any frame can send between.
        if (verdict == NavigationDecision::Allow && !self->m_vouched && !of_app_origin(uri) &&
            !self->app_server_sent(view, uri))
            verdict = NavigationDecision::Refuse;
        return settle(uri, verdict);
    }
    default:
        return FALSE;
    }
}

void MainWindow::bring_forward() {
    assert_ui_thread();
    if (!m_window || !gtk_widget_get_visible(m_window))
        return;
    gtk_window_deiconify(GTK_WINDOW(m_window));
    gtk_window_present(GTK_WINDOW(m_window));
}

void MainWindow::on_destroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<MainWindow*>(data);
    self->m_window = nullptr;
    self->m_webview = nullptr;
}

} // namespace corvanta
