/*
 * Checks raw printing through the system's spooler, from the rules that judge a queued job up to
 * the host's commands and the end of the runtime. A scripted FakeSpooler replays job snapshots,
 * can hold a call until it is released, and records what it was asked to do. The rule tests move a
 * VirtualClock, so eight seconds of watching need not be sat through, while the tests of limits
 * and shutdown use real threads and real waits. Where a call is held, the order matters: hold,
 * start the work, wait until it is held, act, then release. Spoolers are shared pointers because
 * work can outlive the caller that gave up on it.
 */
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/host_commands.hpp"
#include "config/context.hpp"
#include "core/blocking.hpp"
#include "core/runtime.hpp"
#include "error_printers.hpp"
#include "offline/load_watch.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_secret_store.hpp"
#include "platform/fake/fake_spooler.hpp"
#include "platform/fake/fake_window.hpp"
#include "platform/fake/virtual_clock.hpp"
#include "print_log_lines.hpp"
#include "run_task.hpp"
#include "system_printer/job_watch.hpp"
#include "system_printer/system_printer.hpp"
#include "test_dir.hpp"

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_future.hpp>
#include <future>
#include <gtest/gtest.h>
#include <latch>
#include <sstream>
#include <thread>

namespace corvanta {
namespace {

using namespace std::chrono_literals;
using testing::read_file;
using testing::run_task;
using testing::TestDir;

// The printer defaults to a state with nothing set, so a case built with this helper is judged by
// the job's own bits.
JobSnapshot job(std::uint32_t status, std::optional<PrinterState> printer = PrinterState{}) {
    return {status, printer};
}
// The argument order is the reverse of the snapshot's: printer status and attributes come first,
// the job status last. With the default job status of 0, a case tests a printer problem that the
// job itself does not report.
JobSnapshot printer(std::uint32_t status, std::uint32_t attributes = 0,
                    std::uint32_t job_status = 0) {
    return {job_status, PrinterState{status, attributes}};
}
// The stamp that starts each line of a print.log text, in order.
std::vector<std::string> stamps(const std::string& log) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    // A line without a space is kept whole, because find then answers npos and substr takes
    // everything. An empty line would add an empty stamp, so a stray blank line in the log makes
    // the comparison fail.
    for (std::string line; std::getline(lines, line);)
        found.push_back(line.substr(0, line.find(' ')));
    return found;
}

// Two different situations: the default snapshot is a job no longer in the queue, which the watch
// takes as printed at once. A job status of 0 is a job still queued, which runs to the eight
// second limit even though the printer could not be read.
const JobSnapshot kGone{};
const JobSnapshot kQueuedPrinterUnread{0u, std::nullopt};

// An empty verdict means the ticket counts as printed. The time is that of the last poll on the
// virtual clock, with the first poll at 0 ms.
struct WatchCase {
    const char* name;
    std::deque<JobSnapshot> polls; // the last one repeats
    std::optional<std::string> verdict;
    std::chrono::milliseconds ends_at;
};

TEST(JobWatch, RulesInVirtualTime) {
    const std::string stuck = "the ticket did not leave the Spooler print queue";
    const std::string paused = "printing is paused in Spooler";
    const std::string offline = "printer offline (cover open or error)";
    // The rows fix three speeds. What the job itself reports is judged at the first poll, a
    // problem reported by the printer alone is tolerated for two seconds, and a job with no
    // problem is given up after eight. When the job is offline or blocked, the printer's paper
    // bits choose the text "paper out", but a paused printer does not turn an offline job into a
    // paused one. Three snapshots are read at 0, 200 and 400 ms, hence 400ms for the job that
    // completes on the third.
    const WatchCase cases[] = {
        {"printed at the first poll", {job(job_bits::kPrinted)}, std::nullopt, 0ms},
        {"complete after a while", {job(0), job(0), job(job_bits::kComplete)}, std::nullopt, 400ms},
        {"gone from the queue", {kGone}, std::nullopt, 0ms},
        {"deleted job", {job(job_bits::kDeleted)}, stuck, 0ms},
        {"job paper out", {job(job_bits::kPaperOut)}, "paper out", 0ms},
        {"paused queue after two seconds", {printer(printer_bits::kPaused)}, paused, 2000ms},
        {"paused job at once", {job(job_bits::kPaused)}, paused, 0ms},
        {"paused job on a paused queue at once",
         {printer(printer_bits::kPaused, 0, job_bits::kPaused)},
         paused,
         0ms},
        {"work offline after two seconds",
         {printer(0, printer_bits::kWorkOfflineAttribute)},
         offline,
         2000ms},
        {"door open after two seconds", {printer(printer_bits::kDoorOpen)}, offline, 2000ms},
        {"paper out while offline at once",
         {printer(printer_bits::kPaperOut, 0, job_bits::kOffline)},
         "paper out",
         0ms},
        {"paused printer with an offline job at once",
         {printer(printer_bits::kPaused, 0, job_bits::kOffline)},
         offline,
         0ms},
        {"jammed printer with a blocked job at once",
         {printer(printer_bits::kPaperJam, 0, job_bits::kBlocked)},
         "paper out",
         0ms},
        {"blocked job on a healthy printer at once", {job(job_bits::kError)}, offline, 0ms},
        {"offline job with the printer unread at once",
         {JobSnapshot{job_bits::kOffline, std::nullopt}},
         offline,
         0ms},
        {"stuck for eight seconds", {job(0)}, stuck, 8000ms},
        {"stuck with the printer unread", {kQueuedPrinterUnread}, stuck, 8000ms},
        {"a printer problem that clears in time",
         {printer(printer_bits::kPaused), printer(printer_bits::kPaused), job(job_bits::kPrinted)},
         std::nullopt,
         400ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpooler spooler({.printers = {}, .polls = c.polls});
        auto session = spooler.open_printer("Q");
        ASSERT_TRUE(session);
        VirtualClock clock;
        EXPECT_EQ(watch_job(**session, 42, clock, "Spooler"), c.verdict);
        EXPECT_EQ(clock.elapsed(), c.ends_at);
        // The poll at 0 ms is the extra one: a verdict at 0 ms takes 1 poll, one at 2000 ms takes
        // 2000 / 200 + 1 = 11, and one at 8000 ms takes 41. A changed interval fails here even if
        // the verdict stays the same.
        EXPECT_EQ(spooler.record().polls, c.ends_at / 200ms + 1) << "a poll every 200 ms";
    }
}

// No clock is involved: one snapshot is turned straight into a text, without the two seconds of
// tolerance. The system's name is passed in and appears in the paused and the stuck texts, so the
// same rule serves more than one spooler.
TEST(JobWatch, FinalVerdictNamesThePrintersLastProblem) {
    EXPECT_EQ(final_verdict(printer(printer_bits::kPaperProblem), "CUPS"), "paper out");
    EXPECT_EQ(final_verdict(printer(printer_bits::kNotAvailable), "CUPS"),
              "printer offline (cover open or error)");
    EXPECT_EQ(final_verdict(printer(printer_bits::kPaused), "CUPS"), "printing is paused in CUPS");
    EXPECT_EQ(final_verdict(kQueuedPrinterUnread, "CUPS"),
              "the ticket did not leave the CUPS print queue");
}

// Seven bytes, with a zero and a 0xff among them, so code that treated the ticket as text or
// stopped at a zero would not deliver it whole. The size also appears as a literal in the expected
// short write message and in the print log's byte counts.
const std::vector<std::uint8_t> kTicket{0x1b, 0x40, 'h', 'i', 0x00, 0xff, 0x0a};

// An empty error means the print succeeds. The ids in the last field are the jobs expected to be
// taken out of the queue again, and 42 is the id the fake's jobs carry.
struct SpoolCase {
    const char* name;
    FakeSpooler::Script script;
    std::optional<std::string> error; // the detail of printer_unavailable
    std::vector<std::int64_t> deleted;
};

TEST(SpoolRawJob, EachStepsFailureAndWhatHappensToTheJob) {
    const SpoolerCallFailure boom{"Device busy (os error 16)"};
    // A job is deleted when the spooler has accepted it but it did not turn out well: after a
    // short write or a bad verdict. When opening, starting or sending fails, no deletion is
    // expected. The empty script is a job that stays queued, so it costs eight virtual seconds and
    // ends with the stuck verdict.
    const SpoolCase cases[] = {
        {"printed", {.polls = {job(job_bits::kPrinted)}}, std::nullopt, {}},
        {"open fails",
         {.open_failure = boom},
         "Spooler could not open the printer (Device busy (os error 16))",
         {}},
        {"start fails",
         {.send_failure = SpoolFailure{SpoolStep::StartJob, boom}},
         "Spooler could not start the print job (Device busy (os error 16))",
         {}},
        {"send fails",
         {.send_failure = SpoolFailure{SpoolStep::SendTicket, boom}},
         "Spooler could not send the ticket (Device busy (os error 16))",
         {}},
        {"short write", {.bytes_accepted = 3}, "Spooler took 3 of 7 bytes", {42}},
        {"verdict", {.polls = {job(job_bits::kPaused)}}, "printing is paused in Spooler", {42}},
        {"a job nobody scripted does not print",
         {},
         "the ticket did not leave the Spooler print queue",
         {42}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSpooler spooler(c.script);
        VirtualClock clock;
        auto result = spool_raw_job(spooler, "POS80", kTicket, clock);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), PrintError::printer_unavailable(*c.error));
        } else {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, kTicket.size());
        }
        const auto record = spooler.record();
        EXPECT_EQ(record.deleted, c.deleted);
        EXPECT_EQ(record.sessions_open, 0) << "the printer is closed on every path";
        EXPECT_EQ(record.opened, std::vector<std::string>{"POS80"});
        // The document's title is expected even when starting or sending fails, since it is handed
        // over as part of that attempt. Without an open printer there is no attempt, so that case
        // is left out.
        if (!c.script.open_failure) {
            EXPECT_EQ(record.documents, std::vector<std::string>{"Corvanta POS"});
        }
    }
    // The table looks at results and clean-up; this run compares the content, so that all seven
    // bytes are known to arrive unchanged and as one ticket.
    FakeSpooler spooler({.polls = {job(job_bits::kPrinted)}});
    VirtualClock clock;
    ASSERT_TRUE(spool_raw_job(spooler, "POS80", kTicket, clock));
    EXPECT_EQ(spooler.record().tickets, std::vector<std::vector<std::uint8_t>>{kTicket});
}

