/*
 * Drives the logging helpers with literal inputs and compares the exact bytes that come out:
 * stamped entries, a log file kept to a size bound, lines on standard error, and foreign text made
 * printable. The file cases work inside a TestDir and read the results back from disk. Two tests
 * let several threads write to one target and look at it only after joining them. Each such line
 * carries letters or digits that name its thread, so a torn or mixed line gives itself away.
 */
#include "core/log.hpp"
#include "platform/files.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace corvanta {
namespace {

using testing::read_file;
using testing::TestDir;
using testing::write_file;

// getline drops the newline and adds no empty element after a final one, so "a\nb\n" gives two
// lines and an empty text gives none. The counts below rely on that.
std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(LogFileEntry, StampsUtcToTheMillisecondAndKeepsOneLine) {
    using namespace std::chrono;
    struct Row {
        sys_time<milliseconds> at;
        std::string line;
        std::string entry;
    };
    // Fields are padded with zeros, so 42ms shows as .042. Each control byte becomes one space,
    // which is why "\r\n" leaves two, while the UTF-8 bytes of the accented letter stay. The
    // literal is split after \x7f because a hex escape takes in every hex digit that follows, and
    // "caf" begins with three. An empty line still gets its stamp, a space and the newline.
    const Row rows[] = {
        {sys_days{1970y / 1 / 1}, "x", "1970-01-01T00:00:00.000Z x\n"},
        {sys_days{2026y / 3 / 1} + 9h + 15min + 2s + 42ms,
         "corvanta: app load failed; showing the Offline page",
         "2026-03-01T09:15:02.042Z corvanta: app load failed; showing the Offline page\n"},
        {sys_days{2024y / 2 / 29} + 23h + 59min + 59s + 999ms, "update check failed: timeout",
         "2024-02-29T23:59:59.999Z update check failed: timeout\n"},
        // A diagnostic carrying a system's or a page's text stays one line of the file.
        {sys_days{2031y / 12 / 31} + 1ms,
         "a\nb\r\nc\td\x7f"
         "caf\xc3\xa9",
         "2031-12-31T00:00:00.001Z a b  c d caf\xc3\xa9\n"},
        {sys_days{2026y / 3 / 1}, "", "2026-03-01T00:00:00.000Z \n"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(log_file_entry(row.at, row.line), row.entry);
}

TEST(BoundedLog, MovesALogPastItsBoundAsideBeforeTheNextLine) {
    TestDir dir;
    const auto log = dir.path() / "logs" / "host.log";
    const auto older = dir.path() / "logs" / "host.log.1";
    // nullopt stands for a file that does not exist, while "" is a file that exists and is empty.
    struct Row {
        std::optional<std::string> before;       // the log before the append
        std::optional<std::string> older_before; // host.log.1 before it
        std::string log_after;
        std::optional<std::string> older_after;
    };
    // The bound of 10 is held against the size before the append: ten bytes stay and grow to
    // fourteen, eleven are moved away first. A move replaces host.log.1, so one older log is kept
    // and its former text is gone.
    const Row rows[] = {
        // The folder is made, and a first line starts the log.
        {std::nullopt, std::nullopt, "new\n", std::nullopt},
        {"0123456789", std::nullopt, "0123456789new\n", std::nullopt}, // exactly the bound stays
        {"0123456789A", std::nullopt, "new\n", "0123456789A"},
        {"0123456789A", "the history before", "new\n", "0123456789A"},
        {"", "kept", "new\n", "kept"},
    };
    for (const Row& row : rows) {
        // Rows share the two paths, so the files of the row before have to go first.
        std::filesystem::remove_all(dir.path() / "logs");
        if (row.before)
            write_file(log, *row.before);
        if (row.older_before)
            write_file(older, *row.older_before);
        ASSERT_TRUE(append_to_bounded_log(log, "new\n", 10));
        EXPECT_EQ(read_file(log), row.log_after);
        EXPECT_EQ(std::filesystem::exists(older), row.older_after.has_value());
        if (row.older_after) {
            EXPECT_EQ(read_file(older), *row.older_after);
        }
    }

    // A log that cannot be written answers so (and the caller ignores it).
    std::filesystem::remove_all(dir.path() / "logs");
    // A directory standing at the log's own path makes the append fail whatever rights the test
    // runs with.
    std::filesystem::create_directories(log);
    EXPECT_FALSE(append_to_bounded_log(log, "new\n", 10));
}

TEST(BoundedLog, LinesOfManyThreadsStayWhole) {
    TestDir dir;
    const auto log = dir.path() / "host.log";
    // Stay at ten threads or fewer: the check below reads the thread number as a single digit.
    constexpr int kThreads = 8;
    // All 3200 lines have to fit under kHostLogRotateAbove, since only host.log is read back. At
    // no more than 219 bytes a line they come to about 700 KB.
    constexpr int kLines = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            // t is captured by value because the loop goes on changing it while the threads run. A
            // failed append is not reported here; it shows as a missing line in the count.
            for (int i = 0; i < kLines; ++i)
                (void)append_to_bounded_log(log,
                                            "thread " + std::to_string(t) + " line " +
                                                std::to_string(i) + " " +
                                                std::string(200, static_cast<char>('a' + t)) + "\n",
                                            kHostLogRotateAbove);
        });
    for (auto& writer : writers)
        writer.join();
    const auto lines = lines_in(read_file(log));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    // Thread and line number make every text different, so equal sizes mean that no line arrived
    // twice.
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.size(), lines.size());
    for (const auto& line : lines) {
        // "thread " takes seven characters, so index 7 holds the digit. For thread 3 the last 200
        // characters must then all be 'd'.
        const int t = line.at(7) - '0';
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, static_cast<char>('a' + t)))
            << line;
    }
}

