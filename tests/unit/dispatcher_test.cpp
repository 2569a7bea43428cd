/*
 * Exercises the Dispatcher from a command name and raw payload to the Settlement that answers it,
 * on fake secrets, spooler and window. Tests build a Dispatcher over a command table and the
 * harness's environment; most go through call(), which waits for the answer, while those concerned
 * with timing, repeated answers or a throwing responder use dispatch() directly. Some use the real
 * host table, others small tables whose bodies throw at a chosen point: in the body, in work on a
 * lane, in a coroutine, or while the answer is formed. The fixture keeps its own handles to the
 * fakes, so a test can compare the answer with what the command did or left undone.
 */
#include "command_harness.hpp"
#include "commands/app_state.hpp"
#include "commands/background.hpp"
#include "commands/dispatcher.hpp"
#include "commands/host_commands.hpp"
#include "config/context.hpp"
#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "core/url.hpp"
#include "offline/load_watch.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_spooler.hpp"
#include "platform/fake/fake_window.hpp"
#include "secrets/secret_error.hpp"
#include "test_dir.hpp"

#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace corvanta {
namespace {

// Declaration order matters here, because C++ initialises members in that order: the fakes must
// exist before the harness that receives them, and the harness before the references taken from
// it.
class DispatcherTest : public ::testing::Test {
  protected:
    // Dispatches and waits for the settlement (immediate or background).
    std::optional<Settlement> call(Dispatcher& dispatcher, std::string_view name,
                                   std::string_view payload, PayloadKind kind = PayloadKind::Json) {
        // The result is empty when the dispatcher does not know the name. Tests that read through
        // it without checking rely on the name being in the table they passed.
        return m_harness.call(dispatcher, name, payload, kind);
    }

    // Shared with the harness rather than handed over, so a test can look into the store after the
    // commands have run.
    std::shared_ptr<FakeSecretStore> m_secrets = std::make_shared<FakeSecretStore>();
    // These two names are the printers the print tests can address; any other name, such as Bar,
    // counts as not installed.
    std::shared_ptr<FakeSpooler> m_spooler =
        std::make_shared<FakeSpooler>(FakeSpooler::Script{.printers = {"Kitchen", "POS 80"}});
    testing::CommandHarness m_harness{host_command_table(),
                                      {.context = *materialize_embedded_context(),
                                       .secrets = m_secrets,
                                       .spooler = m_spooler,
                                       .io_threads = 1}};
    // References into m_harness, not copies: what a test sets through m_watch or reads through
    // m_window is the state the commands work on.
    const testing::TestDir& m_dir = m_harness.dir();
    const std::shared_ptr<LoadWatch>& m_watch = m_harness.watch();
    FakeWindow& m_window = m_harness.window();
    CommandEnv& m_env = m_harness.env();
};

TEST_F(DispatcherTest, KnowsOnlyTheBuiltCommandsByTheirExactNames) {
    Dispatcher dispatcher(host_command_table(), m_env);
    EXPECT_TRUE(call(dispatcher, "app_info", "{}"));
    // Differs from app_info by one capital, so a lookup that ignored case would fail here.
    EXPECT_FALSE(call(dispatcher, "App_info", "{}"));
    EXPECT_TRUE(call(dispatcher, "counter_peek", R"({"seriesKey":"a"})"));
    // Just the presence of a settlement is checked. A command that needs arguments may reject the
    // payload null and still pass, since even a rejection shows that the name was found.
    for (std::string_view command : host_command_names())
        EXPECT_TRUE(call(dispatcher, command, "null")) << command;
    EXPECT_FALSE(call(dispatcher, "", "{}"));
}

// Goes to dispatch() directly because call() waits for the settlement and would hide a late one.
// The unknown key in the payload must not turn the answer into a rejection.
TEST_F(DispatcherTest, ImmediateCommandsSettleBeforeReturning) {
    Dispatcher dispatcher(host_command_table(), m_env);
    bool settled = false;
    dispatcher.dispatch("shell_ready", PayloadKind::Json, R"({"extra":true})", m_window,
                        [&](Settlement s) {
                            settled = true;
                            EXPECT_EQ(s.outcome, Settlement::Outcome::Resolve);
                            EXPECT_EQ(s.json, "null");
                        });
    // Read straight after dispatch() returns, with no wait in between; a command moved to the
    // background could still be unsettled here.
    EXPECT_TRUE(settled);
}

// The report stores the generation current when it arrives, not the caller's and not the
// larger of the two: a late report from an older document settles every navigation so far.
TEST_F(DispatcherTest, ShellReadyStoresTheCurrentGeneration) {
    Dispatcher dispatcher(host_command_table(), m_env);
    struct Row {
        std::uint64_t generation, ready_before, ready_after;
    };
    // The rows with 9 before tell storing from taking the larger value: with generation 6 a
    // maximum would leave 9, while the expected result is 6. The last row covers a report for a
    // generation that is already marked ready.
    for (const Row& row : {Row{5, 0, 5}, Row{6, 9, 6}, Row{7, 9, 7}, Row{8, 8, 8}}) {
        m_watch->generation = row.generation;
        m_watch->ready_generation = row.ready_before;
        auto settled = call(dispatcher, "shell_ready", "{}");
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->outcome, Settlement::Outcome::Resolve);
        EXPECT_EQ(m_watch->ready_generation.load(), row.ready_after)
            << "generation " << row.generation << ", ready before " << row.ready_before;
        EXPECT_EQ(m_watch->generation.load(), row.generation) << "the report opens nothing";
    }
}

