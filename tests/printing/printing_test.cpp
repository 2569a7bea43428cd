// The raw printing path against the virtual printer, inside a network namespace of the test's
// own (see in_namespace.sh): real sockets, real time limits, nothing leaves the namespace.
#include "command_harness.hpp"
#include "commands/app_state.hpp"
#include "commands/background.hpp"
#include "commands/dispatcher.hpp"
#include "commands/service_commands.hpp"
#include "config/context.hpp"
#include "core/json.hpp"
#include "core/runtime.hpp"
#include "core/within.hpp"
#include "error_printers.hpp"
#include "offline/health_probe.hpp"
#include "offline/load_watch.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_window.hpp"
#include "platform/fake/virtual_clock.hpp"
#include "printer_fixture.hpp"
#include "raw_printer/print_log.hpp"
#include "raw_printer/raw_print.hpp"
#include "run_task.hpp"
#include "test_dir.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sstream>
#include <sys/resource.h>

namespace corvanta {
namespace {

using testing::VirtualPrinter;
using SteadyClock = std::chrono::steady_clock;

constexpr const char* kPrinter = "192.168.77.10";

template <typename T> T run(asio::awaitable<T> task) {
    return testing::run_task(std::move(task));
}

std::vector<std::uint8_t> ticket(size_t size, std::uint8_t seed = 0) {
    std::vector<std::uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 7 + seed) % 251); // never DLE EOT by accident
    for (auto& b : bytes)
        if (b == 0x10)
            b = 0x11;
    return bytes;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

RawPrintJob job(std::vector<std::uint8_t> bytes, bool confirm = false, std::uint16_t port = 9100,
                std::string host = kPrinter) {
    RawPrintJob job;
    job.host = std::move(host);
    job.port = port;
    job.bytes = std::move(bytes);
    job.confirm = confirm;
    return job;
}

TEST(RawPrinting, PlainSendDeliversExactlyTheTicketThenEndOfStream) {
    VirtualPrinter printer(kPrinter, 9100, {});
    for (size_t size : {size_t{1}, size_t{812}, kMaxTicketBytes}) {
        auto bytes = ticket(size);
        auto result = run(run_print_job(job(bytes)));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, size);
    }
    auto lines = printer.connections(3);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(printer.connection(3), "3 bytes=65536 end=eof");
    EXPECT_EQ(printer.received(3), as_text(ticket(kMaxTicketBytes)));
    EXPECT_EQ(printer.received(2), as_text(ticket(812)));
}

