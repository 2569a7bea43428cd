#include "error_printers.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/files.hpp"
#include "platform/linux/process.hpp"
#include "print_log_lines.hpp"
#include "raw_printer/acknowledged_since.hpp"
#include "raw_printer/connection_slots.hpp"
#include "raw_printer/print_log.hpp"
#include "raw_printer/raw_print.hpp"
#include "raw_printer/status_reply.hpp"
#include "raw_printer/target.hpp"
#include "run_task.hpp"
#include "test_dir.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvanta {
namespace {

using testing::print_log_fields;
using testing::read_file;
using testing::TestDir;
using testing::write_file;

TEST(PrinterTarget, AcceptsOnlyPrivateAndLinkLocalLiterals) {
    for (std::string_view host :
         {"10.0.0.1", "172.16.0.1", "172.31.255.255", "192.168.0.10", "169.254.3.4", "fe80::1",
          "febf::1", "::ffff:192.168.1.5", "FE80::ABCD"}) {
        auto target = validate_printer_target(host, 9100);
        ASSERT_TRUE(target) << host;
        EXPECT_EQ(target->port(), 9100);
    }
    // An IPv4-mapped literal is judged by the IPv4 address inside it, but the resulting target
    // keeps the IPv6 form.
    EXPECT_TRUE(validate_printer_target("::ffff:192.168.1.5", 9103)->address().is_v6());
    using namespace std::string_literals;
    for (std::string host : {"172.15.0.1"s,
                             "172.32.0.1"s,
                             "169.253.1.1"s,
                             "127.0.0.1"s,
                             "::1"s,
                             "fec0::1"s,
                             "fd00::1"s,
                             "::ffff:8.8.8.8"s,
                             "fe80::1%4"s,
                             "fe80::1%lo"s,
                             "printer.local"s,
                             " 192.168.1.5"s,
                             "192.168.1.5 "s,
                             "[fe80::1]"s,
                             "192.168.1.5:9100"s,
                             "010.0.0.1"s,
                             "10.1"s,
                             "192.168.1.5\0"s,
                             ""s,
                             "0.0.0.0"s,
                             "255.255.255.255"s,
                             "\xef\xbc\x91"
                             "92.168.1.5"s /* full-width digit */}) {
        auto target = validate_printer_target(host, 9100);
        ASSERT_FALSE(target) << host;
        // The error must carry the host exactly as given, with its spaces or NUL, since the
        // comparison uses the untouched input.
        EXPECT_EQ(target.error(), PrintError::host_not_private(host)) << host;
    }
}

TEST(PrinterTarget, JudgesTheHostBeforeThePort) {
    auto port = validate_printer_target("192.168.1.50", 9104);
    ASSERT_FALSE(port);
    EXPECT_EQ(port.error().message(),
              "printer port 9104 is not allowed; use 9100, 9101, 9102 or 9103");
    // Both parts are wrong here, so the message shows which check runs first.
    auto both = validate_printer_target("8.8.8.8", 9104);
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error().message(),
              "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, "
              "169.254.x or fe80::), got \"8.8.8.8\"");
    // The fixed text before "got" is 98 characters long, so the cut leaves just the quoted host.
    // Quote, backslash and newline come out escaped, which keeps the message on one line.
    // Rewording the message means changing this offset.
    EXPECT_EQ(PrintError::host_not_private("a\"b\\c\nd").message().substr(98),
              "got \"a\\\"b\\\\c\\nd\"");
    for (std::uint16_t allowed : {9100, 9101, 9102, 9103})
        EXPECT_TRUE(validate_printer_target("10.0.0.1", allowed));
    // 9099 and 9104 are the direct neighbours of the allowed ports, while 0 and 65535 are the ends
    // of what a 16-bit port can hold.
    for (std::uint16_t refused : {0, 80, 9099, 9104, 65535})
        EXPECT_EQ(validate_printer_target("10.0.0.1", refused).error(),
                  PrintError::port_not_allowed(refused));
}