TEST(PrinterName, Rule) {
    // The limit is 200 characters. The wide name has 200 characters but takes two bytes for each
    // in UTF-8, 400 in all, so a limit counted in bytes would refuse it. One more character makes
    // either name too long.
    const std::string two_hundred(200, 'x');
    std::string two_hundred_wide;
    for (int i = 0; i < 200; ++i)
        two_hundred_wide += "é";
    // White space is refused at the ends but allowed inside, while control characters are refused
    // anywhere. A hyphen is refused as the first character only, so "POS-" passes.
    const std::pair<std::string, bool> cases[] = {
        {"POS 80 Printer", true},
        {"Küchendrucker", true},
        {"\\\\server\\Kitchen", true},
        {two_hundred, true},
        {two_hundred_wide, true}, // characters, not bytes
        {two_hundred + "x", false},
        {two_hundred_wide + "é", false},
        {"", false},
        {"-POS", false},
        {"POS ", false},
        {" POS", false},
        {"POS\u00a0", false}, // no-break space is white space too
        {"\u3000POS", false}, // ideographic space
        {"PO\tS", false},
        {"POS\x7f", false},
        {"POS\u0085x", false}, // a C1 control
        {"POS-", true},
    };
    for (const auto& [name, valid] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(static_cast<bool>(validate_printer_name(name)), valid);
        if (!valid) {
            EXPECT_EQ(validate_printer_name(name).error(), PrintError::printer_name_invalid());
        }
    }
}

