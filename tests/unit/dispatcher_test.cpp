#include "commands/dispatcher.hpp"
#include "commands/host_commands.hpp"
#include "commands/signatures.hpp"
#include "config/context.hpp"
#include "core/runtime.hpp"
#include "core/url.hpp"
#include "lib/app_state.hpp"
#include "offline/load_watch.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_spooler.hpp"
#include "platform/fake/fake_window.hpp"
#include "test_dir.hpp"

#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace corvanta {
namespace {

class DispatcherTest : public ::testing::Test {
  protected:
    DispatcherTest()
        : m_context(*materialize_embedded_context()), m_paths(m_dir.path()),
          m_state(Url::parse("https://pos.example.test")->text(),
                  std::make_shared<CounterStore>(m_dir.path() / "data" / "counters.json"),
                  m_secrets, m_spooler),
          m_watch(std::make_shared<LoadWatch>()), m_env{m_context,
                                                        m_state,
                                                        m_watch,
                                                        m_paths,
                                                        m_runtime,
                                                        "https://pos.example.test/m.json"} {}

    // Dispatches and waits for the settlement (immediate or background).
    std::optional<Settlement> call(Dispatcher& dispatcher, std::string_view name,
                                   std::string_view payload, PayloadKind kind = PayloadKind::Json) {
        std::promise<Settlement> settled;
        auto future = settled.get_future();
        auto promise = std::make_shared<std::promise<Settlement>>(std::move(settled));
        bool known = dispatcher.dispatch(name, kind, payload, m_window, [promise](Settlement s) {
            promise->set_value(std::move(s));
        });
        if (!known)
            return std::nullopt;
        EXPECT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        return future.get();
    }

    testing::TestDir m_dir;
    std::shared_ptr<FakeSecretStore> m_secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakeSpooler> m_spooler = std::make_shared<FakeSpooler>(
        FakeSpooler::Script{.printers = {"Kitchen", "POS 80"}, .polls = {JobSnapshot{}}});
    EmbeddedContext m_context;
    FakePaths m_paths;
    AppState m_state;
    std::shared_ptr<LoadWatch> m_watch;
    Runtime m_runtime{1, 1};
    FakeWindow m_window;
    CommandEnv m_env;
};

TEST_F(DispatcherTest, KnowsOnlyTheBuiltCommandsByTheirExactNames) {
    Dispatcher dispatcher(host_command_table(), m_env);
    EXPECT_TRUE(call(dispatcher, "app_info", "{}"));
    EXPECT_FALSE(call(dispatcher, "App_info", "{}"));
    EXPECT_TRUE(call(dispatcher, "counter_peek", R"({"seriesKey":"a"})"));
    for (const auto& signature : signatures::kAll)
        EXPECT_TRUE(call(dispatcher, signature.command, "null")) << signature.command;
    EXPECT_FALSE(call(dispatcher, "", "{}"));
}

TEST_F(DispatcherTest, ImmediateCommandsSettleBeforeReturning) {
    Dispatcher dispatcher(host_command_table(), m_env);
    bool settled = false;
    dispatcher.dispatch("shell_ready", PayloadKind::Json, R"({"extra":true})", m_window,
                        [&](Settlement s) {
                            settled = true;
                            EXPECT_EQ(s.outcome, Settlement::Outcome::Resolve);
                            EXPECT_EQ(s.json, "null");
                        });
    EXPECT_TRUE(settled);
}

TEST_F(DispatcherTest, ShellReadyStoresTheCurrentGeneration) {
    Dispatcher dispatcher(host_command_table(), m_env);
    m_watch->generation = 7;
    m_watch->ready_generation = 9;
    call(dispatcher, "shell_ready", "{}");
    EXPECT_EQ(m_watch->ready_generation.load(), 7u) << "a plain store, not a maximum";
}

TEST_F(DispatcherTest, SetWindowThemeAnswersPlainStrings) {
    Dispatcher dispatcher(host_command_table(), m_env);
    auto bad = call(dispatcher, "set_window_theme", R"({"theme":"blue"})");
    EXPECT_EQ(bad->outcome, Settlement::Outcome::Reject);
    EXPECT_EQ(bad->json, R"("theme must be dark or light")");
    auto good = call(dispatcher, "set_window_theme", R"({"theme":"light"})");
    EXPECT_EQ(good->outcome, Settlement::Outcome::Resolve);
    EXPECT_EQ(good->json, "null");
    EXPECT_EQ(m_window.webview_colours.size(), 1u);
}

TEST_F(DispatcherTest, RejectedCallsRunNoBody) {
    Dispatcher dispatcher(host_command_table(), m_env);
    struct Row {
        std::string_view payload;
        PayloadKind kind;
        std::string_view rejection;
    };
    for (
        const Row& row :
        {Row{R"({"theme":5})", PayloadKind::Json,
             R"("invalid args `theme` for command `set_window_theme`: invalid type: integer `5`, expected a string")"},
         Row{"", PayloadKind::Bytes,
             R"("command set_window_theme expected a value for key theme but the IPC call used a bytes payload")"},
         Row{R"({"theme":"light")", PayloadKind::Json, ""}}) {
        auto settled = call(dispatcher, "set_window_theme", row.payload, row.kind);
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->outcome, Settlement::Outcome::Reject);
        if (!row.rejection.empty())
            EXPECT_EQ(settled->json, row.rejection);
        else
            EXPECT_EQ(settled->json.rfind("\"invalid args for command `set_window_theme`: ", 0), 0u)
                << settled->json;
    }
    EXPECT_TRUE(m_window.window_colours.empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "config"));
}