TEST(PrintErrorValue, CodesAndMessages) {
    struct Row {
        PrintError error;
        std::string_view code;
        std::string message;
    };
    // The code is a fixed word for each kind of error, while details such as a size, a printer
    // name or a system message appear in the message alone. Changing either text breaks its row
    // here.
    const Row rows[] = {
        {PrintError::payload_empty(), "payload_empty", "print payload is empty"},
        {PrintError::payload_too_large(65537), "payload_too_large",
         "print payload is 65537 bytes; the limit is 65536"},
        {PrintError::connect_refused(), "connect_refused", "the printer refused the connection"},
        {PrintError::connect_timeout(), "connect_timeout",
         "no connection to the printer within the time limit"},
        {PrintError::write_timeout(), "write_timeout",
         "the printer did not accept the data within the time limit"},
        {PrintError::connection_reset(), "connection_reset",
         "the printer closed the connection mid-print"},
        {PrintError::io_error("Broken pipe (os error 32)"), "io_error",
         "printer i/o error: Broken pipe (os error 32)"},
        {PrintError::lease_expired(), "lease_expired",
         "the approval to print ran out before sending; nothing was sent"},
        {PrintError::print_unconfirmed(UnconfirmedReason::kPaperOut), "print_unconfirmed",
         "the printer did not confirm the ticket (paper out); check whether it printed"},
        {PrintError::printer_name_invalid(), "printer_name_invalid",
         "that is not a printer name this computer could have"},
        {PrintError::printer_not_found("POS 80"), "printer_not_found",
         "no printer called \"POS 80\" is installed on this computer"},
        {PrintError::printer_unavailable("paused"), "printer_unavailable",
         "the printer could not take the ticket: paused"},
        {PrintError::printer_permission_needed(), "printer_permission_needed",
         "tap OK on this tablet so Corvanta can use the USB printer"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.code(), row.code);
        EXPECT_EQ(row.error.message(), row.message);
    }
}

// Drives a coroutine to its end so that an ordinary test body can use the result. The task is
// moved because an awaitable cannot be copied.
template <typename T> T run(asio::awaitable<T> task) {
    return testing::run_task(std::move(task));
}

TEST(PrintJobChecks, PayloadComesFirstThenTarget) {
    // Host and port are invalid as well, and the copies below inherit both. The error that comes
    // back therefore tells which check ran first, not merely that one failed.
    RawPrintJob empty;
    empty.host = "8.8.8.8";
    empty.port = 1;
    EXPECT_EQ(run(run_print_job(empty)).error(), PrintError::payload_empty());
    RawPrintJob large = empty;
    // One byte above the limit, which makes 65537 bytes and so fixes the limit at 65536.
    large.bytes.assign(kMaxTicketBytes + 1, 0x41);
    EXPECT_EQ(run(run_print_job(large)).error(), PrintError::payload_too_large(65537));
    RawPrintJob host = empty;
    // A payload of exactly the limit passes the size check, so the job gets as far as its target.
    // There the host is reported although port 1 is not allowed either.
    host.bytes.assign(kMaxTicketBytes, 0x41);
    EXPECT_EQ(run(run_print_job(host)).error(), PrintError::host_not_private("8.8.8.8"));
}