TEST_F(DispatcherTest, SetWindowThemeAnswersPlainStrings) {
    Dispatcher dispatcher(host_command_table(), m_env);
    auto bad = call(dispatcher, "set_window_theme", R"({"theme":"blue"})");
    EXPECT_EQ(bad->outcome, Settlement::Outcome::Reject);
    EXPECT_EQ(bad->json, R"("theme must be dark or light")");
    auto good = call(dispatcher, "set_window_theme", R"({"theme":"light"})");
    EXPECT_EQ(good->outcome, Settlement::Outcome::Resolve);
    EXPECT_EQ(good->json, "null");
    // Two calls were made and one colour was recorded, so the rejected theme never reached the
    // window.
    EXPECT_EQ(m_window.webview_colours.size(), 1u);
}

// Covers three ways for decoding to fail before the body: a value of the wrong type, a bytes
// payload where a key is needed, and JSON without its closing brace.
TEST_F(DispatcherTest, RejectedCallsRunNoBody) {
    Dispatcher dispatcher(host_command_table(), m_env);
    struct Row {
        std::string_view payload;
        PayloadKind kind;
        std::string_view rejection;
    };
    // An empty rejection marks the row whose full text is not pinned; for that one the loop
    // compares just the opening of the message.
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
        // In the other branch, rfind with position 0 can match at the very start alone, so it
        // works as a prefix test: 0 means the answer begins with the text.
        if (!row.rejection.empty())
            EXPECT_EQ(settled->json, row.rejection);
        else
            EXPECT_EQ(settled->json.rfind("\"invalid args for command `set_window_theme`: ", 0), 0u)
                << settled->json;
    }
    // The evidence that no body ran: the last payload names a valid theme, yet no window colour
    // was set and no config folder appeared.
    EXPECT_TRUE(m_window.window_colours.empty());
    EXPECT_FALSE(std::filesystem::exists(m_dir.path() / "config"));
}

// A background command as later services register them: it runs on the runtime, not on the
// caller's thread, and settles through the responder.
void record_thread(CommandEnv&, SeriesKeyArgs args, Responder respond) {
    // The worker's thread id travels back as text in the error message, after the series key and a
    // space, so the test needs no variable shared between the threads.
    std::ostringstream id;
    id << std::this_thread::get_id();
    respond(Settlement::reject(CommandError{"io_error", args.series_key + " " + id.str()}));
}
// Reuses the name of a real command with a different body. That works because a Dispatcher knows
// just the table it was built with.
constexpr CommandSpec kBackground[] = {command<record_thread>("counter_next", fault_text)};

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
    // The prefix shows that the arguments were decoded and passed on. With it fixed, the
    // inequality below can come from the thread id alone: a body run on the caller's thread would
    // give exactly "orders " plus this thread's id.
    EXPECT_EQ(message.rfind("orders ", 0), 0u);
    EXPECT_NE(message, "orders " + here.str());
}

TEST(CommandErrorValue, HasExactlyCodeThenMessage) {
    // Comparing the whole text also pins the order, the spacing and the absence of further fields.
    // The outer parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((CommandError{"invalid_key", "a \"quoted\" text"}.to_json()),
              R"({"code":"invalid_key","message":"a \"quoted\" text"})");
}

