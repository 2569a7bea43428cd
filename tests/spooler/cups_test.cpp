// The system-printer commands against a real CUPS scheduler the test starts, inside a network
// namespace of the test's own so that queues can point at a virtual printer's private address.
#include "../printing/printer_fixture.hpp"
#include "command_harness.hpp"
#include "commands/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "commands/host_commands.hpp"
#include "config/context.hpp"
#include "core/runtime.hpp"
#include "core/work_threads.hpp"
#include "error_printers.hpp"
#include "offline/load_watch.hpp"
#include "platform/fake/fake_paths.hpp"
#include "platform/fake/fake_window.hpp"
#include "platform/linux/cups_spooler.hpp"
#include "print_log_lines.hpp"
#include "private_cupsd.hpp"
#include "raw_printer/raw_print.hpp"
#include "run_task.hpp"
#include "system_printer/system_printer.hpp"
#include "test_dir.hpp"

#include <cups/cups.h>
#include <future>
#include <gtest/gtest.h>
#include <sstream>

namespace corvanta {
namespace {

using testing::PrivateCupsd;
using testing::run_task;
using testing::TestDir;
using testing::VirtualPrinter;

// 4 rounds of 256 values give 1024 bytes, with each value from 0 to 255 present four times. NULs,
// line breaks and bytes above 127 are therefore all in the ticket, and a text conversion or filter
// anywhere on the way to the printer would change it.
std::vector<std::uint8_t> every_byte_value() {
    std::vector<std::uint8_t> bytes;
    for (int round = 0; round < 4; ++round)
        for (int value = 0; value < 256; ++value)
            bytes.push_back(static_cast<std::uint8_t>(value));
    return bytes;
}

class Cups : public ::testing::Test {
  protected:
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, which is why the tests use m_cupsd
        // without asking whether it holds a scheduler.
        if (::geteuid() != 0)
            GTEST_SKIP() << "a scheduler whose backends run as lp needs root";
        // The scheduler starts here and not with the other members, so a skipped test starts none.
        // Its constructor sets CUPS_SERVER, so it has to be done before the first print or list.
        m_cupsd.emplace();
    }

    Result<std::uint64_t, PrintError> print(const std::string& name,
                                            std::vector<std::uint8_t> bytes = every_byte_value()) {
        SystemPrintJob job{name, std::move(bytes), "cups-test", far_deadline()};
        return run_task(print_system(SystemPrinting::real(m_spooler, m_threads), m_paths, job));
    }
    Result<std::vector<std::string>, PrintError> list() {
        return run_task(list_system_printers(SystemPrinting::real(m_spooler, m_threads)));
    }
    // The deadline is a point on the system clock in milliseconds. 600000 ms puts it ten minutes
    // ahead, so that running out of time is never the reason for a verdict in these tests.
    static std::uint64_t far_deadline() {
        return static_cast<std::uint64_t>(RawPrintOptions::system_now_ms()) + 600000;
    }

    // Declared first and so destroyed last: the work threads and the spooler are gone before the
    // scheduler they talk to is stopped.
    std::optional<PrivateCupsd> m_cupsd;
    std::shared_ptr<Spooler> m_spooler = std::make_shared<CupsSpooler>();
    WorkThreads m_threads;
    TestDir m_dir;
    FakePaths m_paths{m_dir.path()};
};

TEST_F(Cups, ListsQueuesAndPrintsTheTicketByteIdentical) {
    EXPECT_EQ(*list(), std::vector<std::string>{}) << "a scheduler without queues";
    VirtualPrinter printer("192.168.77.10", 9100, {});
    m_cupsd->add_raw_queue("POS80", "socket://192.168.77.10:9100");
    // No virtual printer is made for .11: this queue is only listed, never printed to.
    m_cupsd->add_raw_queue("Kitchen", "socket://192.168.77.11:9100");
    auto names = list();
    ASSERT_TRUE(names) << names.error().message();
    // The order in which the scheduler names its queues is not under test, so both sides are
    // compared sorted.
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"Kitchen", "POS80"}));

    const auto ticket = every_byte_value();
    auto printed = print("POS80", ticket);
    ASSERT_TRUE(printed) << printed.error().message();
    EXPECT_EQ(*printed, ticket.size());
    // The expected string is built from iterators, not from a C string, so the comparison runs
    // past the zero bytes to the full 1024.
    EXPECT_EQ(printer.received(1), std::string(ticket.begin(), ticket.end()));
    // m_paths is rooted in m_dir, so the log holds this test's print alone: one job, one "ok".
    EXPECT_EQ(testing::print_log_fields(testing::read_file(m_dir.path() / "logs" / "print.log"),
                                        "result"),
              std::vector<std::string>{"ok"});
}