// A spooler whose listing waits for the test's word, or throws.
class StallingSpooler final : public Spooler {
  public:
    std::string_view system_name() const override { return "Spooler"; }
    Result<std::vector<std::string>, SpoolerCallFailure> list_printer_names() override {
        // The throwing case is decided before the latch, so a test that sets the flag need not
        // release anything.
        if (throws)
            throw std::runtime_error("out of handles");
        // Each latch can be counted down once, so one object serves one listing. The second latch
        // tells the test that the worker got past the wait, even when the caller has long had its
        // timeout.
        release.wait();
        finished.count_down();
        return std::vector<std::string>{"POS80"};
    }
    Result<std::unique_ptr<PrinterSession>, SpoolerCallFailure>
    open_printer(const std::string&) override {
        return failure(SpoolerCallFailure{"unused"});
    }
    bool throws = false;
    std::latch release{1};
    std::latch finished{1};
};

// Runs print_system and the listing on real worker threads but with virtual time. Google Test
// builds a new fixture for each test, so the print log starts empty and gathers the lines of all
// prints within one test.
class SystemPrint : public ::testing::Test {
  protected:
    // `now` in microseconds since 1970; deadlines are in milliseconds.
    SystemPrinting printing(std::shared_ptr<Spooler> spooler, std::int64_t now = 1000'000) {
        SystemPrinting printing;
        printing.spooler = std::move(spooler);
        printing.work_threads = &m_threads;
        // The default of 1000'000 microseconds is 1000 ms, so the default deadline of 5000 leaves
        // four seconds. Microseconds let a test sit between two whole milliseconds, just before a
        // deadline.
        printing.clock = std::make_shared<VirtualClock>(
            std::chrono::system_clock::time_point(std::chrono::microseconds(now)));
        return printing;
    }

    static SystemPrintJob print_job(std::string name, std::vector<std::uint8_t> bytes = kTicket,
                                    std::uint64_t deadline = 5000) {
        return {std::move(name), std::move(bytes), "order-17", deadline};
    }

    Result<std::uint64_t, PrintError> print(std::shared_ptr<Spooler> spooler, SystemPrintJob job,
                                            std::int64_t now = 1000'000) {
        // Each call builds a fresh clock, so time spent by one print does not carry over to the
        // next. That is why consecutive prints can carry the same stamp in the log.
        return run_task(print_system(printing(std::move(spooler), now), m_paths, std::move(job)));
    }

    std::string log() { return read_file(m_dir.path() / "logs" / "print.log"); }

    WorkThreads m_threads;
    // The directory must stay declared before the paths: members are initialised in order of
    // declaration, and the paths are built from the directory's path.
    TestDir m_dir;
    FakePaths m_paths{m_dir.path()};
};

