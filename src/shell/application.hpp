#pragma once

#include "platform/linux/gobject_ptr.hpp"
#include "platform/single_instance.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

typedef struct _GApplication GApplication;
typedef struct _GApplicationCommandLine GApplicationCommandLine;
typedef struct _GtkApplication GtkApplication;
typedef struct _WebKitWebContext WebKitWebContext;

namespace corvanta {

// The application and its event loop: one instance per user, found without any session bus
// (platform/single_instance.hpp), so starts from different desktop sessions, from a kiosk
// script or under a bus of their own all meet the same running instance. A later start hands
// its arguments and working directory to the running instance and ends, before it builds any
// window or starts the web engine.
class Application {
  public:
    using SecondStart = std::function<void(std::vector<std::string> arguments, std::string cwd)>;

    explicit Application(const std::string& identifier);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // Runs once, on the UI thread, when this process is the running instance and the loop is
    // ready, with the arguments the process was started with (program path first).
    using Setup = std::function<void(std::vector<std::string> arguments)>;
    void on_setup(Setup setup) { m_setup = std::move(setup); }
    void on_second_start(SecondStart handler) { m_second_start = std::move(handler); }

    // Runs the event loop until the last window is gone or quit() is called. SIGINT and
    // SIGTERM end the loop the same way, so that the exit work still runs. A later start
    // answers 0 once the running instance has taken its arguments, without running a loop of
    // its own. When this returns, later starts no longer come here: the next start runs anew.
    int run(int argc, char** argv);
    void quit();

    [[nodiscard]] GtkApplication* gtk() const { return m_application.get(); }
    // The web context shared by every webview; created (sandboxed) on first use.
    [[nodiscard]] WebKitWebContext* web_context();

  private:
    static int on_command_line(GApplication* application, GApplicationCommandLine* command_line,
                               gpointer self);

    std::string m_identifier;
    GObjectPtr<GtkApplication> m_application;
    GObjectPtr<WebKitWebContext> m_web_context;
    std::unique_ptr<RunningInstance> m_instance;
    Setup m_setup;
    SecondStart m_second_start;
    bool m_set_up = false;
};

} // namespace corvanta