TEST(RawPrinting, LinkLocalAndMappedAddressesReachThePrinter) {
    // A link-local address is accepted, but without a zone it names no interface, so the
    // system cannot connect: that is a connection failure, not a refused target.
    auto result = run(run_print_job(job(ticket(10), false, 9101, "fe80::77")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code(), "connect_timeout");
    VirtualPrinter v4(kPrinter, 9102, {});
    auto mapped = run(run_print_job(job(ticket(10), false, 9102, "::ffff:192.168.77.10")));
    ASSERT_TRUE(mapped) << mapped.error().message();
    EXPECT_EQ(v4.received(1), as_text(ticket(10)));
}

struct ConfirmRow {
    std::vector<std::string> printer_options;
    std::optional<std::string_view> reason; // nullopt: confirmed
    bool paper_query_sent;
};

TEST(RawPrinting, ConfirmationOutcomes) {
    namespace reason = UnconfirmedReason;
    const ConfirmRow rows[] = {
        {{"--status", "0x12", "--paper", "0x12"}, std::nullopt, true},
        {{"--status", "0x1A"}, reason::kPrinterOffline, false},
        {{"--status", "0x00"}, reason::kInvalidPrinterStatus, false},
        {{"--status", "0xFF"}, reason::kInvalidPrinterStatus, false},
        {{"--paper", "0x72"}, reason::kPaperOut, true},
        // Either paper-end bit alone is paper out too: a host that checks one of them only
        // would call these tickets confirmed.
        {{"--paper", "0x32"}, reason::kPaperOut, true},
        {{"--paper", "0x52"}, reason::kPaperOut, true},
        {{"--paper", "0x1E"}, std::nullopt, true},
        {{"--paper", "0x00"}, reason::kInvalidPaperStatus, true},
        {{"--paper", "none"}, std::nullopt, true},
        {{"--silent"}, reason::kNoReply, false},
        {{"--reply-delay", "500"}, std::nullopt, true},
        {{"--pieces"}, std::nullopt, true},
    };
    for (const auto& row : rows) {
        VirtualPrinter printer(kPrinter, 9100, row.printer_options);
        auto bytes = ticket(2000);
        auto result = run(run_print_job(job(bytes, true)));
        std::string label = row.printer_options.front() + " " + row.printer_options.back();
        if (row.reason) {
            ASSERT_FALSE(result) << label;
            EXPECT_EQ(result.error(), PrintError::print_unconfirmed(*row.reason)) << label;
            EXPECT_EQ(result.error().message(), "the printer did not confirm the ticket (" +
                                                    std::string(*row.reason) +
                                                    "); check whether it printed");
        } else {
            ASSERT_TRUE(result) << label << ": " << result.error().message();
            EXPECT_EQ(*result, 2000u) << "the count holds the ticket only";
        }
        auto lines = printer.connections(1);
        ASSERT_EQ(lines.size(), 1u) << label;
        std::string expected = as_text(bytes) + "\x10\x04\x01";
        if (row.paper_query_sent)
            expected += "\x10\x04\x04";
        EXPECT_EQ(printer.received(1), expected) << label;
        EXPECT_NE(lines[0].find("end=eof"), std::string::npos) << label << ": " << lines[0];
    }
}

TEST(RawPrinting, APrinterThatStopsReadingTimesTheWriteOut) {
    VirtualPrinter printer(kPrinter, 9100, {"--stall-after", "1000"});
    for (bool confirm : {false, true}) {
        auto start = SteadyClock::now();
        auto result = run(run_print_job(job(ticket(kMaxTicketBytes), confirm)));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(),
                  confirm ? PrintError::print_unconfirmed(UnconfirmedReason::kWriteTimedOut)
                          : PrintError::write_timeout());
        EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(4900));
    }
}

TEST(RawPrinting, ConnectionLossDuringTheTicket) {
    {
        VirtualPrinter printer(kPrinter, 9100, {"--window", "2048", "--reset-after", "100"});
        auto result = run(run_print_job(job(ticket(kMaxTicketBytes))));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), PrintError::connection_reset());
    }
    {
        VirtualPrinter printer(kPrinter, 9100, {"--window", "2048", "--reset-after", "100"});
        auto result = run(run_print_job(job(ticket(kMaxTicketBytes), true)));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), "print_unconfirmed");
        EXPECT_TRUE(
            result.error() == PrintError::print_unconfirmed(UnconfirmedReason::kWriteFailed) ||
            result.error() == PrintError::print_unconfirmed(UnconfirmedReason::kConnectionReset))
            << result.error().message();
    }
    {
        VirtualPrinter printer(kPrinter, 9100, {"--close"});
        auto result = run(run_print_job(job(ticket(100), true)));
        ASSERT_FALSE(result);
        const auto& text = result.error().text();
        EXPECT_TRUE(text == UnconfirmedReason::kConnectionClosed ||
                    text == UnconfirmedReason::kConnectionReset ||
                    text == UnconfirmedReason::kWriteFailed)
            << result.error().message();
    }
}

TEST(RawPrinting, ConnectFailures) {
    // Nothing listens on 192.168.77.11: refused at once.
    auto refused = run(run_print_job(job(ticket(10), false, 9100, "192.168.77.11")));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), PrintError::connect_refused());
    VirtualPrinter refusing(kPrinter, 9103, {"--refuse"});
    EXPECT_EQ(run(run_print_job(job(ticket(10), false, 9103))).error(),
              PrintError::connect_refused());

    // 10.9.9.9 is routed into loopback where nothing answers: the SYN is dropped.
    auto start = SteadyClock::now();
    auto silent = run(run_print_job(job(ticket(10), false, 9100, "10.9.9.9")));
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), PrintError::connect_timeout());
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(4900));
}