// Several requests break more than one rule at once, and the answer shows which check comes first:
// payload, then lease, then printer name, then the lookup among the installed printers. The nine
// prints here give nine log lines, so adding or moving one changes all the lists compared at the
// end. The seventh starts at 999'900 microseconds and is stamped 999, so the stamp is cut down and
// not rounded.
TEST_F(SystemPrint, StepsInOrderAndEveryOutcomeLogged) {
    auto spooler = std::make_shared<FakeSpooler>(FakeSpooler::Script{
        .printers = {"POS 80 Printer", "Kitchen"}, .polls = {job(job_bits::kPrinted)}});
    EXPECT_EQ(print(spooler, print_job("POS 80 Printer", {})).error(), PrintError::payload_empty());
    EXPECT_EQ(
        print(spooler, print_job("POS 80 Printer", std::vector<std::uint8_t>(65537, 1))).error(),
        PrintError::payload_too_large(65537));
    // The equal instant has already run out; the payload is judged before the lease.
    EXPECT_EQ(print(spooler, print_job("POS 80 Printer", kTicket, 1000)).error(),
              PrintError::lease_expired());
    // Empty name, empty payload and a deadline that has run out, all in one request: the payload's
    // error wins.
    EXPECT_EQ(print(spooler, print_job("", {}, 1000)).error(), PrintError::payload_empty());
    EXPECT_EQ(print(spooler, print_job(" POS", kTicket, 1000)).error(),
              PrintError::lease_expired());
    EXPECT_EQ(print(spooler, print_job(" POS")).error(), PrintError::printer_name_invalid());
    // A tenth of a millisecond before the deadline is still in time.
    EXPECT_EQ(print(spooler, print_job(" POS", kTicket, 1000), 999'900).error(),
              PrintError::printer_name_invalid());
    EXPECT_TRUE(spooler->record().opened.empty()) << "nothing reached the spooler yet";

    // Exact names only: the spooler may compare without case, the host does not.
    auto other_case = print(spooler, print_job("pos 80 printer"));
    EXPECT_EQ(other_case.error(), PrintError::printer_not_found("pos 80 printer"));
    EXPECT_EQ(other_case.error().message(),
              "no printer called \"pos 80 printer\" is installed on this computer");
    // The name is compared with the spooler's listing, and a miss ends the print there. The
    // printer is not opened to find out whether it exists.
    EXPECT_TRUE(spooler->record().opened.empty());

    auto printed = print(spooler, print_job("POS 80 Printer"));
    ASSERT_TRUE(printed);
    EXPECT_EQ(*printed, kTicket.size());
    EXPECT_EQ(spooler->record().tickets, std::vector<std::vector<std::uint8_t>>{kTicket});

    // One line per print with its outcome, the size of the payload asked for, and the printer
    // named as asked (port 0). The line's format is the print log's own table.
    EXPECT_EQ(testing::print_log_fields(log(), "result"),
              (std::vector<std::string>{"payload_empty", "payload_too_large", "lease_expired",
                                        "payload_empty", "lease_expired", "printer_name_invalid",
                                        "printer_name_invalid", "printer_not_found", "ok"}));
    // White space is dropped from the name in this field: "POS 80 Printer" is logged as
    // POS80Printer and " POS" as POS. An empty name leaves just ":0". The case is kept as asked,
    // which tells the failed lookup from the print that worked.
    EXPECT_EQ(
        testing::print_log_fields(log(), "target"),
        (std::vector<std::string>{"POS80Printer:0", "POS80Printer:0", "POS80Printer:0", ":0",
                                  "POS:0", "POS:0", "POS:0", "pos80printer:0", "POS80Printer:0"}));
    EXPECT_EQ(testing::print_log_fields(log(), "bytes"),
              (std::vector<std::string>{"0", "65537", "7", "0", "7", "7", "7", "7", "7"}));
    // Stamped by the printing's clock, in whole milliseconds.
    EXPECT_EQ(stamps(log()), (std::vector<std::string>{"1000", "1000", "1000", "1000", "1000",
                                                       "1000", "999", "1000", "1000"}));
}

TEST_F(SystemPrint, SpoolerFailuresBecomePrinterUnavailable) {
    auto no_listing = std::make_shared<FakeSpooler>(FakeSpooler::Script{
        .list_failure = SpoolerCallFailure{"Connection refused (os error 111)"}});
    EXPECT_EQ(print(no_listing, print_job("POS80")).error(),
              PrintError::printer_unavailable(
                  "Spooler could not list its printers (Connection refused (os error 111))"));
    // A listing leaves no line in the print log: the stamps checked below are two, one for the
    // failed print above and one for the stuck print.
    EXPECT_EQ(run_task(list_system_printers(printing(no_listing))).error().code(),
              "printer_unavailable");

    // The single snapshot repeats, so the job stays queued until the watch gives up. It starts at
    // 1000 ms and ends at 1000 + 8000 = 9000 ms, past its own deadline of 5000, yet the answer is
    // the stuck verdict and not an expired lease.
    auto stuck = std::make_shared<FakeSpooler>(
        FakeSpooler::Script{.printers = {"POS80"}, .polls = {job(0)}});
    EXPECT_EQ(print(stuck, print_job("POS80")).error(),
              PrintError::printer_unavailable("the ticket did not leave the Spooler print queue"));
    EXPECT_EQ(stuck->record().deleted, std::vector<std::int64_t>{42});
    // The line is stamped when the job ends: after the watch's eight seconds.
    EXPECT_EQ(stamps(log()), (std::vector<std::string>{"1000", "9000"}));
}

TEST_F(SystemPrint, ListingAnswersNamesInOrderWithoutEmptyOnes) {
    auto spooler = std::make_shared<FakeSpooler>(
        FakeSpooler::Script{.printers = {"Kitchen", "", "Bar", "Kitchen"}});
    // Empty names are dropped, but the two equal ones both stay and nothing is sorted.
    EXPECT_EQ(*run_task(list_system_printers(printing(spooler))),
              (std::vector<std::string>{"Kitchen", "Bar", "Kitchen"}));
    auto none = std::make_shared<FakeSpooler>(FakeSpooler::Script{});
    // No printers is a successful, empty answer and not an error.
    EXPECT_TRUE(run_task(list_system_printers(printing(none)))->empty());
}

TEST_F(SystemPrint, SlowSpoolerWorkTimesOutAndRunsOnAbnormalEndIsIoError) {
    auto stalling = std::make_shared<StallingSpooler>();
    SystemPrinting quick = printing(stalling);
    // This limit is real time, not the virtual clock's. The listing cannot finish before it,
    // because the latch is opened after the timeout has been answered.
    quick.work_limit = 50ms;
    EXPECT_EQ(run_task(list_system_printers(quick)).error(), PrintError::write_timeout());
    stalling->release.count_down();
    stalling->finished.wait(); // the abandoned work still ran to its end

    auto throwing = std::make_shared<StallingSpooler>();
    throwing->throws = true;
    // An exception on the worker thread does not escape from it: its text is carried over into the
    // caller's error.
    EXPECT_EQ(run_task(list_system_printers(printing(throwing))).error(),
              PrintError::io_error("the spooler work failed: out of handles"));
}

// The watch's tolerance and limit are the job's time in the queue: a submission slower than the
// tolerance earns no verdict at the first poll.
TEST_F(SystemPrint, TheWatchCountsFromWhenTheTicketIsInTheQueue) {
    const std::string paused = "printing is paused in Spooler";
    const std::string stuck = "the ticket did not leave the Spooler print queue";
    struct Case {
        const char* name;
        std::deque<JobSnapshot> polls;
        std::optional<std::string> verdict;
        int polls_made;
    };
    // The poll counts give the watched time: 11 polls are 2000 ms at one every 200 ms, and 41 are
    // 8000 ms. The three seconds spent on the handover must not be in them.
    const Case cases[] = {
        {"a paused queue that resumes",
         {printer(printer_bits::kPaused), printer(printer_bits::kPaused), job(job_bits::kPrinted)},
         std::nullopt,
         3},
        {"a paused queue, tolerated for two seconds", {printer(printer_bits::kPaused)}, paused, 11},
        {"a job that stays queued, watched for eight seconds", {job(0)}, stuck, 41},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture's wall time: the job's approval is still good.
        auto clock = std::make_shared<VirtualClock>(std::chrono::system_clock::time_point(1000ms));
        // The handover takes 3000 virtual ms, more than the two seconds a paused queue is
        // tolerated. If the watch counted from before the send, the first poll would already give
        // the paused verdict and the queue that resumes would fail.
        auto spooler = std::make_shared<FakeSpooler>(
            FakeSpooler::Script{.printers = {"POS80"}, .polls = c.polls, .on_send = [clock] {
                                    clock->advance(3000ms);
                                }});
        SystemPrinting slow = printing(spooler);
        // The fixture gave this printing a clock of its own. It has to be the same object that the
        // send moves forward, or the delay would not be seen by the watch.
        slow.clock = clock;
        auto result = run_task(print_system(slow, m_paths, print_job("POS80")));
        if (c.verdict) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), PrintError::printer_unavailable(*c.verdict));
        } else {
            EXPECT_TRUE(result) << result.error().message();
        }
        EXPECT_EQ(spooler->record().polls, c.polls_made);
    }
}