// System error texts, file contents and URLs need not be UTF-8; answers are written anyway,
// with U+FFFD in place of each invalid sequence.
TEST(CommandErrorValue, TextThatIsNotUtf8IsWrittenWithTheReplacementCharacter) {
    // The three bytes that encode U+FFFD in UTF-8.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Row {
        std::string text;
        std::string written;
    };
    // The number of replacements matters. A cut sequence such as E2 82 gives one, while C0 80
    // gives two, because C0 can never start a character and 80 is then left alone. The row with
    // the zero byte passes its length, 8, since a string built from the bare literal would end at
    // that zero; the zero itself is valid and comes out escaped.
    for (const Row& row :
         {Row{"bad \xFF byte", "bad " + fffd + " byte"}, Row{"cut \xC3", "cut " + fffd},
          Row{"\xEF\xBB\xBFmark", "\xEF\xBB\xBFmark"}, // valid: kept
          Row{"caf\xC3\xA9 \xE2\x82", "caf\xC3\xA9 " + fffd},
          Row{std::string("nul \0 \xC0\x80", 8), "nul \\u0000 " + fffd + fffd}}) {
        // Declared outside the macro because ASSERT_NO_THROW wraps its statement in a block of its
        // own, and the value is needed afterwards.
        std::string error_value;
        ASSERT_NO_THROW(error_value = (CommandError{"io_error", row.text}.to_json()));
        EXPECT_EQ(error_value, R"({"code":"io_error","message":")" + row.written + R"("})");
        Settlement text;
        // The plain text form of a rejection is a bare JSON string instead of an object, and must
        // follow the same replacement rule.
        ASSERT_NO_THROW(text = Settlement::reject_text(row.text));
        EXPECT_EQ(text.json, "\"" + row.written + "\"");
        EXPECT_TRUE(parse_json(text.json)) << "the answer is valid JSON";
    }
}

// A fault answer as a service gives it: its own storage error.
Settlement storage_fault(std::string_view detail) {
    return Settlement::reject(to_command_error(CounterError::io(std::string(detail))));
}

// The two body shapes differ: an immediate body gets the window and returns its Settlement, a
// background body gets a Responder and returns nothing. This one succeeds and is called after
// every failure to show that the dispatcher still answers.
Settlement answer_one(CommandEnv&, Window&, const NoArgs&) {
    return Settlement::resolve("1");
}
Settlement immediate_throws(CommandEnv&, Window&, const NoArgs&) {
    // The invalid byte makes the exception's own text pass through the U+FFFD replacement on its
    // way into the answer.
    throw std::runtime_error("immediate \xFF body");
}
Settlement immediate_throws_other(CommandEnv&, Window&, const NoArgs&) {
    // Not derived from std::exception, so there is no what() to quote and the answer has to use a
    // general text.
    throw 42;
}
void runtime_body_throws(CommandEnv&, NoArgs, Responder) {
    // Thrown without the responder ever being used, so the answer has to come from the code that
    // runs the body, through the fault function in the command's table entry.
    throw std::runtime_error("on the runtime");
}
void pool_work_throws(CommandEnv& env, NoArgs, Responder respond) {
    // The body itself returns normally; the throw happens later in the work given to the lane. The
    // answer therefore comes from settle_on_lane and the fault function passed to it.
    settle_on_lane(env.runtime.counter_lane(), storage_fault, std::move(respond),
                   []() -> Settlement { throw std::length_error("in the pool"); });
}
void pool_work_throws_other(CommandEnv& env, NoArgs, Responder respond) {
    // What is thrown is a character pointer, which counts as an unknown type: its text does not
    // appear in the expected answer.
    settle_on_lane(env.runtime.counter_lane(), storage_fault, std::move(respond),
                   []() -> Settlement { throw "a bare text"; });
}
void pool_work_answers(CommandEnv& env, NoArgs, Responder respond) {
    // The succeeding counterpart on the same lane as the two throwing bodies above, used to show
    // that the lane still takes work after them.
    settle_on_lane(env.runtime.counter_lane(), storage_fault, std::move(respond),
                   [] { return Settlement::resolve("2"); });
}
asio::awaitable<int> task_throws() {
    // Suspends once by posting to its own executor, so the throw comes from a resumed coroutine
    // and not from its first stretch.
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    throw std::runtime_error("in the task");
}
void coroutine_throws(CommandEnv& env, NoArgs, Responder respond) {
    // The function that forms the answer never runs here, because the task ends in an exception
    // and yields no int.
    settle_task(env, storage_fault, std::move(respond), task_throws(),
                [](int value) { return Settlement::resolve(std::to_string(value)); });
}
asio::awaitable<int> task_answers() {
    co_return 3;
}
void coroutine_answer_throws(CommandEnv& env, NoArgs, Responder respond) {
    // The task succeeds and the throw comes one step later, while its value is turned into an
    // answer. That must still end as a settlement, with the same "the task failed" wording as a
    // throw inside the task.
    settle_task(env, storage_fault, std::move(respond), task_answers(),
                [](int) -> Settlement { throw std::out_of_range("forming the answer"); });
}
// Blocking work inside a coroutine: what the work throws comes back as its failure.
asio::awaitable<Result<int, BlockingFailure>> blocking_work_throws(WorkThreads& lane) {
    // The thrown 7 does not pass through the co_await as an exception: run_blocking hands it back
    // as a BlockingFailure inside the Result, so this coroutine finishes normally. The lane is
    // held by reference across the suspension and must outlive the coroutine.
    std::function<int()> work = []() -> int { throw 7; };
    co_return co_await run_blocking<int>(lane, std::move(work));
}
void coroutine_blocking_work_throws(CommandEnv& env, NoArgs, Responder respond) {
    settle_task(env, storage_fault, std::move(respond),
                blocking_work_throws(env.runtime.export_lane()),
                [](const Result<int, BlockingFailure>& result) {
                    // Since the failure arrives as a value, this function writes the rejection
                    // itself. Its prefix "the worker failed" is therefore set here and not by
                    // settle_task.
                    if (result)
                        return Settlement::resolve(std::to_string(*result));
                    return storage_fault("the worker failed: " + result.error().what);
                });
}