// getline drops the line ends and yields no extra empty line after a final newline, so the number
// of lines equals the number of finished log entries.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The one table of the print.log line: milliseconds since the epoch, then the job, the target
// with its port, the bytes and the outcome. Job texts keep ASCII letters, digits, "-", ":" and
// "_" (at most 128; "-" without a job); targets keep printable ASCII but space (at most 64),
// a system printer's name included (its port is 0). Tests of the paths that print check only
// what they decide; the printing suite checks these lines once end to end.
TEST(PrintLog, OneLinePerJobInItsFormat) {
    struct Row {
        std::optional<std::string> job;
        std::string target;
        std::uint16_t port;
        std::uint64_t bytes;
        std::string outcome;
        std::string line; // after the time
    };
    // A missing job and a job without usable characters differ: the first is written as "-", the
    // second leaves nothing after "job=". Characters that are not allowed are dropped, not
    // replaced, so "A 17/é:x_y-z" becomes "A17:x_y-z". Refused jobs are logged as well, with the
    // port and size they asked for.
    const Row rows[] = {
        {"A-17", "192.168.1.50", 9100, 812, "ok",
         "job=A-17 target=192.168.1.50:9100 bytes=812 result=ok"},
        {std::nullopt, "POS80", 0, 5, "printer_not_found",
         "job=- target=POS80:0 bytes=5 result=printer_not_found"},
        {"A 17/\xc3\xa9:x_y-z", "192.168.77.10", 9100, 812, "ok",
         "job=A17:x_y-z target=192.168.77.10:9100 bytes=812 result=ok"},
        {"\n\t ", "192.168.1.50", 9100, 1, "ok", "job= target=192.168.1.50:9100 bytes=1 result=ok"},
        {std::string(300, 'j'), "192.168.1.50", 9100, 1, "ok",
         "job=" + std::string(128, 'j') + " target=192.168.1.50:9100 bytes=1 result=ok"},
        {std::nullopt, "fe80::1", 9104, 0, "payload_empty",
         "job=- target=fe80::1:9104 bytes=0 result=payload_empty"},
        {std::nullopt, "8.8.8.8", 9104, 65537, "payload_too_large",
         "job=- target=8.8.8.8:9104 bytes=65537 result=payload_too_large"},
        {std::nullopt, " a b\nc\x7f\xc3\xa9=d ", 9100, 5, "host_not_private",
         "job=- target=abc=d:9100 bytes=5 result=host_not_private"},
        {std::nullopt, std::string(100, 't'), 9100, 5, "port_not_allowed",
         "job=- target=" + std::string(64, 't') + ":9100 bytes=5 result=port_not_allowed"},
        // System printers: the name as the page gave it, without what a line cannot hold.
        {"order-17", "POS 80 Printer", 0, 7, "ok",
         "job=order-17 target=POS80Printer:0 bytes=7 result=ok"},
        {"order-17", "pos 80 printer", 0, 7, "printer_not_found",
         "job=order-17 target=pos80printer:0 bytes=7 result=printer_not_found"},
        {"order-17", " POS", 0, 7, "printer_name_invalid",
         "job=order-17 target=POS:0 bytes=7 result=printer_name_invalid"},
        {"order-17", "", 0, 0, "payload_empty",
         "job=order-17 target=:0 bytes=0 result=payload_empty"},
    };
    TestDir dir;
    FakePaths paths(dir.path());
    // All rows go into one file, and line i is later compared with row i, so the appends must keep
    // the order of the table. Together they stay far below the size that starts a rotation.
    for (const Row& row : rows)
        append_print_log(paths, row.job, row.target, row.port, row.bytes, row.outcome);
    const auto lines = lines_of(read_file(dir.path() / "logs" / "print.log"));
    ASSERT_EQ(lines.size(), std::size(rows));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto space = lines[i].find(' ');
        ASSERT_NE(space, std::string::npos) << lines[i];
        // The first character that is not a digit must be the first space, which means the time
        // before it consists of digits alone.
        EXPECT_EQ(lines[i].find_first_not_of("0123456789"), space) << lines[i];
        // The bound has 13 digits, so a time written in seconds by mistake would fall far below
        // it.
        EXPECT_GT(std::stoll(lines[i].substr(0, space)), 1700000000000LL) << lines[i];
        EXPECT_EQ(lines[i].substr(space + 1), rows[i].line);
    }
}

TEST(PrintLog, AppendsOneLinePerJobAndRotatesAboveOneMebibyte) {
    TestDir dir;
    FakePaths paths(dir.path());
    append_print_log(paths, std::string("A-17"), "192.168.1.50", 9100, 812, "ok");
    auto log = dir.path() / "logs" / "print.log";
    EXPECT_EQ(print_log_fields(read_file(log), "result"), std::vector<std::string>{"ok"});

    // The size is compared before the new line is added, and rotation needs more than 1048576
    // bytes. A file of exactly that size therefore takes the line and grows past the limit, and
    // the next append would be the one to rotate it.
    write_file(log, std::string(1048576, 'x'));
    append_print_log(paths, std::nullopt, "POS80", 0, 5, "printer_not_found");
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "logs" / "print.log.1"))
        << "exactly 1 MiB stays";

    // One byte more is enough to rotate. The older print.log.1 is put there first to show that an
    // existing rotated file is replaced and does not block the step.
    write_file(log, std::string(1048577, 'x'));
    write_file(dir.path() / "logs" / "print.log.1", "older");
    append_print_log(paths, std::nullopt, "POS80", 0, 5, "ok");
    // The size proves two things: "older" is gone, and the new entry was not added to the old log
    // before it was moved.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "logs" / "print.log.1"), 1048577u);
    EXPECT_EQ(print_log_fields(read_file(log), "result"), std::vector<std::string>{"ok"})
        << "the rotated log starts afresh";

    append_print_log(FakePaths(std::nullopt), std::nullopt, "x", 9100, 1,
                     "ok"); // no folder: nothing, no failure
}