TEST_F(Cups, NameDifferingOnlyInCaseIsNotFound) {
    VirtualPrinter printer("192.168.77.10", 9100, {});
    m_cupsd->add_raw_queue("POS80", "socket://192.168.77.10:9100");
    // The scheduler would take "pos80" for POS80; the host does not.
    EXPECT_EQ(print("pos80").error(), PrintError::printer_not_found("pos80"));
    // No connection at all shows that the job was not sent to POS80 before the name was refused.
    EXPECT_TRUE(printer.connections().empty());
}

TEST_F(Cups, DisabledQueueIsPausedAndTheJobLeavesTheQueue) {
    VirtualPrinter printer("192.168.77.10", 9100, {});
    m_cupsd->add_raw_queue("POS80", "socket://192.168.77.10:9100");
    // Disabling stops a CUPS queue from printing but not from accepting jobs, so the ticket does
    // get in and has to be taken out again.
    m_cupsd->disable("POS80");
    EXPECT_EQ(print("POS80").error(),
              PrintError::printer_unavailable("printing is paused in CUPS"));
    // A job left behind would print once the queue is enabled again, although the caller was
    // already told that it failed.
    EXPECT_EQ(m_cupsd->unfinished_jobs("POS80"), "") << "the job was cancelled";
    EXPECT_TRUE(printer.connections().empty());
}

TEST_F(Cups, DeviceThatNeverAnswersGetsAVerdictNotAHang) {
    // Nothing listens at .99 and the namespace drops the connection attempt unanswered.
    m_cupsd->add_raw_queue("Bar", "socket://192.168.77.99:9100");
    EXPECT_EQ(print("Bar").error(),
              PrintError::printer_unavailable("the ticket did not leave the CUPS print queue"));
    // As with the paused queue, the failed ticket must not stay behind to print when the device
    // comes back.
    EXPECT_EQ(m_cupsd->unfinished_jobs("Bar"), "");
}