// Immediate entries name no fault function and answer faults with plain text; background entries
// name storage_fault, so their faults come back as an error object with code and message.
const CommandSpec kThrowing[] = {
    command<answer_one>("answer_one"),
    command<immediate_throws>("immediate_throws"),
    command<immediate_throws_other>("immediate_throws_other"),
    command<runtime_body_throws>("runtime_body_throws", storage_fault),
    command<pool_work_throws>("pool_work_throws", storage_fault),
    command<pool_work_throws_other>("pool_work_throws_other", storage_fault),
    command<pool_work_answers>("pool_work_answers", storage_fault),
    command<coroutine_throws>("coroutine_throws", storage_fault),
    command<coroutine_answer_throws>("coroutine_answer_throws", storage_fault),
    command<coroutine_blocking_work_throws>("coroutine_blocking_work_throws", storage_fault),
};

TEST_F(DispatcherTest, AnExceptionInACommandOfAnyKindBecomesItsErrorAnswer) {
    Dispatcher dispatcher(kThrowing, m_env);
    // Builds the expected answer with the same conversion as storage_fault, so the rows pin the
    // detail text and not the wording that CounterError adds around it.
    const auto storage = [](std::string detail) {
        return to_command_error(CounterError::io(std::move(detail))).to_json();
    };
    struct Row {
        std::string_view command;
        std::string answer;
    };
    // The prefix tells where the exception was caught: "the command failed" for the body itself,
    // "the storage worker failed" for work on a lane, "the task failed" for a coroutine or the
    // forming of its answer. Changing one of these texts changes what the caller receives.
    const Row rows[] = {
        {"immediate_throws", "\"the command failed: immediate \xEF\xBF\xBD body\""},
        {"immediate_throws_other", "\"the command failed: an exception of unknown type\""},
        {"runtime_body_throws", storage("the command failed: on the runtime")},
        {"pool_work_throws", storage("the storage worker failed: in the pool")},
        {"pool_work_throws_other",
         storage("the storage worker failed: an exception of unknown type")},
        {"coroutine_throws", storage("the task failed: in the task")},
        {"coroutine_answer_throws", storage("the task failed: forming the answer")},
        {"coroutine_blocking_work_throws",
         storage("the worker failed: an exception of unknown type")},
    };
    for (const Row& row : rows) {
        auto settled = call(dispatcher, row.command, "{}");
        ASSERT_TRUE(settled) << row.command;
        EXPECT_EQ(settled->outcome, Settlement::Outcome::Reject) << row.command;
        EXPECT_EQ(settled->json, row.answer) << row.command;
        // The host keeps serving: the next calls, immediate and on the pool, are answered.
        EXPECT_EQ(call(dispatcher, "answer_one", "{}")->json, "1") << "after " << row.command;
        // Runs on the counter lane, where the pool rows have just thrown; a lane that lost its
        // thread to the exception could not answer this.
        EXPECT_EQ(call(dispatcher, "pool_work_answers", "{}")->json, "2")
            << "after " << row.command;
    }
}