TEST(PrintLog, JobsFindingTheLogFullAtOnceRotateItOnce) {
    TestDir dir;
    FakePaths paths(dir.path());
    const auto logs = dir.path() / "logs";
    const std::string history(kPrintLogRotateAbove + 1, 'x');
    // Whether the threads really collide depends on scheduling, so the race is repeated many
    // times. Each round puts a full log back, which makes all eight jobs start from the state that
    // calls for a rotation.
    for (int round = 0; round < 200; ++round) {
        write_file(logs / "print.log", history);
        std::vector<std::thread> jobs;
        for (int j = 0; j < 8; ++j)
            jobs.emplace_back([&] { append_print_log(paths, std::nullopt, "POS80", 0, 5, "ok"); });
        // The threads use local variables by reference and write the files read below, so all of
        // them must have ended before the checks.
        for (auto& job : jobs)
            job.join();
        // A job that acted on an outdated size would rotate a second time and replace the history
        // with a file of a few short lines. The full size here rules that out, and the eight lines
        // in the new log show that no entry was lost.
        ASSERT_EQ(std::filesystem::file_size(logs / "print.log.1"), history.size())
            << "round " << round << ": the history was rotated away";
        ASSERT_EQ(lines_of(read_file(logs / "print.log")).size(), 8u) << "round " << round;
    }
}

// A log that cannot be written fails every job alike: standard error hears of it once, and
// again only after the log has taken a line in between.
TEST(PrintLog, AFailureToWriteIsReportedOnceNotPerJob) {
    TestDir dir;
    FakePaths paths(dir.path());
    // A file where the log folder should be: neither the folder nor the log can be made.
    write_file(dir.path() / "logs", "not a folder");
    ::testing::internal::CaptureStderr();
    for (int job = 0; job < 5; ++job)
        append_print_log(paths, std::nullopt, "192.168.1.50", 9100, 10, "ok");
    const auto first = lines_of(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find("print.log cannot be written"), std::string::npos) << first[0];

    std::filesystem::remove(dir.path() / "logs");
    ::testing::internal::CaptureStderr();
    append_print_log(paths, std::nullopt, "192.168.1.50", 9100, 10, "ok");
    std::filesystem::remove_all(dir.path() / "logs");
    write_file(dir.path() / "logs", "not a folder again");
    for (int job = 0; job < 3; ++job)
        append_print_log(paths, std::nullopt, "192.168.1.50", 9100, 10, "ok");
    EXPECT_EQ(lines_of(::testing::internal::GetCapturedStderr()).size(), 1u)
        << "a new failure after a line was written is reported anew, once";
}

// The kept log follows its name: a log moved away or replaced by someone else is not written
// to any more; the next line starts the file that now has the name.
TEST(PrintLog, ALogMovedAwayIsNotWrittenBehindItsName) {
    TestDir dir;
    const auto log = dir.path() / "print.log";
    ASSERT_TRUE(append_to_bounded_log(log, "1\n", 1000));
    std::filesystem::rename(log, dir.path() / "archived.log");
    ASSERT_TRUE(append_to_bounded_log(log, "2\n", 1000));
    EXPECT_EQ(read_file(dir.path() / "archived.log"), "1\n");
    EXPECT_EQ(read_file(log), "2\n");
    std::filesystem::remove(log);
    ASSERT_TRUE(append_to_bounded_log(log, "3\n", 1000));
    EXPECT_EQ(read_file(log), "3\n");
}