// The standard error stream gets the line exactly as given: no prefix, no time stamp, one
// line per call even from many threads at once.
TEST(LogLine, WritesTheLineAsGivenToStandardError) {
    ::testing::internal::CaptureStderr();
    // GoogleTest allows one capture of standard error at a time, and GetCapturedStderr ends it, so
    // the second capture can begin only after the first was fetched.
    log_line("corvanta: app load failed; showing the Offline page");
    log_line("update check failed: timeout");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "corvanta: app load failed; showing the Offline page\n"
              "update check failed: timeout\n");

    ::testing::internal::CaptureStderr();
    std::vector<std::thread> writers;
    for (int t = 0; t < 6; ++t)
        writers.emplace_back([t] {
            const std::string line = "corvanta: " + std::string(300, static_cast<char>('a' + t));
            for (int i = 0; i < 200; ++i)
                log_line(line);
        });
    for (auto& writer : writers)
        writer.join();
    const auto lines = lines_in(::testing::internal::GetCapturedStderr());
    ASSERT_EQ(lines.size(), 6u * 200u);
    // "corvanta: " is ten characters long, so index 10 is the first letter of the thread's run,
    // and the whole line is rebuilt from it.
    for (const auto& line : lines)
        EXPECT_EQ(line, "corvanta: " + std::string(300, line.at(10))) << line;
}

// Texts from an update server or a caller, as a diagnostic line carries them.
TEST(Printable, EscapesWhatCouldBreakOrDriveALineAndBoundsTheLength) {
    struct Row {
        const char* name;
        std::string text;
        std::size_t limit;
        std::string shown;
    };
    // The limit counts bytes as shown, not as given: seven letters and a newline are 8 bytes, but
    // the escape makes them 11, so with a limit of 10 the newline is left out. The note after the
    // cut comes on top of the limit and counts the bytes of the original text left over. The NUL
    // row passes a length because a plain literal would end at the NUL.
    const Row rows[] = {
        {"plain text", "update 26.11.9 failed", 512, "update 26.11.9 failed"},
        {"a forged line", "1.0\nupdate 99.0.0 installed fine", 512,
         "1.0\\x0Aupdate 99.0.0 installed fine"},
        {"terminal controls", "\x1b[2K\r\x07\x7f\t", 512, "\\x1B[2K\\x0D\\x07\\x7F\\x09"},
        {"NUL", std::string("a\0b", 3), 512, "a\\x00b"},
        {"C1 control (CSI) as UTF-8",
         "a\xc2\x9b"
         "2Kb",
         512, "a\\u{009B}2Kb"},
        {"bytes that are not UTF-8", "a\x9b\xff\xc3", 512, "a\\x9B\\xFF\\xC3"},
        {"an overlong encoding", "\xc0\x8a", 512, "\\xC0\\x8A"},
        {"line separator and a bidirectional override", "a\u2028b\u202ec", 512,
         "a\\u{2028}b\\u{202E}c"},
        {"well-formed UTF-8 stays", "caf\u00e9 \u20ac \U0001F600", 512,
         "caf\u00e9 \u20ac \U0001F600"},
        {"backslashes stay, so printable text comes back unchanged", "a\\x0Ab", 512, "a\\x0Ab"},
        {"cut past the limit", std::string(20, 'a'), 10, "aaaaaaaaaa... (10 more bytes)"},
        {"cut on a character boundary", "aaaaaaaa\u20ac", 10, "aaaaaaaa... (3 more bytes)"},
        {"an escape is not split", "aaaaaaa\n", 10, "aaaaaaa... (1 more bytes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string shown = printable(row.text, row.limit);
        EXPECT_EQ(shown, row.shown);
        // The second pass gets the shown text's own size as its limit, so a cut text with its note
        // is not cut again.
        EXPECT_EQ(printable(shown, shown.size()), shown) << "not idempotent";
    }
}

} // namespace
} // namespace corvanta