// Blocking work that waits for a thread of its lane has not yet had its time: the limit starts
// with the work.
TEST(RunBlocking, TheLimitCountsFromWhenTheWorkStarts) {
    // The first piece occupies the thread for about 300 ms while the second, with a limit of 100
    // ms, waits behind it. A limit counted from the call would run out first; counted from the
    // start of the work, it leaves ample time to return 7.
    WorkThreads pool(1, 1, "test pieces");
    std::latch busy(1);
    ASSERT_TRUE(pool.start([&busy](WorkThreads::Piece&) { busy.wait(); }));
    // The test's own thread is busy waiting for the queued piece's answer, so another thread has
    // to free the worker.
    std::thread freeing([&busy] {
        std::this_thread::sleep_for(300ms);
        busy.count_down();
    });
    std::function<int()> quick = [] { return 7; };
    auto queued = run_task(run_blocking<int>(pool, std::move(quick), 100ms));
    // Joined before the assertion, because ASSERT returns from the test on failure and destroying
    // a thread that is still joinable ends the process.
    freeing.join();
    ASSERT_TRUE(queued) << "timed out: " << queued.error().timed_out;
    EXPECT_EQ(*queued, 7);

    // Once it runs, the limit holds.
    std::latch release(1);
    std::function<int()> slow = [&release] {
        release.wait();
        return 8;
    };
    auto late = run_task(run_blocking<int>(pool, std::move(slow), 50ms));
    // The piece still waits on this local latch after its caller has timed out, so it is let go
    // before an assertion can leave the test.
    release.count_down();
    ASSERT_FALSE(late);
    EXPECT_TRUE(late.error().timed_out);
}

// The two bytes in this payload are the bytesWritten of 2 expected once the watches are released.
// The far deadline keeps the lease out of the test, which runs on the host's own clock.
constexpr std::string_view kStuckPrint =
    R"({"printerName":"POS80","bytes":[27,64],"jobId":"stuck","deadlineMs":99999999999999})";

// The host's commands as the page calls them, on a runtime of the host's own sizes, with a
// spooler whose jobs stay in the queue: each watch waits on it until the test lets go.
class SpoolerContention : public ::testing::Test {
  protected:
    // The body runs before the members are destroyed, also when an assertion has left the test
    // early, so held watches can end while the runtime is taken down.
    ~SpoolerContention() override { m_stuck->release_polls(); }