TEST_F(DispatcherTest, ACallIsSettledOnceEvenWhenItsBodyThrowsAfterAnswering) {
    // The entry is written out by hand because a body wrapped by command<> as immediate answers by
    // returning, and so cannot answer first and throw afterwards.
    const CommandSpec table[] = {command<answer_one>("answer_one"),
                                 {"answers_then_throws",
                                  {},
                                  CommandMode::Immediate,
                                  [](const CommandSpec&, CommandEnv&, Window&, DecodedArgs&,
                                     const Responder& respond) -> Result<void, std::string> {
                                      respond(Settlement::resolve("\"first\""));
                                      throw std::runtime_error("late");
                                      // (a later settle through the fault answer is dropped)
                                  },
                                  fault_text,
                                  Secrecy::None}};
    Dispatcher dispatcher(table, m_env);
    // Collects every settlement that arrives, so a second one would show as size 2 instead of
    // overwriting the first.
    std::vector<Settlement> settled;
    EXPECT_TRUE(dispatcher.dispatch("answers_then_throws", PayloadKind::Json, "{}", m_window,
                                    [&](Settlement s) { settled.push_back(std::move(s)); }));
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].json, "\"first\"");
}

// Here the command succeeds and the delivery fails. The exception has to stop inside dispatch(),
// which still reports the name as known.
TEST_F(DispatcherTest, AResponderThatThrowsDoesNotEndTheHost) {
    Dispatcher dispatcher(kThrowing, m_env);
    int calls = 0;
    EXPECT_TRUE(
        dispatcher.dispatch("answer_one", PayloadKind::Json, "{}", m_window, [&](Settlement) {
            ++calls;
            throw std::runtime_error("the reply could not be sent");
        }));
    EXPECT_EQ(calls, 1) << "a failed delivery is not retried with a fault answer";
    EXPECT_EQ(call(dispatcher, "answer_one", "{}")->json, "1");
}

// counters.json with foreign bytes, through the real command table: the corrupt-file error,
// the file untouched, and the host answering on.
TEST_F(DispatcherTest, ACounterFileWithForeignBytesAnswersCorrupt) {
    Dispatcher dispatcher(host_command_table(), m_env);
    const auto file = m_dir.path() / "data" / "counters.json";
    // The first content is valid JSON apart from the byte order mark in front, which must be
    // refused and not skipped. The second has an invalid byte inside a key; the whole file is
    // refused even though the call asks for another series.
    for (const std::string& bytes :
         {std::string("\xEF\xBB\xBF{\"version\":1,\"counters\":{\"orders\":4}}"),
          std::string("{\"version\":1,\"counters\":{\"ord\xFF\":4}}")}) {
        testing::write_file(file, bytes);
        auto settled = call(dispatcher, "counter_next", R"({"seriesKey":"orders"})");
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->outcome, Settlement::Outcome::Reject);
        auto error = parse_json(settled->json);
        ASSERT_TRUE(error) << settled->json;
        EXPECT_EQ((*error)["code"], "counter_corrupt") << settled->json;
        // Pins that the message gives a position but leaves the column open, as it differs between
        // the two contents.
        EXPECT_NE((*error)["message"].get<std::string>().find(" at line 1 column "),
                  std::string::npos)
            << settled->json;
        // Compared byte for byte: a failed read must neither repair nor replace the file, or the
        // stored numbers would be lost.
        EXPECT_EQ(testing::read_file(file), bytes);
        auto info = call(dispatcher, "app_info", "{}");
        EXPECT_EQ(info->outcome, Settlement::Outcome::Resolve);
    }
}