std::chrono::system_clock::time_point at_ms(std::int64_t ms) {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

TEST(RawPrinting, TheLeaseIsCheckedBeforeAndAfterConnecting) {
    VirtualPrinter printer(kPrinter, 9100, {});
    const std::int64_t now = RawPrintOptions::system_now_ms();

    auto past = job(ticket(10));
    past.deadline_ms = static_cast<std::uint64_t>(now - 1);
    EXPECT_EQ(run(run_print_job(past)).error(), PrintError::lease_expired());

    // The approval runs out while the connection is made: the printer sees a connection and
    // not one byte.
    auto during = job(ticket(10), true);
    during.deadline_ms = 1000;
    auto ticking = std::make_shared<VirtualClock>(at_ms(1000));
    ticking->tick_on_wall_reading(std::chrono::milliseconds(1));
    RawPrintOptions clock;
    clock.clock = ticking;
    EXPECT_EQ(run(run_print_job(during, clock)).error(), PrintError::lease_expired());
    EXPECT_EQ(ticking->wall_readings(), 2);

    // Equal to the deadline still prints; a fraction of a millisecond past it does not.
    auto exact = job(ticket(10));
    exact.deadline_ms = 5000;
    RawPrintOptions frozen;
    frozen.clock = std::make_shared<VirtualClock>(at_ms(5000));
    EXPECT_TRUE(run(run_print_job(exact, frozen)));
    frozen.clock = std::make_shared<VirtualClock>(at_ms(5000) + std::chrono::microseconds(900));
    EXPECT_EQ(run(run_print_job(exact, frozen)).error(), PrintError::lease_expired());

    // Beyond what a wall clock can represent: refused, nothing sent.
    for (std::uint64_t deadline : {kLatestDeadlineMs + 1, std::uint64_t{18446744073709551615ull}}) {
        auto far = job(ticket(10));
        far.deadline_ms = deadline;
        auto result = run(run_print_job(far));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code(), "io_error");
        EXPECT_NE(result.error().message().find("beyond the latest supported time"),
                  std::string::npos);
    }
    auto far_but_valid = job(ticket(10));
    far_but_valid.deadline_ms = kLatestDeadlineMs;
    EXPECT_TRUE(run(run_print_job(far_but_valid)));

    auto lines = printer.connections(3);
    ASSERT_EQ(lines.size(), 3u) << "only the timely jobs and the late one connect";
    EXPECT_EQ(printer.connection(1), "1 bytes=0 end=eof");
    EXPECT_EQ(printer.received(2), as_text(ticket(10)));
}

// The host's own way of running printing commands: the dispatcher starts each as a task on the
// runtime, whose threads (as many as the host's) take whichever handler is ready.
class HostCommands {
  public:
    HostCommands()
        : m_context(*materialize_embedded_context()), m_paths(m_dir.path()),
          m_state("https://pos.example.test",
                  std::make_shared<CounterStore>(m_dir.path() / "data" / "counters.json")),
          m_env{m_context, m_state, std::make_shared<LoadWatch>(), m_paths, m_runtime, ""},
          m_dispatcher(service_command_table(), m_env) {}

    std::future<Settlement> start(std::string_view command, const Json& arguments) {
        auto settled = std::make_shared<std::promise<Settlement>>();
        auto answer = settled->get_future();
        const bool known =
            m_dispatcher.dispatch(command, PayloadKind::Json, arguments.dump(), m_window,
                                  [settled](Settlement s) { settled->set_value(std::move(s)); });
        EXPECT_TRUE(known) << command;
        return answer;
    }

    // Starts `task` as the printing commands start theirs.
    template <typename T, typename Answer>
    std::future<Settlement> start_task(asio::awaitable<T> task, Answer answer) {
        auto settled = std::make_shared<std::promise<Settlement>>();
        auto settlement = settled->get_future();
        settle_task(
            m_env, +[](std::string_view detail) { return Settlement::reject_text(detail); },
            [settled](Settlement s) { settled->set_value(std::move(s)); }, std::move(task),
            std::move(answer));
        return settlement;
    }

