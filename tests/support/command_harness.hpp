#pragma once

// Commands as the page reaches them, without a shell: a command environment (on fakes unless a
// test hands in the system's own stores), a dispatcher over a command table, and calls that
// wait for their settlement, whether the command answers at once or on the runtime.
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "config/context.hpp"
#include "core/runtime.hpp"
#include "offline/load_watch.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_spooler.hpp"
#include "platform/fake/fake_window.hpp"
#include "test_dir.hpp"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace corvanta::testing {

// What differs between the programs that use the harness; every member has a default that
// needs nothing outside the test.
struct CommandHarnessOptions {
    // Commands read the identity and configuration from here (app_info does).
    EmbeddedContext context;
    std::string app_url = "https://pos.example.test/";
    std::string update_manifest_url = "https://pos.example.test/m.json";
    // The stores; null: a FakeSecretStore, a FakeSpooler without printers, and FakePaths
    // under the harness's own test folder. Counters live in the data folder's
    // counters.json, as in the host.
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<Spooler> spooler;
    std::shared_ptr<const Paths> paths;
    // The runtime's threads and lanes; none given: the host's own sizes.
    std::optional<unsigned> io_threads;
    std::optional<LaneSizes> lanes;
    // A call unanswered by then fails the test (the harness throws).
    std::chrono::seconds answer_limit{10};
};

// One command environment and its dispatcher; calls come from the harness's FakeWindow.
class CommandHarness {
  public:
    using Options = CommandHarnessOptions;

    explicit CommandHarness(std::span<const CommandSpec> table, Options options = {})
        : m_context(std::move(options.context)),
          m_paths(options.paths ? std::move(options.paths)
                                : std::make_shared<FakePaths>(m_dir.path())),
          m_state(options.app_url, std::make_shared<CounterStore>(counters_file(*m_paths)),
                  options.secrets ? std::move(options.secrets)
                                  : std::make_shared<FakeSecretStore>(),
                  options.spooler ? std::move(options.spooler)
                                  : std::make_shared<FakeSpooler>(FakeSpooler::Script{})),
          m_runtime(make_runtime(options)), m_env{m_context,
                                                  m_state,
                                                  m_watch,
                                                  *m_paths,
                                                  *m_runtime,
                                                  std::move(options.update_manifest_url)},
          m_dispatcher(table, m_env), m_answer_limit(options.answer_limit) {}

    CommandHarness(const CommandHarness&) = delete;
    CommandHarness& operator=(const CommandHarness&) = delete;
    ~CommandHarness() { m_runtime->shutdown(); }

    // Calls `name` through the harness's dispatcher, or another one over the same environment,
    // as the page would, and waits for the answer. nullopt: no command has this name.
    std::optional<Settlement> call(std::string_view name, std::string_view payload,
                                   PayloadKind kind = PayloadKind::Json) {
        return call(m_dispatcher, name, payload, kind);
    }
    std::optional<Settlement> call(Dispatcher& dispatcher, std::string_view name,
                                   std::string_view payload, PayloadKind kind = PayloadKind::Json) {
        return settle([&](const Responder& respond) {
            return dispatcher.dispatch(name, kind, payload, m_window, respond);
        });
    }

    // Calls `name` through the harness's dispatcher without waiting: its settlement, when it
    // comes. Throws when no command has this name.
    std::future<Settlement> start(std::string_view name, std::string_view payload,
                                  PayloadKind kind = PayloadKind::Json) {
        auto promise = std::make_shared<std::promise<Settlement>>();
        auto future = promise->get_future();
        if (!m_dispatcher.dispatch(name, kind, payload, m_window, [promise](Settlement settlement) {
                promise->set_value(std::move(settlement));
            }))
            throw std::invalid_argument("no command is called " + std::string(name));
        return future;
    }

    // Runs `start`, which hands the responder on to whatever settles the call (a dispatcher, a
    // bridge) and answers whether anything took it, and waits for the settlement. nullopt when
    // nothing took it.
    template <typename Start> std::optional<Settlement> settle(Start&& start) {
        auto promise = std::make_shared<std::promise<Settlement>>();
        auto future = promise->get_future();
        const bool taken = start(Responder(
            [promise](Settlement settlement) { promise->set_value(std::move(settlement)); }));
        if (!taken)
            return std::nullopt;
        if (future.wait_for(m_answer_limit) != std::future_status::ready)
            throw std::runtime_error("the call was not settled within " +
                                     std::to_string(m_answer_limit.count()) + " s");
        return future.get();
    }

    [[nodiscard]] Dispatcher& dispatcher() { return m_dispatcher; }
    [[nodiscard]] CommandEnv& env() { return m_env; }
    [[nodiscard]] const EmbeddedContext& context() const { return m_context; }
    [[nodiscard]] AppState& state() { return m_state; }
    [[nodiscard]] const Paths& paths() const { return *m_paths; }
    [[nodiscard]] const std::shared_ptr<LoadWatch>& watch() const { return m_watch; }
    [[nodiscard]] Runtime& runtime() { return *m_runtime; }
    // The window the harness's calls come from.
    [[nodiscard]] FakeWindow& window() { return m_window; }
    // The harness's own folder (FakePaths live under it when no paths were handed in).
    [[nodiscard]] const TestDir& dir() const { return m_dir; }

  private:
    static std::unique_ptr<Runtime> make_runtime(const Options& options) {
        return std::make_unique<Runtime>(options.io_threads.value_or(2),
                                         options.lanes.value_or(LaneSizes{}));
    }

    static std::filesystem::path counters_file(const Paths& paths) {
        auto data = paths.app_data_dir();
        if (!data)
            throw std::runtime_error("the harness has no data folder: " + data.error());
        return *data / "counters.json";
    }

    TestDir m_dir;
    EmbeddedContext m_context;
    std::shared_ptr<const Paths> m_paths;
    AppState m_state;
    std::shared_ptr<LoadWatch> m_watch = std::make_shared<LoadWatch>();
    FakeWindow m_window;
    // Its threads are joined before any member goes (the destructor): nothing a command left
    // running outlives what it refers to.
    std::unique_ptr<Runtime> m_runtime;
    CommandEnv m_env;
    Dispatcher m_dispatcher;
    std::chrono::seconds m_answer_limit;
};

} // namespace corvanta::testing