// A background command as later services register them: it runs on the runtime, not on the
// caller's thread, and settles through the responder.
void record_thread(CommandEnv&, DecodedArgs args, Responder respond) {
    std::ostringstream id;
    id << std::this_thread::get_id();
    respond(Settlement::reject(CommandError{"io_error", args.string(0) + " " + id.str()}));
}
constexpr ArgSpec kKeyArgs[] = {{"seriesKey", ArgType::String}};
constexpr CommandSpec kBackground[] = {{"counter_next", kKeyArgs, nullptr, record_thread}};

TEST_F(DispatcherTest, BackgroundCommandsRunOnTheRuntime) {
    Dispatcher dispatcher(kBackground, m_env);
    auto settled = call(dispatcher, "counter_next", R"({"seriesKey":"orders"})");
    ASSERT_TRUE(settled);
    EXPECT_EQ(settled->outcome, Settlement::Outcome::Reject);
    auto error = Json::parse(settled->json);
    std::ostringstream here;
    here << std::this_thread::get_id();
    EXPECT_EQ(error.size(), 2u);
    EXPECT_EQ(error.begin().key(), "code");
    EXPECT_EQ(error["code"], "io_error");
    std::string message = error["message"];
    EXPECT_EQ(message.rfind("orders ", 0), 0u);
    EXPECT_NE(message, "orders " + here.str());
}

TEST(CommandErrorValue, HasExactlyCodeThenMessage) {
    EXPECT_EQ((CommandError{"invalid_key", "a \"quoted\" text"}.to_json()),
              R"({"code":"invalid_key","message":"a \"quoted\" text"})");
}

TEST_F(DispatcherTest, SecretCommandsAnswerTextNullOrTheirError) {
    Dispatcher dispatcher(host_command_table(), m_env);
    const auto answer = [&](std::string_view name, std::string_view payload) {
        auto settled = call(dispatcher, name, payload);
        return std::make_pair(settled->outcome == Settlement::Outcome::Resolve, settled->json);
    };
    EXPECT_EQ(answer("terminal_secret_get", R"({"key":"corvanta.terminal.pin"})"),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(answer("terminal_secret_set", R"({"key":"corvanta.terminal.pin","value":"1\"2"})"),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(answer("terminal_secret_get", R"({"key":"corvanta.terminal.pin"})"),
              std::make_pair(true, std::string(R"("1\"2")")));
    EXPECT_EQ(answer("terminal_secret_clear", R"({"key":"corvanta.terminal.pin"})"),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(answer("terminal_secret_set", R"({"key":"nope","value":""})"),
              std::make_pair(false, to_command_error(SecretError::invalid_key()).to_json()));
    EXPECT_TRUE(m_secrets->items.empty());
}

TEST_F(DispatcherTest, SystemPrinterCommandsAnswerNamesAndBytesWritten) {
    Dispatcher dispatcher(host_command_table(), m_env);
    auto names = call(dispatcher, "list_system_printers", "{}");
    EXPECT_EQ(names->json, R"(["Kitchen","POS 80"])");
    auto printed = call(dispatcher, "print_system",
                        R"({"printerName":"POS 80","bytes":[27,64,0,255],"jobId":"t-1",)"
                        R"("deadlineMs":99999999999999})");
    EXPECT_EQ(printed->outcome, Settlement::Outcome::Resolve);
    EXPECT_EQ(printed->json, R"({"bytesWritten":4})");
    EXPECT_EQ(m_spooler->record().tickets,
              (std::vector<std::vector<std::uint8_t>>{{27, 64, 0, 255}}));
    auto missing = call(dispatcher, "print_system",
                        R"({"printerName":"Bar","bytes":[1],"deadlineMs":99999999999999})");
    EXPECT_EQ(missing->json, R"({"code":"printer_not_found","message":"no printer called )"
                             R"(\"Bar\" is installed on this computer"})");
}

} // namespace
} // namespace corvanta