  private:
    testing::TestDir m_dir;
    EmbeddedContext m_context;
    FakePaths m_paths;
    AppState m_state;
    Runtime m_runtime;
    FakeWindow m_window;
    CommandEnv m_env;
    Dispatcher m_dispatcher;
};

// Jobs sent as the page sends them, all at once, through the dispatcher onto the host's runtime.
TEST(RawPrinting, TwentyJobsAtOnceAllArriveIntact) {
    VirtualPrinter printer(kPrinter, 9100, {});
    HostCommands host;
    const auto deadline = RawPrintOptions::system_now_ms() + 60'000;
    std::vector<std::future<Settlement>> answers;
    for (int i = 0; i < 20; ++i) {
        Json arguments{{"host", kPrinter},
                       {"port", 9100},
                       {"bytes", ticket(3000 + i * 100, static_cast<std::uint8_t>(i))}};
        if (i % 2 == 0) {
            arguments["deadlineMs"] = deadline;
            arguments["confirm"] = true;
        }
        answers.push_back(host.start(i % 2 == 0 ? "print_raw_v2" : "print_raw", arguments));
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(answers[i].wait_for(std::chrono::seconds(60)), std::future_status::ready) << i;
        const Settlement answer = answers[i].get();
        EXPECT_EQ(answer.outcome, Settlement::Outcome::Resolve) << i << ": " << answer.json;
        EXPECT_EQ(answer.json, "{\"bytesWritten\":" + std::to_string(3000 + i * 100) + "}");
    }
    auto lines = printer.connections(20);
    ASSERT_EQ(lines.size(), 20u);
    std::set<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        auto text = as_text(ticket(3000 + i * 100, static_cast<std::uint8_t>(i)));
        expected.insert(i % 2 == 0 ? text + "\x10\x04\x01\x10\x04\x04" : text);
    }
    std::set<std::string> got;
    for (int n = 1; n <= 20; ++n)
        got.insert(printer.received(n));
    EXPECT_EQ(got, expected);
}

// Operations that end together with their time limit, again and again.
asio::awaitable<int> race_limits(int rounds) {
    int operations_first = 0;
    for (int i = 0; i < rounds; ++i) {
        asio::steady_timer operation(co_await asio::this_coro::executor,
                                     std::chrono::milliseconds(1));
        std::error_code error;
        const bool finished = co_await finished_within(operation.async_wait(redirect_to(error)),
                                                       std::chrono::milliseconds(1));
        operations_first += finished ? 1 : 0;
    }
    co_return operations_first;
}

// Every step of a job races its time limit. When both end at once, both handlers are ready at
// once, and on the runtime's two threads they must still run one after the other: otherwise
// the winner cancels what the other is still finishing (ThreadSanitizer reports the race, and
// it can crash the host). Tasks started as the printing commands start theirs.
// Only a ThreadSanitizer build (the tsan preset) can fail this test; elsewhere the race is silent.
TEST(RawPrinting, ATaskRacingItsTimeLimitsRunsOneHandlerAtATime) {
    HostCommands host;
    std::vector<std::future<Settlement>> answers;
    for (int i = 0; i < 20; ++i)
        answers.push_back(host.start_task(race_limits(100), [](int count) {
            return Settlement::resolve(std::to_string(count));
        }));
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        EXPECT_EQ(answer.get().outcome, Settlement::Outcome::Resolve);
    }
}