    std::future<Settlement> call(std::string_view name, std::string_view payload) {
        // The callback may run on another thread after this function has returned, so it shares
        // ownership of the promise. A promise accepts one value, so a command that settled twice
        // would throw here.
        auto settled = std::make_shared<std::promise<Settlement>>();
        auto future = settled->get_future();
        EXPECT_TRUE(
            m_dispatcher.dispatch(name, PayloadKind::Json, payload, m_window,
                                  [settled](Settlement s) { settled->set_value(std::move(s)); }))
            << name;
        return future;
    }

    TestDir m_dir;
    FakePaths m_paths{m_dir.path()};
    std::shared_ptr<FakeSpooler> m_stuck = std::make_shared<FakeSpooler>(
        FakeSpooler::Script{.printers = {"POS80"}, .polls = {job(job_bits::kPrinted)}});
    EmbeddedContext m_context = *materialize_embedded_context();
    AppState m_state{"https://pos.example.test",
                     std::make_shared<CounterStore>(m_dir.path() / "data" / "counters.json"),
                     std::make_shared<FakeSecretStore>(), m_stuck};
    // Members are destroyed in reverse order of declaration, so the runtime goes before the state,
    // the context and the paths that its work refers to. The environment and the dispatcher are
    // built from what stands above them and must stay below.
    Runtime m_runtime;
    CommandEnv m_env{m_context, m_state,   std::make_shared<LoadWatch>(),
                     m_paths,   m_runtime, "https://pos.example.test/m.json"};
    Dispatcher m_dispatcher{host_command_table(), m_env};
    FakeWindow m_window;
};

