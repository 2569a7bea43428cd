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

std::vector<std::string> lines_in(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

TEST(BoundedLog, MovesALogPastItsBoundAsideBeforeTheNextLine) {
    TestDir dir;
    const auto log = dir.path() / "logs" / "host.log";
    const auto older = dir.path() / "logs" / "host.log.1";
    struct Row {
        std::optional<std::string> before;       // the log before the append
        std::optional<std::string> older_before; // host.log.1 before it
        std::string log_after;
        std::optional<std::string> older_after;
    };
    const Row rows[] = {
        // The folder is made, and a first line starts the log.
        {std::nullopt, std::nullopt, "new\n", std::nullopt},
        {"0123456789", std::nullopt, "0123456789new\n", std::nullopt}, // exactly the bound stays
        {"0123456789A", std::nullopt, "new\n", "0123456789A"},
        {"0123456789A", "the history before", "new\n", "0123456789A"},
        {"", "kept", "new\n", "kept"},
    };
    for (const Row& row : rows) {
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
    std::filesystem::create_directories(log);
    EXPECT_FALSE(append_to_bounded_log(log, "new\n", 10));
}

TEST(BoundedLog, LinesOfManyThreadsStayWhole) {
    TestDir dir;
    const auto log = dir.path() / "host.log";
    constexpr int kThreads = 8;
    constexpr int kLines = 400;
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                (void)append_to_bounded_log(log,
                                            "thread " + std::to_string(t) + " line " +
                                                std::to_string(i) + " " +
                                                std::string(200, static_cast<char>('a' + t)) + "\n",
                                            1048576);
        });
    for (auto& writer : writers)
        writer.join();
    const auto lines = lines_in(read_file(log));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
    std::set<std::string> distinct(lines.begin(), lines.end());
    EXPECT_EQ(distinct.size(), lines.size());
    for (const auto& line : lines) {
        const int t = line.at(7) - '0';
        EXPECT_EQ(line.substr(line.size() - 200), std::string(200, static_cast<char>('a' + t)))
            << line;
    }
}

} // namespace
} // namespace corvanta