// Printers that report their status on their own while they take a ticket slowly. What they
// sent is read before the connection is closed: closed with it unread, the connection would
// be reset, and the reset drops the end of the ticket still on its way. They get the ticket
// whole and an orderly end, on every path that sends.
TEST(RawPrinting, AChattySlowPrinterGetsTheWholeTicketAndAnOrderlyEnd) {
    for (bool confirm : {false, true}) {
        VirtualPrinter printer(kPrinter, 9100,
                               {"--chatter", "--slow-read", "5", "--window", "4096"});
        const auto bytes = ticket(kMaxTicketBytes);
        auto result = run(run_print_job(job(bytes, confirm)));
        ASSERT_TRUE(result) << "confirm=" << confirm << ": " << result.error().message();
        EXPECT_EQ(*result, kMaxTicketBytes);
        const std::string expected = as_text(bytes) + (confirm ? "\x10\x04\x01\x10\x04\x04" : "");
        EXPECT_EQ(printer.connection(1), "1 bytes=" + std::to_string(expected.size()) + " end=eof")
            << "confirm=" << confirm;
        EXPECT_TRUE(printer.received(1) == expected) << "confirm=" << confirm;
    }
    VirtualPrinter chatty(kPrinter, 9101, {"--chatter"});
    auto probed = run(probe_printer_status(kPrinter, 9101));
    ASSERT_TRUE(probed) << probed.error().message();
    EXPECT_TRUE(*probed);
    EXPECT_EQ(chatty.connection(1), "1 bytes=3 end=eof");
}

// The writes of a plain send end as soon as the system holds the ticket. A printer that then
// drops the connection without taking it all ends it with a reset, and that is no success.
// (A small window keeps the printer's system from acknowledging more than the printer reads.)
TEST(RawPrinting, APlainTicketThePrinterDroppedIsNotWritten) {
    struct Row {
        std::vector<std::string> options;
        size_t size;
    };
    for (const Row& row : {Row{{"--close", "--window", "2048"}, 10000},
                           Row{{"--reset-after", "1000", "--window", "2048"}, 10000}}) {
        VirtualPrinter printer(kPrinter, 9100, row.options);
        auto result = run(run_print_job(job(ticket(row.size))));
        ASSERT_FALSE(result) << row.options.front();
        EXPECT_EQ(result.error(), PrintError::connection_reset())
            << row.options.front() << ": " << result.error().message();
    }
}

// A printer that took the whole ticket and then reset the connection, before it acknowledged
// our end of the stream, has the ticket: an error would have it printed again.
TEST(RawPrinting, APlainTicketThePrinterTookWholeIsWrittenThoughItResets) {
    // It prints, then resets: by then its system has acknowledged the ticket. (A reset at the
    // very moment the bytes are read can overtake their acknowledgement, which the reset itself
    // does not carry for us: that stays unknown, and is answered as a loss.)
    VirtualPrinter printer(kPrinter, 9100, {"--reset-after", "800", "--reset-delay", "100"});
    auto result = run(run_print_job(job(ticket(800))));
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(*result, 800u);
    EXPECT_EQ(printer.connection(1), "1 bytes=800 end=reset-by-us");
    EXPECT_EQ(printer.received(1), as_text(ticket(800)));
}

// A printer that keeps the connection open after the ticket's end: the answer does not wait
// for its close. A confirmed send and a probe have the printer's answer; a plain send gives it
// only a moment once everything is acknowledged.
TEST(RawPrinting, APrinterThatNeverClosesStillGetsAnAnswerInTime) {
    // Far below the write limit, which is what a send that waits for the close would take.
    constexpr auto kPrompt = std::chrono::milliseconds(2500);
    VirtualPrinter printer(kPrinter, 9100, {"--hold-open"});
    for (bool confirm : {false, true}) {
        const auto start = SteadyClock::now();
        auto result = run(run_print_job(job(ticket(812), confirm)));
        const auto took = SteadyClock::now() - start;
        ASSERT_TRUE(result) << "confirm=" << confirm << ": " << result.error().message();
        EXPECT_EQ(*result, 812u);
        EXPECT_LT(took, kPrompt) << "confirm=" << confirm;
    }
    const auto start = SteadyClock::now();
    auto probed = run(probe_printer_status(kPrinter, 9100));
    const auto took = SteadyClock::now() - start;
    ASSERT_TRUE(probed) << probed.error().message();
    EXPECT_TRUE(*probed);
    EXPECT_LT(took, kPrompt) << "probe";
}

