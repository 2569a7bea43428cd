#pragma once

#include "config/context.hpp"
#include "navigation/navigation.hpp"
#include "offline/load_watchdog.hpp"
#include "platform/linux/gobject_ptr.hpp"
#include "platform/window.hpp"
#include "shell/ui_thread.hpp"

#include <functional>
#include <string>

typedef struct _GtkApplication GtkApplication;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebResource WebKitWebResource;
typedef struct _WebKitURIRequest WebKitURIRequest;

namespace corvanta {

// A top-level window holding one webview, built from a window configuration. Lives on the UI
// thread; every method must be called there (debug builds stop the host where one is not).
class MainWindow final : public Window {
  public:
    using PageLoadHandler = std::function<void(PageLoadEvent, const std::string& uri)>;
    // Judges a navigation of the main frame.
    using NavigationHandler = std::function<NavigationDecision(const std::string& uri)>;
    // Hands a URL to the system's default handler.
    using ExternalOpener = std::function<void(const std::string& uri)>;
    // Told when the main frame shows a document that neither the application's page nor the
    // host asked for (a frame of another origin sent the window there) and that could not be
    // stopped before it stood.
    using TakenAwayHandler = std::function<void(const std::string& uri)>;

    MainWindow(GtkApplication* application, WebKitWebContext* context, const WindowConfig& config);
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;
    ~MainWindow() override;

    [[nodiscard]] std::string_view label() const override { return m_label; }
    [[nodiscard]] std::string title() const override;
    [[nodiscard]] Result<void, std::string> set_background_colour(Rgba colour) override;
    [[nodiscard]] Result<void, std::string> set_webview_background_colour(Rgba colour) override;

    // Runs `source` at the start of every main-frame document, before the page's scripts.
    void add_main_frame_script(const std::string& source);
    void set_page_load_handler(PageLoadHandler handler) {
        assert_ui_thread();
        m_page_load = std::move(handler);
    }
    // Frames inside the page are not judged; windows the page asks for never open. The main
    // frame's own navigations away from `app_origin` (its ASCII serialisation) are judged
    // before any request leaves; whatever slips past that is judged again at its response.
    void set_navigation_handler(NavigationHandler handler, ExternalOpener opener,
                                TakenAwayHandler taken_away, const std::string& app_origin);
    // Called when the web process behind the view ended (crashed, killed, out of memory); the
    // view stays blank until something is loaded again.
    using ProcessEndedHandler = std::function<void(std::string_view reason)>;
    void set_process_ended_handler(ProcessEndedHandler handler) {
        assert_ui_thread();
        m_process_ended = std::move(handler);
    }

    [[nodiscard]] WebKitUserContentManager* content_manager() const { return m_content.get(); }
    [[nodiscard]] WebKitWebView* webview() const { return m_webview; }

    void load(const std::string& url);
    void show();
    // Restores a minimised window and gives it the focus; a hidden window stays hidden.
    void bring_forward();

  private:
    static void on_load_changed(WebKitWebView* view, int event, gpointer self);
    static gboolean on_load_failed(WebKitWebView* view, int event, char* uri, GError* error,
                                   gpointer self);
    static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                         WebKitURIRequest* request, gpointer data);
    static gboolean on_decide_policy(WebKitWebView* view, GObject* decision, int type,
                                     gpointer self);
    static void on_destroy(GtkWidget* widget, gpointer self);
    // The handlers' work, behind the guards that keep exceptions out of the engine's C frames.
    void load_changed(WebKitWebView* view, int event);
    gboolean load_failed(WebKitWebView* view, int event, char* uri, GError* error);
    gboolean decide_policy(WebKitWebView* view, GObject* decision, int type);
    static void on_guarded_navigation(WebKitUserContentManager* manager, gpointer result,
                                      gpointer self);
    static void on_process_terminated(WebKitWebView* view, int reason, gpointer self);
    void report(PageLoadEvent event, const std::string& uri) {
        if (m_page_load)
            m_page_load(event, uri);
    }

    std::string m_label;
    GtkWidget* m_window = nullptr;      // owned by GTK's toplevel list until destroyed
    WebKitWebView* m_webview = nullptr; // owned by m_window
    GObjectPtr<WebKitUserContentManager> m_content;
    GObjectPtr<GtkCssProvider> m_css;
    PageLoadHandler m_page_load;
    // At the start of a navigation the engine still reports the address of the document being
    // left; the load is reported under the address its last navigation action asked for. (Any
    // frame's action may be the last: it names the load, it never vouches for it.)
    std::string m_action_uri;
    // The address of a load that failed before it had a document: its finish reports that one.
    std::string m_failed_uri;
    ProcessEndedHandler m_process_ended;
    NavigationHandler m_navigation;
    ExternalOpener m_opener;
    TakenAwayHandler m_taken_away;
    std::string m_app_origin;
    // Whether the engine's navigation events are on, so that the guard script sees the page's
    // own navigations; without them no load can be told apart by who started it.
    bool m_guarded = false;
    // The address of the host's own last load, until its start: that load is the host's.
    std::string m_host_target;
    // Whether the host started the main frame's current load (itself, or in the place of the
    // application's page): its documents of other origins may stand.
    bool m_vouched = true;
    [[nodiscard]] static std::string comparable(std::string_view uri);
    // Whether the main frame's main resource now answering at `responding` was first requested
    // on the application's origin: its server sent the window there.
    [[nodiscard]] bool app_server_sent(WebKitWebView* view, std::string_view responding) const;
    [[nodiscard]] bool of_app_origin(std::string_view uri) const;
};

} // namespace corvanta
