/*
 * Assembles the host's services and takes them apart at exit. make_host_services checks the
 * settings, the permission list, the data folder and the update checker before it constructs the
 * object, and starts the update task last, so a failed set-up returns with no task running. That
 * task works through pointers into the finished object. Both ways out therefore abandon the
 * checker and stop the runtime before the members go, and shut_down alone then hands over a staged
 * update.
 */
#include "host/host_services.hpp"

#include "build_settings.hpp"
#include "commands/host_commands.hpp"
#include "config/remote_capability.hpp"
#include "core/exception_text.hpp"
#include "core/log.hpp"
#include "updater/update_task.hpp"

#include <asio/co_spawn.hpp>
#include <iterator>

namespace corvanta {

namespace {

constexpr const char* kStartPath = "/home/pos-start";

} // namespace

HostSettings built_in_host_settings() {
    return {build::kAppUrl, build::kUpdateManifestUrl, build::kUpdaterPublicKey,
            std::vector<std::string>(std::begin(build::kUpdateInstaller),
                                     std::end(build::kUpdateInstaller))};
}

// Members initialise in declaration order, whatever order this list has. That lets state read the
// text of app_url before m_app_url, declared near the end, moves from it, and lets env refer to
// members that already exist.
HostServices::HostServices(EmbeddedContext context_, PlatformServices platform, Url app_url,
                           Url start_url, std::shared_ptr<UpdateChecker> checker,
                           std::filesystem::path counters_file, std::string update_manifest_url)
    : context(std::move(context_)), paths(std::move(platform.paths)),
      clock(std::move(platform.clock)), update_checker(std::move(checker)),
      state(app_url.text(), std::make_shared<CounterStore>(std::move(counters_file)),
            std::move(platform.secrets), std::move(platform.spooler)),
      env{context, state, watch, *paths, runtime, std::move(update_manifest_url), clock},
      dispatcher(host_command_table(), env), m_app_url(std::move(app_url)),
      m_start_url(std::move(start_url)) {}

HostServices::~HostServices() {
    if (m_shut_down)
        return;
    if (update_checker)
        update_checker->abandon();
    runtime.shutdown();
}

void HostServices::shut_down(const std::function<void()>& release_shell) {
    if (m_shut_down)
        return;
    // Set before the steps below, so a second call made from within release_shell returns at once.
    m_shut_down = true;
    if (update_checker)
        update_checker->abandon();
    runtime.shutdown();
    if (release_shell)
        release_shell();
    if (update_checker)
        install_staged_update(update_slot, *update_checker, log_line);
}

Result<std::unique_ptr<HostServices>, std::string>
make_host_services(EmbeddedContext context, PlatformServices platform, HostSettings settings) {
    auto app_url = Url::parse(settings.app_url);
    if (!app_url)
        return failure("invalid app URL: " + app_url.error());
    // The application's own origin reaches the till's commands: the permission list the bridge
    // checks every call against.
    if (auto added =
            context.authority.add_capability(remote_capability(*app_url, host_command_names()));
        !added)
        return failure(added.error());
    // kStartPath begins with a slash, so it replaces the whole path of the app URL: a base at
    // /app/v2 still starts at /home/pos-start.
    auto start_url = app_url->join(kStartPath);
    if (!start_url)
        return failure("invalid start URL: " + start_url.error());

    // Read while platform still owns its paths; the constructor call below moves them away.
    auto data_dir = platform.paths->app_data_dir();
    if (!data_dir)
        return failure(data_dir.error());

    std::shared_ptr<UpdateChecker> checker;
    // Calling an empty std::function would throw, so without a factory the checker stays null.
    if (platform.make_update_checker) {
        auto made = platform.make_update_checker({settings.update_manifest_url,
                                                  context.identity.version,
                                                  settings.updater_public_key,
                                                  settings.update_installer,
                                                  {}});
        if (!made)
            return failure("the update checker could not be set up: " + made.error());
        checker = std::move(*made);
    }

    // The constructor is private and this function is a friend, so std::make_unique could not call
    // it. The checker's configuration took copies of the manifest URL and the version, which
    // leaves both intact to move here.
    std::unique_ptr<HostServices> services(new HostServices(
        std::move(context), std::move(platform), std::move(*app_url), std::move(*start_url),
        std::move(checker), *data_dir / "counters.json", std::move(settings.update_manifest_url)));
    if (!services->update_checker)
        return services;

    // The update task reaches the slot and the pending version only after a check and a
    // download over the network, long after set-up has ended.
    asio::co_spawn(
        services->runtime.executor(),
        run_update_task(UpdateTask{services->update_checker, &services->update_slot,
                                   &services->state.pending_update,
                                   &services->runtime.update_lane(), log_line, services->clock}),
        log_if_thrown("the update task"));
    return services;
}

} // namespace corvanta