TEST(StatusProbe, Outcomes) {
    struct Row {
        std::vector<std::string> options;
        bool supported;
    };
    for (const Row& row : {Row{{"--status", "0x12"}, true}, Row{{"--status", "0x1A"}, true},
                           Row{{"--status", "0x00"}, false}, Row{{"--status", "0xFF"}, false},
                           Row{{"--close"}, false}}) {
        VirtualPrinter printer(kPrinter, 9100, row.options);
        auto result = run(probe_printer_status(kPrinter, 9100));
        ASSERT_TRUE(result) << result.error().message();
        EXPECT_EQ(*result, row.supported) << row.options.back();
    }
    VirtualPrinter silent(kPrinter, 9101, {"--silent"});
    auto start = SteadyClock::now();
    auto result = run(probe_printer_status(kPrinter, 9101));
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_GE(SteadyClock::now() - start, std::chrono::milliseconds(2900));
    EXPECT_EQ(silent.received(1), "\x10\x04\x01");

    EXPECT_EQ(run(probe_printer_status("192.168.77.11", 9100)).error(),
              PrintError::connect_refused());
    EXPECT_EQ(run(probe_printer_status(kPrinter, 80)).error(), PrintError::port_not_allowed(80));
    EXPECT_EQ(run(probe_printer_status("8.8.8.8", 9100)).error(),
              PrintError::host_not_private("8.8.8.8"));
}

// 10.9.9.x is routed into loopback where nothing answers: a connection to it is held until
// its connect limit passes, as one to a printer that is switched off.
constexpr const char* kBlackHole = "10.9.9.9";

// Jobs beyond the connection slots wait, each under its own limits counted from its start: a
// job that gets a slot in time prints; one whose lease runs out in the queue is "lease_expired"
// and never connects; one that gets no slot within its connect limit is "connect_timeout" and
// never connects either. A status probe takes a slot as a job does. (Two slots here; the
// host's bound is the same mechanism, larger.)
TEST(RawPrinting, JobsBeyondTheConnectionSlotsWaitUnderTheirOwnLimits) {
    VirtualPrinter printer(kPrinter, 9100, {});
    VirtualPrinter silent(kPrinter, 9101, {"--silent"});
    ConnectionSlots slots(2);
    RawPrintOptions bounded;
    bounded.connections = &slots;

    asio::io_context io;
    std::map<std::string, Result<std::uint64_t, PrintError>> outcomes;
    auto run_job = [&](std::string name, RawPrintJob job) -> asio::awaitable<void> {
        auto result = co_await run_print_job(std::move(job), bounded);
        outcomes.emplace(std::move(name), std::move(result));
    };
    std::optional<Result<bool, PrintError>> probed;
    auto run_probe = [&]() -> asio::awaitable<void> {
        probed = co_await probe_printer_status(kPrinter, 9100, {}, slots);
    };

    // Phase one: two confirmed jobs to a printer that never answers hold both slots for the
    // three seconds of the status reply, then hand them on.
    asio::co_spawn(io, run_job("holder 1", job(ticket(10), true, 9101)), asio::detached);
    asio::co_spawn(io, run_job("holder 2", job(ticket(10), true, 9101)), asio::detached);
    asio::co_spawn(io, run_job("queued", job(ticket(812))), asio::detached);
    auto short_lease = job(ticket(10));
    short_lease.deadline_ms = static_cast<std::uint64_t>(RawPrintOptions::system_now_ms() + 1000);
    asio::co_spawn(io, run_job("short lease", short_lease), asio::detached);
    io.run();
    ASSERT_EQ(outcomes.size(), 4u);
    EXPECT_EQ(outcomes.at("holder 1").error(),
              PrintError::print_unconfirmed(UnconfirmedReason::kNoReply));
    ASSERT_TRUE(outcomes.at("queued")) << outcomes.at("queued").error().message();
    EXPECT_EQ(*outcomes.at("queued"), 812u);
    EXPECT_EQ(outcomes.at("short lease").error(), PrintError::lease_expired());

    // Phase two: connections that are never answered hold both slots for the whole connect
    // limit; a job and a probe queued behind them run out of theirs.
    outcomes.clear();
    io.restart();
    asio::co_spawn(io, run_job("holder 1", job(ticket(10), false, 9100, kBlackHole)),
                   asio::detached);
    asio::co_spawn(io, run_job("holder 2", job(ticket(10), false, 9100, kBlackHole)),
                   asio::detached);
    asio::co_spawn(io, run_job("starved", job(ticket(10))), asio::detached);
    asio::co_spawn(io, run_probe(), asio::detached);
    io.run();
    EXPECT_EQ(outcomes.at("holder 1").error(), PrintError::connect_timeout());
    EXPECT_EQ(outcomes.at("starved").error(), PrintError::connect_timeout());
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->error(), PrintError::connect_timeout());

    // The slots all came back; only the job that had a slot in time reached the printer.
    EXPECT_TRUE(run(run_print_job(job(ticket(20)), bounded)));
    auto lines = printer.connections(2);
    EXPECT_EQ(lines.size(), 2u);
    EXPECT_EQ(printer.received(1), as_text(ticket(812)));
    EXPECT_EQ(printer.received(2), as_text(ticket(20)));
}