TEST_F(SpoolerContention, StuckWatchesHoldUpNoOtherCommandAndNoOtherPrint) {
    m_stuck->hold_polls();
    std::vector<std::future<Settlement>> stuck;
    for (int i = 0; i < 4; ++i)
        stuck.push_back(call("print_system", kStuckPrint));
    // All four must be waiting at the same moment, which proves that one stuck watch does not
    // queue the next print behind it. Without this wait the commands below might run before the
    // spooler is really busy.
    ASSERT_TRUE(m_stuck->wait_until_held(4, 10s)) << "four watches wait on the spooler";

    // Each answers at once (well within this bound, which allows for a loaded machine) while
    // the four watches wait.
    struct Row {
        std::string_view command;
        std::string_view payload;
        std::string_view answer_begins;
    };
    // The rows run in order and build on each other: the counter answers 1 and then 2, and the
    // secret is set before it is read. Just the start of each answer is compared, since a saved
    // file's answer goes on after its outcome.
    const Row rows[] = {
        {"counter_next", R"({"seriesKey":"orders"})", "1"},
        {"counter_next", R"({"seriesKey":"orders"})", "2"},
        {"terminal_secret_set", R"({"key":"corvanta.terminal.pin","value":"4711"})", "null"},
        {"terminal_secret_get", R"({"key":"corvanta.terminal.pin"})", R"("4711")"},
        {"save_text_file", R"({"fileName":"z.csv","mimeType":"text/csv","contents":"a,b\n"})",
         R"({"outcome":"saved",)"},
        {"list_system_printers", "{}", R"(["POS80"])"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        auto answer = call(row.command, row.payload);
        if (answer.wait_for(10s) != std::future_status::ready) {
            ADD_FAILURE() << "held up by the watches";
            // Moves on without get, which would block until the command settles and hide the rows
            // after it.
            continue;
        }
        const Settlement settled = answer.get();
        EXPECT_EQ(settled.outcome, Settlement::Outcome::Resolve) << settled.json;
        EXPECT_EQ(settled.json.substr(0, row.answer_begins.size()), row.answer_begins);
    }

    // A fifth print is not timed out before the spooler was even asked: its work starts at once,
    // and its wait with it.
    auto other = std::make_shared<FakeSpooler>(
        FakeSpooler::Script{.printers = {"Bar"}, .polls = {job(job_bits::kPrinted)}});
    // This print has a spooler of its own but shares the worker threads with the four held
    // watches, so the threads are the one thing it could be waiting for.
    SystemPrinting fifth = SystemPrinting::real(other, m_runtime.work_threads());
    // (The held watches never end: any limit fails when the fifth waits behind them.)
    fifth.work_limit = 10s;
    auto printed =
        run_task(print_system(fifth, m_paths, {"Bar", kTicket, "fifth", 99999999999999}));
    EXPECT_TRUE(printed) << printed.error().message();
    EXPECT_EQ(other->record().listings, 1);
    EXPECT_EQ(other->record().tickets, std::vector<std::vector<std::uint8_t>>{kTicket});

    m_stuck->release_polls();
    for (auto& answer : stuck) {
        ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(answer.get().json, R"({"bytesWritten":2})");
    }
}

// At exit, spooler work past its wait neither holds the host up for good nor reaches back into
// the runtime once it is gone (the sanitizer builds would catch a touch of freed memory).
TEST(SpoolerWorkAtShutdown, IsLeftToEndOnItsOwn) {
    TestDir dir;
    FakePaths paths(dir.path());
    auto spooler = std::make_shared<FakeSpooler>(
        FakeSpooler::Script{.printers = {"POS80"}, .polls = {job(job_bits::kPrinted)}});
    spooler->hold_polls();
    // Held in an optional so that the test can destroy the runtime at a chosen point, while the
    // watch is still held and the spooler and the paths still exist.
    std::optional<Runtime> runtime(std::in_place, 1);
    auto answer =
        asio::co_spawn(runtime->executor(),
                       print_system(SystemPrinting::real(spooler, runtime->work_threads()), paths,
                                    {"POS80", kTicket, "at-exit", 99999999999999}),
                       asio::use_future);
    ASSERT_TRUE(spooler->wait_until_held(1, 10s));

    // Shutting down on a second thread lets the test put a bound on it. If the bound is missed,
    // the polls are released first, since get would otherwise wait for a shutdown that waits for
    // the watch.
    auto closing = std::async(std::launch::async, [&runtime] { runtime->shutdown(100ms); });
    const bool prompt = closing.wait_for(5s) == std::future_status::ready;
    if (!prompt)
        spooler->release_polls();
    closing.get();
    EXPECT_TRUE(prompt) << "the stuck watch held up the shutdown";
    runtime.reset();

    spooler->release_polls();
    // The watch ends and lets go of everything it held.
    for (int i = 0; i < 1000 && spooler.use_count() > 1; ++i)
        std::this_thread::sleep_for(10ms);
    // The test's own pointer is the last one left. The work ends on its own thread after the
    // release, so the count is looked at every 10 ms, up to 1000 times, for about ten seconds at
    // most.
    EXPECT_EQ(spooler.use_count(), 1);
    EXPECT_EQ(spooler->record().sessions_open, 0);
}

// At exit, only spooler work with a ticket in the queue (its watch, or the ticket being taken
// out again) is waited for beyond the other lanes' short grace: a ticket left behind might
// print later, unannounced. A listing or a handover that hangs has left nothing in the queue
// and does not hold the exit. The shutdown here is given an hour for such work, so a wait it
// should not make shows as a hang, not as a few seconds too many.
TEST(SpoolerWorkAtShutdown, OnlyATicketInTheQueueIsWaitedFor) {
    using Call = FakeSpooler::Call;
    struct Case {
        const char* name;
        // A print (else a listing), and where its spooler work hangs.
        bool print;
        // Empty when the work hangs in the send callback, which the test blocks by its own flag
        // and not through the fake's hold.
        std::optional<Call> held;
        bool handover_hangs;
        std::deque<JobSnapshot> polls;
        bool waited_for;
        // What the spooler has seen once the exit is over.
        int polls_seen;
        std::vector<std::int64_t> deleted;
    };
    // The polls seen tell how far the work got: 0 before the ticket is in the queue, 1 once the
    // watch has looked. In the last row the first poll reports paper out, so the watch ends at
    // once and the work hangs in the delete, which is recorded as 42 once it is let go.
    const Case cases[] = {
        {"listing", false, Call::Listing, false, {job(job_bits::kPrinted)}, false, 0, {}},
        {"the print's printer lookup",
         true,
         Call::Listing,
         false,
         {job(job_bits::kPrinted)},
         false,
         0,
         {}},
        {"the ticket's handover",
         true,
         std::nullopt,
         true,
         {job(job_bits::kPrinted)},
         false,
         0,
         {}},
        {"the job watch", true, Call::Poll, false, {job(job_bits::kPrinted)}, true, 1, {}},
        {"taking a stuck ticket out",
         true,
         Call::Delete,
         false,
         {job(job_bits::kPaperOut)},
         true,
         1,
         {42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDir dir;
        FakePaths paths(dir.path());
        std::mutex handover_mutex;
        std::condition_variable handover_changed;
        // Open from the start unless this case hangs there, so in the other cases the send
        // callback passes straight through.
        bool handover_open = !c.handover_hangs;
        bool handover_entered = false;
        auto spooler = std::make_shared<FakeSpooler>(
            FakeSpooler::Script{.printers = {"POS80"}, .polls = c.polls, .on_send = [&] {
                                    std::unique_lock lock(handover_mutex);
                                    handover_entered = true;
                                    handover_changed.notify_all();
                                    handover_changed.wait(lock, [&] { return handover_open; });
                                }});
        // Opens whichever of the two places this case blocked. The flag is set under the mutex
        // that the callback's wait uses, so the wake-up cannot be lost.
        const auto let_go = [&] {
            if (c.held)
                spooler->release(*c.held);
            std::lock_guard lock(handover_mutex);
            handover_open = true;
            handover_changed.notify_all();
        };
        if (c.held)
            spooler->hold(*c.held);

        std::optional<Runtime> runtime(std::in_place, 1);
        SystemPrinting printing = SystemPrinting::real(spooler, runtime->work_threads());
        std::future<void> answer;
        if (c.print) {
            // The values are passed as parameters, which are kept in the coroutine's frame.
            // Captures would live in the lambda object, a temporary that is gone before the
            // coroutine has finished. The wrapper also drops the result, so a print and a listing
            // both give a future of void.
            answer = asio::co_spawn(
                runtime->executor(),
                [](SystemPrinting printing, const Paths& paths) -> asio::awaitable<void> {
                    SystemPrintJob job{"POS80", kTicket, "at-exit", 99999999999999};
                    (void)co_await print_system(std::move(printing), paths, std::move(job));
                }(printing, paths),
                asio::use_future);
        } else {
            answer = asio::co_spawn(
                runtime->executor(),
                [](SystemPrinting printing) -> asio::awaitable<void> {
                    (void)co_await list_system_printers(std::move(printing));
                }(printing),
                asio::use_future);
        }
        // The shutdown must not begin before the work has reached the place where it hangs, or the
        // case would test work that had not yet started.
        if (c.handover_hangs) {
            std::unique_lock lock(handover_mutex);
            ASSERT_TRUE(handover_changed.wait_for(lock, 10s, [&] { return handover_entered; }));
        } else {
            ASSERT_TRUE(spooler->wait_until_held(1, 10s));
        }

        auto closing = std::async(std::launch::async, [&runtime] { runtime->shutdown(1h); });
        FakeSpooler::Record seen;
        if (c.waited_for) {
            // Well past the short grace, the exit still waits for the ticket's watch.
            EXPECT_EQ(closing.wait_for(1s), std::future_status::timeout)
                << "the exit left a ticket in the queue";
            let_go();
            // A bound for a hang, not a measure.
            EXPECT_EQ(closing.wait_for(30s), std::future_status::ready);
            closing.get();
            // The watch ran on to its end, and took the stuck ticket out, before the exit let go.
            seen = spooler->record();
        } else {
            const bool ended = closing.wait_for(30s) == std::future_status::ready;
            // Taken before the work is let go: a released handover would go on to its watch and
            // add polls, and the expected count of 0 would no longer tell where the exit left it.
            seen = spooler->record();
            let_go();
            closing.get();
            EXPECT_TRUE(ended) << "the exit waited for spooler work with no ticket in the queue";
        }
        EXPECT_EQ(seen.polls, c.polls_seen);
        EXPECT_EQ(seen.deleted, c.deleted);
        runtime.reset();
        // This copy holds a reference to the spooler, so it is dropped before the count below can
        // fall to 1. The wait that follows also keeps the mutex, the condition and the flags alive
        // until the send callback, which refers to them, is gone.
        printing = SystemPrinting{};

        for (int i = 0; i < 1000 && spooler.use_count() > 1; ++i)
            std::this_thread::sleep_for(10ms);
        EXPECT_EQ(spooler.use_count(), 1);
    }
}

// A page that loops on a queue that never answers is refused beyond the bound, with io_error,
// instead of piling up threads; room comes back as work ends.
TEST(SpoolerWork, RunningPiecesAreBounded) {
    TestDir dir;
    FakePaths paths(dir.path());
    // The bound is 2 here, so two held watches fill it and the third print is the first to be
    // refused.
    WorkThreads threads(2);
    auto spooler = std::make_shared<FakeSpooler>(
        FakeSpooler::Script{.printers = {"POS80"}, .polls = {job(job_bits::kPrinted)}});
    spooler->hold_polls();
    // One thread is enough for three prints: a coroutine that waits for spooler work gives its
    // thread back, and the blocking part runs on the worker threads.
    asio::thread_pool loop(1);
    auto start = [&] {
        return asio::co_spawn(loop,
                              print_system(SystemPrinting::real(spooler, threads), paths,
                                           {"POS80", kTicket, "bound", 99999999999999}),
                              asio::use_future);
    };
    auto first = start();
    auto second = start();
    ASSERT_TRUE(spooler->wait_until_held(2, 10s));
    // Answered while the other two are still held, so the refusal is immediate and does not wait
    // for room.
    const auto refused = start().get();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "io_error");
    EXPECT_NE(refused.error().message().find("2 pieces of spooler work are still running"),
              std::string::npos)
        << refused.error().message();

    spooler->release_polls();
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
    for (int i = 0; i < 1000 && threads.running() > 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(start().get()) << "room again once the work ended";
    loop.join();
}

// A piece counts as ended when its waiter hears of it: the same task's next piece finds the
// room the first one had, even when the first took long to let go of what it held.
struct SlowToLetGo {
    // Stands for captured state that is slow to destroy. The delay comes after the piece has
    // computed its result, as its function is being cleared away.
    ~SlowToLetGo() { std::this_thread::sleep_for(200ms); }
};

asio::awaitable<std::pair<int, int>> two_pieces_in_a_row(WorkThreads& threads) {
    // A std::function must be copyable, so the slow object is held by a shared pointer and its
    // destructor runs once, when the last copy goes.
    std::function<int()> first = [held = std::make_shared<SlowToLetGo>()] { return held ? 1 : 0; };
    auto one = co_await run_blocking<int>(threads, std::move(first));
    std::function<int()> second = [] { return 2; };
    auto two = co_await run_blocking<int>(threads, std::move(second));
    // A refused or failed piece shows as -1. With a bound of one, a first piece still counted
    // during its 200 ms of clean-up would give the pair 1 and -1.
    co_return std::pair{one ? *one : -1, two ? *two : -1};
}

TEST(SpoolerWork, AnEndedPieceMakesRoomForTheNextAtOnce) {
    WorkThreads threads(1);
    EXPECT_EQ(run_task(two_pieces_in_a_row(threads)), std::pair(1, 2));
}

} // namespace
} // namespace corvanta
