// The bridge's order on one call, without a webview: the permission check on the caller's
// window and origin before anything is decoded or run, then the shell's own commands, then the
// dispatcher, and the not-found answer last. The permissions are the real ones, built as
// start-up builds them; the commands are the host's real table on fakes.

#include "command_harness.hpp"
#include "commands/host_commands.hpp"
#include "config/context.hpp"
#include "config/remote_capability.hpp"
#include "core/url.hpp"
#include "shell/bridge.hpp"
#include "shell/ui_thread.hpp"

#include <algorithm>
#include <chrono>
#include <future>
#include <glib.h>
#include <gtest/gtest.h>
#include <thread>

namespace corvanta {
namespace {

constexpr std::string_view kAppOrigin = "https://pos.example.test";

// The embedded context with the capability start-up adds for the application at kAppOrigin.
EmbeddedContext started_context() {
    auto context = materialize_embedded_context();
    if (!context)
        throw std::runtime_error(context.error());
    auto app_url = Url::parse(std::string(kAppOrigin) + "/home/pos-start");
    if (!app_url)
        throw std::runtime_error(app_url.error());
    if (auto added =
            context->authority.add_capability(remote_capability(*app_url, host_command_names()));
        !added)
        throw std::runtime_error(added.error());
    return std::move(*context);
}

// The window a call comes from: its label is the test's to choose, and it writes down every
// call a command makes on it.
class RecordingWindow final : public Window {
  public:
    explicit RecordingWindow(std::string label) : m_label(std::move(label)) {}

    [[nodiscard]] std::string_view label() const override { return m_label; }
    [[nodiscard]] std::string title() const override {
        calls.emplace_back("title");
        return "Till 1";
    }
    [[nodiscard]] Result<void, std::string> set_background_colour(Rgba) override {
        calls.emplace_back("set_background_colour");
        return {};
    }
    [[nodiscard]] Result<void, std::string> set_webview_background_colour(Rgba) override {
        calls.emplace_back("set_webview_background_colour");
        return {};
    }

    mutable std::vector<std::string> calls;

  private:
    std::string m_label;
};

// A settlement as the page sees it: "resolve " or "reject ", then the JSON text.
std::string shown(const Settlement& settlement) {
    return (settlement.outcome == Settlement::Outcome::Resolve ? "resolve " : "reject ") +
           settlement.json;
}

std::string refused(std::string_view command) {
    return shown(
        Settlement::reject_text("Command " + std::string(command) + " not allowed by ACL"));
}

std::string not_found(std::string_view command) {
    return shown(Settlement::reject_text("Command " + std::string(command) + " not found"));
}

class BridgeOrder : public ::testing::Test {
  protected:
    // One call as the relay delivers it, through `bridge` (from its window), and its
    // settlement as shown().
    std::string call(Bridge& bridge, std::string_view origin, std::string_view command,
                     std::string_view payload, PayloadKind kind = PayloadKind::Json) {
        auto settled = m_harness.settle([&](const Responder& respond) {
            bridge.handle_call(origin, command, kind, payload, respond);
            return true;
        });
        return shown(*settled);
    }
    std::string call(std::string_view origin, std::string_view command, std::string_view payload,
                     PayloadKind kind = PayloadKind::Json) {
        return call(m_bridge, origin, command, payload, kind);
    }

    // The shell's own commands as the host answers them; every name asked is written down.
    std::optional<Settlement> shell_command(std::string_view name, Window& caller) {
        m_shell_asked.emplace_back(name);
        if (name == kShellAppVersion)
            return Settlement::resolve(json_string("26.11.8"));
        if (name == kShellWindowTitle)
            return Settlement::resolve(json_string(caller.title()));
        if (!m_shell_also.empty() && name == m_shell_also)
            return Settlement::resolve(json_string("from the shell"));
        return std::nullopt;
    }

    [[nodiscard]] std::filesystem::path counters_file() const {
        return *m_harness.paths().app_data_dir() / "counters.json";
    }
    [[nodiscard]] std::filesystem::path theme_file() const {
        return *m_harness.paths().app_config_dir() / "theme.json";
    }