// The print log is the host's own file: a named pipe planted at its name is neither waited on
// (a print job's last step would hold the runtime's threads) nor written, and a link is not
// written through; the line is lost and the append says so.
TEST(PrintLog, NeitherWaitsOnNorWritesThroughWhatIsPlantedAtItsName) {
    TestDir dir;
    const auto log = dir.path() / "print.log";
    const auto elsewhere = dir.path() / "elsewhere";
    { std::ofstream(elsewhere) << "kept"; }
    for (const bool pipe : {true, false}) {
        std::filesystem::remove(log);
        if (pipe)
            ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink(elsewhere, log);
        auto appended = std::async(std::launch::async,
                                   [&] { return append_to_bounded_log(log, "line\n", 1000); });
        // A bound for a hang, not a measure: a pipe opened for writing waits for a reader (which
        // the test then becomes, so that the held append can end).
        if (appended.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            const int reader = ::open(log.c_str(), O_RDONLY | O_NONBLOCK);
            appended.wait();
            ::close(reader);
            FAIL() << (pipe ? "a named pipe" : "a link") << ": the append waited on it";
        }
        EXPECT_FALSE(appended.get()) << (pipe ? "a named pipe" : "a link");
        EXPECT_EQ(read_file(elsewhere), "kept");
    }
    std::filesystem::remove(log);
    ASSERT_TRUE(append_to_bounded_log(log, "after\n", 1000));
    EXPECT_EQ(read_file(log), "after\n");
}

// With every descriptor of the process taken (a rush of print connections), each line still
// goes into the log, through its rotations too. In a child process, whose descriptors the test
// may use up.
TEST(PrintLog, EveryLineIsWrittenWhileDescriptorsRunOut) {
    TestDir dir;
    const auto log = dir.path() / "print.log";
    constexpr int kLines = 1000;
    constexpr std::uint64_t kRotateAbove = 2000; // a rotation every 200 lines or so
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first line opens the log while descriptors are still free.
        int failed = append_to_bounded_log(log, "line 1\n", kRotateAbove) ? 0 : 1;
        struct rlimit limit {};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_cur, 128);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        while (::open("/dev/null", O_RDONLY) >= 0) {
        }
        for (int n = 2; n <= kLines; ++n)
            if (!append_to_bounded_log(log, "line " + std::to_string(n) + "\n", kRotateAbove))
                ++failed;
        ::_exit(failed == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "an append failed";
    // The two files of the log end with the last line, without a line missing in between, and
    // the older one is what a rotation left (larger than the limit).
    auto older = dir.path() / "print.log.1";
    ASSERT_TRUE(std::filesystem::exists(older));
    EXPECT_GT(std::filesystem::file_size(older), kRotateAbove);
    auto lines = lines_of(read_file(older));
    for (const auto& line : lines_of(read_file(log)))
        lines.push_back(line);
    ASSERT_FALSE(lines.empty());
    const int first = std::stoi(lines.front().substr(5));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kLines - first + 1));
    for (std::size_t i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i], "line " + std::to_string(first + static_cast<int>(i)));
}