TEST_F(DispatcherTest, SecretCommandsAnswerTextNullOrTheirError) {
    Dispatcher dispatcher(host_command_table(), m_env);
    // Folds a settlement into a pair of resolved or not and its JSON, so one comparison checks
    // both. The calls below build on each other: get before any set, set, get, clear.
    const auto answer = [&](std::string_view name, std::string_view payload) {
        auto settled = call(dispatcher, name, payload);
        return std::make_pair(settled->outcome == Settlement::Outcome::Resolve, settled->json);
    };
    // A key with nothing stored is no error: the call resolves with null.
    EXPECT_EQ(answer("terminal_secret_get", R"({"key":"corvanta.terminal.pin"})"),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(answer("terminal_secret_set", R"({"key":"corvanta.terminal.pin","value":"1\"2"})"),
              std::make_pair(true, std::string("null")));
    // The stored value is 1"2 without the backslash. It is unescaped when the arguments are
    // decoded and escaped again in the answer.
    EXPECT_EQ(answer("terminal_secret_get", R"({"key":"corvanta.terminal.pin"})"),
              std::make_pair(true, std::string(R"("1\"2")")));
    EXPECT_EQ(answer("terminal_secret_clear", R"({"key":"corvanta.terminal.pin"})"),
              std::make_pair(true, std::string("null")));
    EXPECT_EQ(answer("terminal_secret_set", R"({"key":"nope","value":""})"),
              std::make_pair(false, to_command_error(SecretError::invalid_key()).to_json()));
    // Confirms two things at once: clear removed the pin, and the set rejected for its key stored
    // nothing.
    EXPECT_TRUE(m_secrets->items.empty());
}

TEST_F(DispatcherTest, SystemPrinterCommandsAnswerNamesAndBytesWritten) {
    Dispatcher dispatcher(host_command_table(), m_env);
    auto names = call(dispatcher, "list_system_printers", "{}");
    EXPECT_EQ(names->json, R"(["Kitchen","POS 80"])");
    // The first poll shows a job still under way and the second a printed one, so the command has
    // to poll again and then stop, which the count of 2 below confirms.
    m_spooler->script_polls({JobSnapshot{0u, PrinterState{}}, JobSnapshot{job_bits::kPrinted}});
    // The deadline is far beyond the length of a test run, so the outcome depends on the scripted
    // polls and not on time.
    auto printed = call(dispatcher, "print_system",
                        R"({"printerName":"POS 80","bytes":[27,64,0,255],"jobId":"t-1",)"
                        R"("deadlineMs":99999999999999})");
    EXPECT_EQ(printed->outcome, Settlement::Outcome::Resolve);
    EXPECT_EQ(printed->json, R"({"bytesWritten":4})");
    // The ticket must arrive unchanged. The bytes 0 and 255 would show a path that treats it as
    // text, and the four values match the bytesWritten of 4.
    EXPECT_EQ(m_spooler->record().tickets,
              (std::vector<std::vector<std::uint8_t>>{{27, 64, 0, 255}}));
    EXPECT_EQ(m_spooler->record().polls, 2);
    EXPECT_TRUE(m_spooler->record().deleted.empty());
    // A job the spooler holds paused fails the print, and the host takes it out of the queue.
    m_spooler->script_polls({JobSnapshot{job_bits::kPaused, PrinterState{}}});
    auto paused = call(dispatcher, "print_system",
                       R"({"printerName":"POS 80","bytes":[1],"deadlineMs":99999999999999})");
    EXPECT_EQ(paused->outcome, Settlement::Outcome::Reject);
    EXPECT_EQ(paused->json, R"({"code":"printer_unavailable","message":"the printer could not )"
                            R"(take the ticket: printing is paused in Spooler"})");
    // The list was empty after the successful print, so its single entry belongs to the paused
    // job.
    EXPECT_EQ(m_spooler->record().deleted, std::vector<std::int64_t>{42});
    // No polls are scripted for this call, as the printer name is not among the fake's two. The
    // name is quoted in the message, hence the escaped quotes in the expected JSON.
    auto missing = call(dispatcher, "print_system",
                        R"({"printerName":"Bar","bytes":[1],"deadlineMs":99999999999999})");
    EXPECT_EQ(missing->json, R"({"code":"printer_not_found","message":"no printer called )"
                             R"(\"Bar\" is installed on this computer"})");
}

} // namespace
} // namespace corvanta