    testing::CommandHarness m_harness{host_command_table(), {.context = started_context()}};
    RecordingWindow m_window{kMainWindowLabel};
    std::vector<std::string> m_shell_asked;
    // A name the shell answers as well as its own commands.
    std::string m_shell_also;
    Bridge m_bridge{
        m_harness.context().authority, m_harness.dispatcher(),
        [this](std::string_view name, Window& caller) { return shell_command(name, caller); },
        m_window};
};

// A refused call is answered with the permission text alone: arguments that would not decode
// are never read, and a command with effects has none.
TEST_F(BridgeOrder, ARefusedCallIsAnsweredBeforeAnythingIsDecodedOrRun) {
    RecordingWindow other_window("other");
    Bridge from_other_window(
        m_harness.context().authority, m_harness.dispatcher(),
        [this](std::string_view name, Window& caller) { return shell_command(name, caller); },
        other_window);
    struct Row {
        Bridge& bridge;
        std::string_view origin;
        std::string_view command;
        std::string_view payload;
        PayloadKind kind = PayloadKind::Json;
    };
    const Row rows[] = {
        // Arguments that would not decode.
        {m_bridge, "https://other.example.test", "set_window_theme", R"({"theme":5})"},
        {m_bridge, "https://other.example.test", "set_window_theme", "", PayloadKind::Bytes},
        {m_bridge, "https://other.example.test", "counter_next", R"({"seriesKey":)"},
        // Calls that would write files and colour the window.
        {m_bridge, "https://other.example.test", "set_window_theme", R"({"theme":"light"})"},
        {m_bridge, "null", "counter_next", R"({"seriesKey":"orders"})"},
        {m_bridge, "http://pos.example.test", "counter_raise_floor",
         R"({"seriesKey":"orders","floor":7})"},
        {from_other_window, kAppOrigin, "set_window_theme", R"({"theme":"light"})"},
        {from_other_window, kLocalOrigin, "counter_next", R"({"seriesKey":"orders"})"},
        // The shell's own commands are the host's own pages' only.
        {m_bridge, kAppOrigin, kShellWindowTitle, "{}"},
        {from_other_window, kLocalOrigin, kShellAppVersion, "{}"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(call(row.bridge, row.origin, row.command, row.payload, row.kind),
                  refused(row.command))
            << row.origin << " " << row.command << " " << row.payload;
    }
    EXPECT_TRUE(m_shell_asked.empty()) << "the shell was asked about " << m_shell_asked.front();
    EXPECT_TRUE(m_window.calls.empty());
    EXPECT_TRUE(other_window.calls.empty());
    EXPECT_FALSE(std::filesystem::exists(counters_file()));
    EXPECT_FALSE(std::filesystem::exists(theme_file()));
    // The same calls from the application's own origin are decoded and run.
    EXPECT_EQ(call(kAppOrigin, "set_window_theme", R"({"theme":5})"),
              shown(Settlement::reject_text("invalid args `theme` for command `set_window_theme`: "
                                            "invalid type: integer `5`, expected a string")));
    EXPECT_EQ(call(kAppOrigin, "counter_next", R"({"seriesKey":"orders"})"), "resolve 1");
    EXPECT_TRUE(std::filesystem::exists(counters_file()));
}

TEST_F(BridgeOrder, TheShellsOwnCommandsAnswerBeforeTheDispatcher) {
    EXPECT_EQ(call(kLocalOrigin, kShellAppVersion, "{}"), "resolve \"26.11.8\"");
    EXPECT_EQ(call(kLocalOrigin, kShellWindowTitle, "{}"), "resolve \"Till 1\"");
    EXPECT_EQ(m_window.calls, std::vector<std::string>{"title"}) << "the caller's own window";
    // A name both know is the shell's: the dispatcher's command does not run.
    m_shell_also = "counter_next";
    EXPECT_EQ(call(kAppOrigin, "counter_next", R"({"seriesKey":"orders"})"),
              "resolve \"from the shell\"");
    EXPECT_FALSE(std::filesystem::exists(counters_file()));
    // A name the shell does not answer goes on to the dispatcher.
    EXPECT_EQ(call(kAppOrigin, "counter_peek", R"({"seriesKey":"orders"})"), "resolve 0");
    EXPECT_EQ(m_shell_asked, (std::vector<std::string>{kShellAppVersion, kShellWindowTitle,
                                                       "counter_next", "counter_peek"}));
}

TEST_F(BridgeOrder, APermittedCallNeitherTheShellNorTheDispatcherKnowsIsNotFound) {
    // A grant for a command nobody offers (as a configuration may name one this build lacks).
    Authority authority = m_harness.context().authority;
    authority.add_permission({"allow-cash-drawer-open", {"cash_drawer_open"}, {}});
    ASSERT_TRUE(authority.add_capability({"drawer",
                                          "",
                                          {kMainWindowLabel},
                                          false,
                                          {std::string(kAppOrigin) + "/*"},
                                          {"allow-cash-drawer-open"}}));
    Bridge bridge(
        authority, m_harness.dispatcher(),
        [this](std::string_view name, Window& caller) { return shell_command(name, caller); },
        m_window);
    EXPECT_EQ(call(bridge, kAppOrigin, "cash_drawer_open", "{}"), not_found("cash_drawer_open"));
    EXPECT_EQ(m_shell_asked, std::vector<std::string>{"cash_drawer_open"});
    // The shell's app name is granted to the host's pages, but this shell does not offer it.
    EXPECT_EQ(call(kLocalOrigin, kShellAppName, "{}"), not_found(kShellAppName));
    // Without the grant the same name is refused, not "not found".
    EXPECT_EQ(call(kAppOrigin, "cash_drawer_open", "{}"), refused("cash_drawer_open"));
}

// Every command of the host's table is granted to the application's origin and reached there
// (answered by its command, whatever the arguments make of it); the grant names nothing
// besides, and the names around the table are refused.
TEST_F(BridgeOrder, TheAppOriginReachesEveryHostCommandAndNothingElse) {
    auto app_url = Url::parse(std::string(kAppOrigin) + "/home/pos-start");
    ASSERT_TRUE(app_url);
    const Capability granted = remote_capability(*app_url, host_command_names());
    const auto table = host_command_table();
    ASSERT_FALSE(table.empty());
    for (const CommandSpec& command : table) {
        EXPECT_NE(std::find(granted.permissions.begin(), granted.permissions.end(),
                            allow_permission_for(command.name)),
                  granted.permissions.end())
            << command.name << " is not granted";
        for (std::string_view origin : {kAppOrigin, std::string_view(kLocalOrigin)}) {
            const std::string answer = call(origin, command.name, "null");
            EXPECT_NE(answer, refused(command.name)) << origin << " " << command.name;
            EXPECT_NE(answer, not_found(command.name)) << origin << " " << command.name;
        }
    }
    for (const std::string& permission : granted.permissions)
        EXPECT_TRUE(std::any_of(table.begin(), table.end(),
                                [&](const CommandSpec& command) {
                                    return allow_permission_for(command.name) == permission;
                                }))
            << permission << " grants no command of the host";

    for (std::string_view command :
         {std::string_view(kShellAppVersion), std::string_view(kShellAppName),
          std::string_view(kShellWindowTitle), std::string_view("shell.opener.open_url"),
          std::string_view("Counter_next"), std::string_view("counter-next"),
          std::string_view("allow-counter-next"), std::string_view("counter_next "),
          std::string_view("")}) {
        EXPECT_EQ(call(kAppOrigin, command, "{}"), refused(command)) << command;
    }
    EXPECT_TRUE(std::none_of(m_shell_asked.begin(), m_shell_asked.end(),
                             [](const auto& name) { return name.starts_with("shell."); }));
}

// --- the way back ------------------------------------------------------------------------------

// The relay's text: the origin, the kind and the command each on a line, then the arguments as
// they are, line breaks and NULs included; any other shape is no call.
TEST(BridgeCallText, IsThreeLinesAndTheArgumentText) {
    using namespace std::string_view_literals;
    struct Row {
        std::string_view message;
        std::optional<std::string_view> origin, command, payload;
        PayloadKind kind = PayloadKind::Json;
    };
    const Row rows[] = {
        {"https://pos.example.test\njson\napp_info\n{}", "https://pos.example.test", "app_info",
         "{}"},
        {"o\nbytes\nprint_raw\n", "o", "print_raw", "", PayloadKind::Bytes},
        {"o\njson\nset_window_theme\n{\"theme\":\n\"light\"}\n", "o", "set_window_theme",
         "{\"theme\":\n\"light\"}\n"},
        // A NUL ends nothing: the name it is in is no command's.
        {"o\njson\napp_info\0x\n{\0}"sv, "o", "app_info\0x"sv, "{\0}"sv},
        {"\njson\n\n", "", "", ""},
        {"o\njson\napp_info", std::nullopt},
        {"o\njson", std::nullopt},
        {"o\nJSON\napp_info\n{}", std::nullopt},
        {"o\n\napp_info\n{}", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        const auto call = parse_bridge_call(row.message);
        ASSERT_EQ(call.has_value(), row.origin.has_value()) << row.message;
        // The same lines with the origin given apart, as an engine that reports the sender
        // gives it, are the same call.
        if (const auto cut = row.message.find('\n'); cut != std::string_view::npos) {
            const auto apart =
                parse_bridge_call(row.message.substr(0, cut), row.message.substr(cut + 1));
            ASSERT_EQ(apart.has_value(), call.has_value()) << row.message;
            if (apart) {
                EXPECT_EQ(apart->origin, call->origin);
                EXPECT_EQ(apart->command, call->command);
                EXPECT_EQ(apart->payload, call->payload);
                EXPECT_EQ(apart->kind, call->kind);
            }
        }
        if (!call)
            continue;
        EXPECT_EQ(call->origin, *row.origin);
        EXPECT_EQ(call->command, *row.command);
        EXPECT_EQ(call->payload, *row.payload);
        EXPECT_EQ(call->kind, row.kind);
    }
}

void turn_ui_loop() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Answers go out on the UI thread, once each, in the order their calls settled. One settled on
// the UI thread goes at once, but never ahead of one that settled before it on another thread
// and still waits for the loop.
TEST_F(BridgeOrder, AnswersGoOutOnTheUiThreadOnceEachInTheOrderTheySettled) {
    turn_ui_loop();
    std::vector<std::string> sent;
    auto responder = [&](std::string name) {
        return m_bridge.responder([&sent, name](Settlement& settlement) {
            EXPECT_TRUE(on_ui_thread()) << name << " was answered off the UI thread";
            sent.push_back(name + " " + shown(settlement));
        });
    };
    Responder first = responder("first");
    first(Settlement::resolve_null());
    EXPECT_EQ(sent, std::vector<std::string>{"first resolve null"}) << "not sent at once";
    first(Settlement::resolve("1"));

    Responder from_runtime = responder("runtime");
    std::thread([&] {
        from_runtime(Settlement::resolve("2"));
        from_runtime(Settlement::resolve("3"));
    }).join();
    EXPECT_EQ(sent.size(), 1u);
    Responder immediate = responder("immediate");
    immediate(Settlement::reject_text("no"));
    const std::vector<std::string> in_order{"first resolve null", "runtime resolve 2",
                                            "immediate reject \"no\""};
    EXPECT_EQ(sent, in_order);
    turn_ui_loop();
    EXPECT_EQ(sent, in_order) << "the loop's turn sent an answer again";

    // Nothing settles after it on the UI thread: it goes on the loop's next turn.
    Responder late = responder("late");
    std::thread([&] { late(Settlement::resolve("4")); }).join();
    EXPECT_EQ(sent.size(), 3u);
    turn_ui_loop();
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent.back(), "late resolve 4");
}

// The same with the host's commands: a counter call settled on the runtime is answered before
// an app_info that the UI thread answers after it.
TEST_F(BridgeOrder, AnImmediateAnswerWaitsBehindAnEarlierOneFromTheRuntime) {
    turn_ui_loop();
    std::vector<std::string> sent;
    auto responder = [&](std::string name) {
        return m_bridge.responder([&sent, name](Settlement& settlement) {
            sent.push_back(name + " " + settlement.json.substr(0, 1));
        });
    };
    std::promise<void> queued;
    m_bridge.handle_call(kAppOrigin, "counter_next", PayloadKind::Json, R"({"seriesKey":"o"})",
                         [&queued, inner = responder("counter_next")](Settlement settlement) {
                             inner(std::move(settlement));
                             queued.set_value();
                         });
    // Its answer is settled on the runtime and waits for a turn of the UI loop.
    ASSERT_EQ(queued.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_TRUE(sent.empty());
    m_bridge.handle_call(kAppOrigin, "app_info", PayloadKind::Json, "{}", responder("app_info"));
    EXPECT_EQ(sent, (std::vector<std::string>{"counter_next 1", "app_info {"}));
    turn_ui_loop();
    EXPECT_EQ(sent.size(), 2u);
}

// What an answer holds of the engine (the call's reply, its script context) must go where the
// engine lives: a runtime task that keeps its responder after settling must not be the one to
// let it go, whether the answer went out before or after the task let go.
TEST_F(BridgeOrder, WhatAnAnswerHoldsIsLetGoOnTheUiThread) {
    turn_ui_loop();
    struct NotesWhereItEnds {
        std::thread::id* ended_on;
        ~NotesWhereItEnds() { *ended_on = std::this_thread::get_id(); }
    };
    for (const bool task_lets_go_first : {false, true}) {
        SCOPED_TRACE(task_lets_go_first ? "the task lets go first" : "the answer goes out first");
        std::thread::id ended_on;
        Responder respond = [&] {
            auto held = std::make_shared<NotesWhereItEnds>(NotesWhereItEnds{&ended_on});
            return m_bridge.responder([held](Settlement&) {});
        }();
        std::promise<void> settled, answered;
        std::thread task([&, respond = std::move(respond)]() mutable {
            respond(Settlement::resolve_null());
            if (task_lets_go_first) {
                respond = nullptr;
                settled.set_value();
            } else {
                settled.set_value();
                answered.get_future().wait();
                respond = nullptr;
            }
        });
        settled.get_future().wait();
        turn_ui_loop();
        answered.set_value();
        task.join();
        EXPECT_EQ(ended_on, std::this_thread::get_id());
    }
}

// --- the UI thread ---------------------------------------------------------------------------

// The UI thread is the one running the default context's loop, and the process's first thread
// while no loop runs.
TEST(UiThread, IsTheThreadRunningTheDefaultLoopOrTheFirstThreadWhileNoneRuns) {
    EXPECT_TRUE(on_ui_thread());
    bool other_thread = true;
    std::thread([&] { other_thread = on_ui_thread(); }).join();
    EXPECT_FALSE(other_thread);

    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    std::promise<bool> in_loop;
    std::thread runner([&] {
        g_idle_add(
            [](gpointer data) -> gboolean {
                static_cast<std::promise<bool>*>(data)->set_value(on_ui_thread());
                return G_SOURCE_REMOVE;
            },
            &in_loop);
        g_main_loop_run(loop);
    });
    EXPECT_TRUE(in_loop.get_future().get()) << "the loop's own thread";
    EXPECT_FALSE(on_ui_thread()) << "the first thread while another runs the loop";
    g_main_loop_quit(loop);
    runner.join();
    g_main_loop_unref(loop);
    EXPECT_TRUE(on_ui_thread()) << "the first thread once the loop has ended";
}

TEST_F(BridgeOrder, ACallOffTheUiThreadStopsTheHost) {
#if !CORVANTA_UI_THREAD_CHECKS
    GTEST_SKIP() << "this build checks no threads";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::thread([&] {
                m_bridge.handle_call(kAppOrigin, "app_info", PayloadKind::Json, "{}",
                                     [](Settlement) {});
            }).join();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(101), "Bridge::handle_call.* must run on the UI thread");
    // On this thread the same call is answered.
    EXPECT_EQ(call(kAppOrigin, "app_info", "{}").rfind("resolve {", 0), 0u);
}

} // namespace
} // namespace corvanta
