#include "updater/update_task.hpp"

#include "core/blocking.hpp"
#include "core/exception_text.hpp"
#include "core/log.hpp"
#include "updater/pending_update.hpp"

namespace corvanta {

namespace {

template <typename T>
Result<T, std::string> flatten(Result<Result<T, std::string>, BlockingFailure> outcome) {
    if (!outcome)
        return failure("the update worker failed: " + outcome.error().what);
    return std::move(*outcome);
}

// The longest update line: room for a few addresses and an error text.
constexpr std::size_t kMaxLineBytes = 2048;

// Every update line goes through here: its texts came from the update server or the package
// (versions, addresses, the HTTP library's and the parser's words about what was received), and
// a line break or terminal control in them must not forge another line.
void report(const std::function<void(std::string_view)>& log, std::string_view line) {
    log(printable(line, kMaxLineBytes));
}

} // namespace

asio::awaitable<void> run_update_cycle(const UpdateTask& task) {
    std::function<Result<std::optional<ReleaseInfo>, std::string>()> checking =
        [checker = task.checker] { return checker->check(); };
    auto checked = flatten(co_await run_blocking(*task.lane, std::move(checking)));
    if (!checked) {
        report(task.log, "update check failed: " + checked.error());
        co_return;
    }
    if (!*checked)
        co_return;
    ReleaseInfo release = std::move(**checked);
    if (task.slot->holds_version(release.version))
        co_return;

    std::function<Result<std::vector<std::uint8_t>, std::string>()> downloading =
        [checker = task.checker, release] { return checker->download(release); };
    auto package = flatten(co_await run_blocking(*task.lane, std::move(downloading)));
    if (!package) {
        report(task.log, "update check failed: " + package.error());
        co_return;
    }
    const std::string version = release.version;
    task.slot->store(StagedUpdate{version, std::move(release), std::move(*package)});
    task.pending->set(version);
}

asio::awaitable<void> run_update_task(UpdateTask task) {
    for (int done = 0;;) {
        co_await run_update_cycle(task);
        if (task.cycles && ++done >= *task.cycles)
            co_return;
        co_await task.clock->wait(kUpdateCheckInterval);
    }
}

void install_staged_update(UpdateSlot& slot, UpdateChecker& checker,
                           const std::function<void(std::string_view)>& log) {
    std::optional<StagedUpdate> staged = slot.take();
    if (!staged)
        return;
    // Installing writes files and starts programs on the host's last steps: whatever it throws
    // is one more way to fail, logged as the others, and the exit goes on.
    std::string error;
    try {
        if (auto installed = checker.install(staged->release, staged->package); !installed)
            error = std::move(installed.error());
    } catch (...) {
        error = current_exception_text();
    }
    if (!error.empty())
        report(log, "update " + staged->version + " failed to install on exit: " + error);
}

} // namespace corvanta
