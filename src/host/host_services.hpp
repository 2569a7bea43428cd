#pragma once

#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "config/context.hpp"
#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/runtime.hpp"
#include "core/url.hpp"
#include "offline/load_watch.hpp"
#include "platform/paths.hpp"
#include "platform/secret_store.hpp"
#include "platform/spooler.hpp"
#include "updater/update_checker.hpp"
#include "updater/update_slot.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// What the build fixes about the host: where the application lives and where updates come from.
struct HostSettings {
    std::string app_url;
    std::string update_manifest_url;
    std::string updater_public_key; // base64 of the minisign public-key file
    std::vector<std::string> update_installer;
};

// The settings this program was built with.
[[nodiscard]] HostSettings built_in_host_settings();

// The running system's facilities the services stand on. Each system's start-up picks its own;
// tests pass fakes.
struct PlatformServices {
    using MakeUpdateChecker =
        std::function<Result<std::unique_ptr<UpdateChecker>, std::string>(UpdateCheckerConfig)>;

    std::unique_ptr<Paths> paths;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<Spooler> spooler;
    // Empty on a system whose updates are not built yet: no update task runs there.
    MakeUpdateChecker make_update_checker;
    // The schedules' time: the watchdog, web-process recovery and the update task.
    std::shared_ptr<Clock> clock = real_clock();
};

class HostServices;

// Assembles the services: grants the application's origin its commands, opens the stores,
// makes the update checker and starts the update task. Fails with a description when the
// settings or the system's folders do not allow it.
[[nodiscard]] Result<std::unique_ptr<HostServices>, std::string>
make_host_services(EmbeddedContext context, PlatformServices platform,
                   HostSettings settings = built_in_host_settings());

// Everything the commands need, from set-up until the process ends, with no window behind it:
// a shell builds its window on top and hands calls to `dispatcher`. Background tasks keep
// references into it, so it never moves.
class HostServices {
  public:
    HostServices(const HostServices&) = delete;
    HostServices& operator=(const HostServices&) = delete;
    // Without shut_down (a set-up that failed half way, a test), the update checker is
    // abandoned and the runtime stopped, but no staged update is installed.
    ~HostServices();

    // The exit: an update check or download in progress is abandoned (it would hold the
    // runtime's shutdown until the server answers, perhaps never, and it stages nothing); the
    // runtime stops, since its tasks may still reach the shell's window; then the shell lets
    // its window go (`release_shell`); last, a staged update goes to the installer, once the
    // till is closed. Runs once; later calls do nothing.
    void shut_down(const std::function<void()>& release_shell);

    // The address of the web application and its start page.
    [[nodiscard]] const Url& app_url() const { return m_app_url; }
    [[nodiscard]] const Url& start_url() const { return m_start_url; }

    // Declared in the order they are made; the runtime goes before anything its tasks reach.
    EmbeddedContext context;
    const std::unique_ptr<Paths> paths;
    const std::shared_ptr<Clock> clock;
    UpdateSlot update_slot;
    // Null where the system has no update checker.
    const std::shared_ptr<UpdateChecker> update_checker;
    AppState state;
    const std::shared_ptr<LoadWatch> watch = std::make_shared<LoadWatch>();
    Runtime runtime;
    CommandEnv env;
    Dispatcher dispatcher;

  private:
    friend Result<std::unique_ptr<HostServices>, std::string>
    make_host_services(EmbeddedContext context, PlatformServices platform, HostSettings settings);

    HostServices(EmbeddedContext context, PlatformServices platform, Url app_url, Url start_url,
                 std::shared_ptr<UpdateChecker> checker, std::filesystem::path counters_file,
                 std::string update_manifest_url);

    const Url m_app_url;
    const Url m_start_url;
    bool m_shut_down = false;
};

} // namespace corvanta