// The start-up's raise of the descriptor limit: the soft limit goes up to the hard one. In a
// child process, whose limits the test may change.
TEST(OpenFileLimit, IsRaisedToTheHardLimit) {
    struct rlimit before {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rlimit lowered = before;
        lowered.rlim_cur = std::min<rlim_t>(before.rlim_max, 64);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
        auto raised = raise_open_file_limit();
        struct rlimit after {};
        ::getrlimit(RLIMIT_NOFILE, &after);
        const bool ok = raised && *raised == static_cast<std::uint64_t>(before.rlim_max) &&
                        after.rlim_cur == before.rlim_max;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Either paper-end bit alone means the roll has ended; the near-end bits mean nothing.
TEST(StatusReply, EitherPaperEndBitIsPaperOut) {
    struct Row {
        std::uint8_t byte;
        std::optional<std::string_view> reason;
    };
    const Row rows[] = {
        {0x12, std::nullopt},
        {0x1E, std::nullopt},
        {0x32, UnconfirmedReason::kPaperOut},
        {0x52, UnconfirmedReason::kPaperOut},
        {0x72, UnconfirmedReason::kPaperOut},
        {0x7E, UnconfirmedReason::kPaperOut},
        {0x00, UnconfirmedReason::kInvalidPaperStatus},
        {0xB2, UnconfirmedReason::kInvalidPaperStatus},
    };
    for (const auto& row : rows)
        EXPECT_EQ(judge_paper_status(row.byte), row.reason) << int(row.byte);
}

// Slots go to the jobs that waited, in the order they came; one whose time ran out leaves the
// queue without taking a slot from anyone.
TEST(ConnectionSlotQueue, HandsSlotsOnInOrderAndLetsLateJobsGo) {
    asio::io_context io;
    ConnectionSlots slots(1);
    std::vector<std::string> events;
    auto held = slots.try_take();
    ASSERT_TRUE(held);
    EXPECT_FALSE(slots.try_take());
    auto waiter = [&](std::string name, std::chrono::milliseconds patience,
                      std::chrono::milliseconds hold) -> asio::awaitable<void> {
        auto slot = co_await slots.take(std::chrono::steady_clock::now() + patience);
        events.push_back(name + (slot ? " got a slot" : " gave up"));
        if (slot) {
            asio::steady_timer timer(co_await asio::this_coro::executor, hold);
            co_await timer.async_wait(asio::use_awaitable);
        }
    };
    using std::chrono::milliseconds;
    asio::co_spawn(io, waiter("a", milliseconds(30'000), milliseconds(50)), asio::detached);
    asio::co_spawn(io, waiter("impatient", milliseconds(1), milliseconds(0)), asio::detached);
    asio::co_spawn(io, waiter("b", milliseconds(30'000), milliseconds(0)), asio::detached);
    // Hands the held slot on once the impatient job has given up.
    auto release = [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, milliseconds(100));
        co_await timer.async_wait(asio::use_awaitable);
        events.push_back("released");
        held.reset();
    };
    asio::co_spawn(io, release(), asio::detached);
    io.run();
    EXPECT_EQ(events, (std::vector<std::string>{"impatient gave up", "released", "a got a slot",
                                                "b got a slot"}));
    EXPECT_TRUE(slots.try_take()) << "every slot came back";
}

// Whether a printer that reset the connection had the whole ticket, from the readings of what
// it acknowledged: the one before the ticket, those made while waiting, and one made after
// the reset, which a system that forgets a reset connection (Windows) answers with nothing.
TEST(PrintDelivery, AResetTicketCountsAsTakenByTheLargestReading) {
    using Reading = std::optional<std::uint64_t>;
    constexpr std::size_t kTicket = 800;
    struct Case {
        const char* label;
        Reading before;
        std::vector<Reading> while_waiting;
        Reading after;
        bool taken;
    };
    const Case cases[] = {
        // Linux: the count outlasts the reset and only grows; its start and end count too.
        {"all and our end acknowledged", 1, {1, 401, 801}, 802, true},
        {"all but our end acknowledged", 1, {1, 801}, 801, true},
        {"one byte short", 1, {1, 400}, 800, false},
        {"the reset before any wait", 1, {}, 801, true},
        // Windows: nothing once the connection is gone, so the waiting tells.
        {"taken while waiting, nothing after", 0, {0, 300, 800, std::nullopt}, std::nullopt, true},
        {"taken, then a lower reading", 0, {800, 795}, std::nullopt, true},
        {"short while waiting, nothing after", 0, {0, 799}, std::nullopt, false},
        {"never told after the start", 0, {std::nullopt}, std::nullopt, false},
        {"no reading before the ticket", std::nullopt, {800}, 800, false},
        {"readings below the first one", 500, {0, 300}, std::nullopt, false},
        {"nothing told at all", std::nullopt, {}, std::nullopt, false},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.label);
        AcknowledgedSince acknowledged(row.before);
        for (const auto reading : row.while_waiting)
            acknowledged.saw(reading);
        acknowledged.saw(row.after);
        EXPECT_EQ(acknowledged.covers(kTicket), row.taken);
    }
}

} // namespace
} // namespace corvanta