// The host's commands, on a runtime of the host's own sizes, while four prints wait on a queue
// whose device never answers (each watch runs its eight seconds): the rest of the till answers
// at once, and a fifth print is not timed out before the scheduler was even asked.
TEST_F(Cups, StuckJobsHoldUpNoOtherCommandAndNoOtherPrint) {
    using namespace std::chrono_literals;
    m_cupsd->add_raw_queue("Bar", "socket://192.168.77.99:9100");
    VirtualPrinter printer("192.168.77.10", 9100, {});
    m_cupsd->add_raw_queue("POS80", "socket://192.168.77.10:9100");

    // The harness gets the fixture's spooler, so its print commands and the fifth print below meet
    // at the same private scheduler.
    testing::CommandHarness harness{
        host_command_table(), {.context = *materialize_embedded_context(), .spooler = m_spooler}};
    // Hands back the future without waiting on it, which lets the calls overlap.
    const auto call = [&](std::string_view name, const std::string& payload) {
        return harness.start(name, payload);
    };

    const std::string stuck_print = R"({"printerName":"Bar","bytes":[27,64],"deadlineMs":)" +
                                    std::to_string(far_deadline()) + "}";
    std::vector<std::future<Settlement>> stuck;
    for (int i = 0; i < 4; ++i)
        stuck.push_back(call("print_system", stuck_print));
    // Counts the non-empty lines of the scheduler's answer, one for each job; an empty answer
    // counts as 0.
    const auto queued_jobs = [&] {
        std::istringstream lines(m_cupsd->unfinished_jobs("Bar"));
        int count = 0;
        for (std::string line; std::getline(lines, line);)
            count += line.empty() ? 0 : 1;
        return count;
    };
    // Up to 500 pauses of 20 ms, about 10 s plus the time the queries take, and it ends as soon as
    // the fourth job shows. Without this wait the next calls could run before the prints are
    // stuck, and the test would prove nothing.
    for (int i = 0; i < 500 && queued_jobs() < 4; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(queued_jobs(), 4) << "four jobs wait in the queue";

    // Both at once, while the four watches still have seconds to run.
    SystemPrinting fifth = SystemPrinting::real(m_spooler, harness.runtime().work_threads());
    // Under the watches' 8 s, which the old shared pool made the fifth wait out.
    fifth.work_limit = 7s;
    // run_task holds its thread until the print is done, so it gets one of its own and
    // counter_next can start meanwhile.
    auto printing = std::async(std::launch::async, [&] {
        return run_task(
            print_system(fifth, m_paths, {"POS80", every_byte_value(), "fifth", far_deadline()}));
    });
    auto counted = call("counter_next", R"({"seriesKey":"orders"})");
    EXPECT_EQ(counted.wait_for(5s), std::future_status::ready) << "held up by the watches";
    const auto printed = printing.get();
    ASSERT_TRUE(printed) << printed.error().message();
    EXPECT_EQ(printer.received(1).size(), every_byte_value().size());
    EXPECT_EQ(counted.get().json, "1");

    // The stuck prints must still end by themselves, each with its own verdict. 30 s leaves ample
    // room for the eight-second watch, and asserting on the wait keeps get() from blocking
    // forever.
    for (auto& answer : stuck) {
        ASSERT_EQ(answer.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(answer.get().json,
                  to_command_error(PrintError::printer_unavailable(
                                       "the ticket did not leave the CUPS print queue"))
                      .to_json());
    }
}

TEST(CupsWithoutScheduler, IsPrinterUnavailable) {
    // Stands outside the fixture, so it needs neither root nor a scheduler. The folder is new and
    // nothing creates the socket in it, which gives "No such file or directory"; setenv overwrites
    // a CUPS_SERVER left by an earlier test.
    TestDir dir;
    ::setenv("CUPS_SERVER", (dir.path() / "no-such.sock").c_str(), 1);
    WorkThreads threads;
    FakePaths paths(dir.path());
    auto printing = SystemPrinting::real(std::make_shared<CupsSpooler>(), threads);
    const auto expected = PrintError::printer_unavailable(
        "CUPS could not list its printers (No such file or directory (os error 2))");
    // Listing and printing give the same error, so a print without a scheduler fails on reading
    // the printer list, before a job exists.
    EXPECT_EQ(run_task(list_system_printers(printing)).error(), expected);
    SystemPrintJob job{"POS80", {0x1b, 0x40}, std::nullopt, 9999999999999};
    EXPECT_EQ(run_task(print_system(printing, paths, job)).error(), expected);
}

TEST(CupsStates, ReadAsSpoolerBits) {
    using Reasons = std::vector<std::string>;
    // The completed state decides here: the extra reason adds no bit and takes none away.
    EXPECT_EQ(cups_job_status_bits(IPP_JSTATE_COMPLETED, {"processing-to-stop-point"}),
              job_bits::kPrinted | job_bits::kComplete);
    EXPECT_EQ(cups_job_status_bits(IPP_JSTATE_CANCELED, {}), job_bits::kDeleted);
    EXPECT_EQ(cups_job_status_bits(IPP_JSTATE_ABORTED, {}), job_bits::kDeleted);
    // For a held job the reason decides: missing resources read as an offline printer, a hold
    // asked for as a pause.
    EXPECT_EQ(cups_job_status_bits(IPP_JSTATE_HELD, {"resources-are-not-ready"}),
              job_bits::kOffline);
    EXPECT_EQ(cups_job_status_bits(IPP_JSTATE_HELD, {"job-hold-until-specified"}),
              job_bits::kPaused);
    EXPECT_EQ(cups_job_status_bits(IPP_JSTATE_STOPPED, {}), job_bits::kBlocked);
    // Pending and processing jobs set no bits, since neither is an outcome yet.
    EXPECT_EQ(cups_job_status_bits(IPP_JSTATE_PENDING, {"none"}), 0u);
    EXPECT_EQ(cups_job_status_bits(IPP_JSTATE_PROCESSING, {"job-printing"}), 0u);

    // The ending -error, -warning or -report does not choose the bit: "offline-report" sets one
    // and "media-low-report" does not. Several reasons are combined, so a jam on a paused printer
    // gives both bits.
    const std::pair<Reasons, std::uint32_t> printer_cases[] = {
        {{"none"}, 0},
        {{"media-empty-error"}, printer_bits::kPaperOut},
        {{"media-needed-warning"}, printer_bits::kPaperOut},
        {{"media-jam-error", "paused"}, printer_bits::kPaperJam | printer_bits::kPaused},
        {{"offline-report"}, printer_bits::kOffline},
        {{"cover-open-error"}, printer_bits::kDoorOpen},
        {{"connecting-to-device"}, 0},
        {{"media-low-report"}, 0},
    };
    // An idle printer adds no bit of its own, so what is compared comes from the reasons alone.
    for (const auto& [reasons, bits] : printer_cases)
        EXPECT_EQ(cups_printer_state(IPP_PSTATE_IDLE, reasons).status, bits) << reasons.front();
    // A stopped printer reads as paused even when it gives no reason.
    EXPECT_EQ(cups_printer_state(IPP_PSTATE_STOPPED, {"none"}).status, printer_bits::kPaused);
}

} // namespace
} // namespace corvanta