// Sets this process's descriptor limit to `soft` for the scope (never above what it was).
class OpenFileLimit {
  public:
    explicit OpenFileLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_before);
        struct rlimit lowered = m_before;
        lowered.rlim_cur = std::min(m_before.rlim_cur, soft);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    OpenFileLimit(const OpenFileLimit&) = delete;
    OpenFileLimit& operator=(const OpenFileLimit&) = delete;
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &m_before); }

  private:
    struct rlimit m_before {};
};

// A rush of prints to printers that never answer, as the page sends them, through the real
// dispatcher: the counters and file exports go on answering meanwhile, and every job leaves
// exactly one print.log line, across the log's rotation. The process has the descriptors of
// a usual desktop session, far fewer than the jobs.
TEST(PrintRush, TwentyThousandUnansweredPrintsStarveNothing) {
    OpenFileLimit limit(1024);
    testing::CommandHarness::Options options;
    options.answer_limit = std::chrono::seconds(60);
    testing::CommandHarness host(service_command_table(), std::move(options));
    constexpr int kJobs = 20'000;
    std::vector<std::future<Settlement>> answers;
    answers.reserve(kJobs);
    for (int i = 0; i < kJobs; ++i) {
        Json arguments{{"host", "10.9.9." + std::to_string(1 + i % 250)},
                       {"port", 9100},
                       {"bytes", std::vector<int>{0x41, 0x0a}},
                       {"jobId", "rush-" + std::to_string(i)}};
        answers.push_back(host.start("print_raw", arguments.dump()));
    }
    // Every job is started and waits for its connection or its slot: the other services
    // answer all the same.
    for (int round = 0; round < 3; ++round) {
        auto counted = host.call("counter_next", R"({"seriesKey":"rush"})");
        ASSERT_TRUE(counted);
        EXPECT_EQ(counted->outcome, Settlement::Outcome::Resolve) << counted->json;
        EXPECT_EQ(counted->json, std::to_string(round + 1));
        auto saved =
            host.call("save_text_file", R"({"fileName":"rush-)" + std::to_string(round) +
                                            R"(.csv","mimeType":"text/csv","contents":"x"})");
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->outcome, Settlement::Outcome::Resolve) << saved->json;
    }
    std::map<std::string, int> outcomes;
    for (auto& answer : answers) {
        ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        const Settlement settled = answer.get();
        ++outcomes[settled.outcome == Settlement::Outcome::Resolve ? "resolved" : settled.json];
    }
    ASSERT_EQ(outcomes.size(), 1u) << outcomes.begin()->first;
    EXPECT_NE(outcomes.begin()->first.find("connect_timeout"), std::string::npos)
        << outcomes.begin()->first;

    // One line per job, the older ones in print.log.1 after the rotation at 1 MiB.
    const auto logs = *host.paths().app_log_dir();
    ASSERT_TRUE(std::filesystem::exists(logs / "print.log.1")) << "20,000 lines pass 1 MiB";
    EXPECT_GT(std::filesystem::file_size(logs / "print.log.1"), kPrintLogRotateAbove);
    std::map<std::string, int> lines_per_job;
    std::size_t lines = 0;
    for (const char* name : {"print.log.1", "print.log"}) {
        std::istringstream in(testing::read_file(logs / name));
        for (std::string line; std::getline(in, line); ++lines) {
            const auto job = line.find(" job=");
            const auto end = line.find(' ', job + 1);
            ASSERT_NE(job, std::string::npos) << line;
            ++lines_per_job[line.substr(job + 5, end - job - 5)];
            EXPECT_NE(line.find(" bytes=2 result=connect_timeout"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(kJobs));
    ASSERT_EQ(lines_per_job.size(), static_cast<std::size_t>(kJobs));
    for (int i = 0; i < kJobs; ++i)
        ASSERT_EQ(lines_per_job["rush-" + std::to_string(i)], 1) << i;
}

// The print.log line end to end, once: real jobs against the printer, each leaving its line as
// staff read it. (The line's rules are the print log's table in the unit tests; the other paths
// that print check only their own outcomes.)
TEST(PrintLogLines, EveryJobLeavesOneLine) {
    testing::TestDir dir;
    FakePaths paths(dir.path());
    VirtualPrinter printer(kPrinter, 9100, {});
    // Stamped by the job's clock, in milliseconds since 1970.
    RawPrintOptions stamped;
    stamped.clock = std::make_shared<VirtualClock>(at_ms(1767225600123));
    auto ok = job(ticket(812));
    ok.job_id = "A 17/\xc3\xa9:x_y-z";
    EXPECT_TRUE(run(print_and_log(paths, ok, stamped)));
    EXPECT_FALSE(run(print_and_log(paths, job(ticket(kMaxTicketBytes + 1)), stamped)));
    EXPECT_FALSE(run(print_and_log(paths, job({}, false, 9104, "8.8.8.8"), stamped)));
    EXPECT_FALSE(run(print_and_log(paths, job(ticket(5), false, 9104, "192.168.1.50"), stamped)));
    auto log = testing::read_file(dir.path() / "logs" / "print.log");
    std::vector<std::string> lines;
    std::vector<std::string> stamps;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        stamps.push_back(line.substr(0, line.find(' ')));
        lines.push_back(line.substr(line.find(' ') + 1));
    }
    EXPECT_EQ(stamps, std::vector<std::string>(4, "1767225600123"));
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "job=A17:x_y-z target=192.168.77.10:9100 bytes=812 result=ok",
                         "job=- target=192.168.77.10:9100 bytes=65537 result=payload_too_large",
                         "job=- target=8.8.8.8:9104 bytes=0 result=payload_empty",
                         "job=- target=192.168.1.50:9104 bytes=5 result=port_not_allowed",
                     }));
}

// In the namespace no name can be resolved and nothing can leave: the probe must still answer
// "unreachable" within its time limit.
TEST(HealthProbeInNamespace, AnUnresolvableNameIsUnreachable) {
    // The system resolver may block longer than the probe's limit; the answer must not wait
    // for it (the io_context itself only ends when the resolver gives up).
    for (const char* address :
         {"https://pos.corvanta-test.invalid/home/pos-start", "http://10.9.9.9:8080/"}) {
        asio::io_context io;
        auto future = asio::co_spawn(io, probe_app_health(*Url::parse(address)), asio::use_future);
        std::thread runner([&] { io.run(); });
        auto start = SteadyClock::now();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(6)), std::future_status::ready) << address;
        EXPECT_LT(SteadyClock::now() - start, std::chrono::milliseconds(6000)) << address;
        EXPECT_FALSE(future.get()) << address;
        runner.join();
    }
}

} // namespace
} // namespace corvanta
