// Counters under a killed process and a full file system, and the file calls that make a
// number survive a power cut, which no kill shows. These run real processes and a private
// mount namespace, so they live apart from the fast unit tests.
#include "counters/counter_store.hpp"
#include "platform/fake/recording_write_calls.hpp"
#include "test_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef COUNTER_LOOP_BINARY
#error "COUNTER_LOOP_BINARY must name the counter_loop helper"
#endif

namespace corvanta {
namespace {

using testing::read_file;
using testing::TestDir;

// Starts the helper, waits until it has answered `answered_before_kill` numbers, lets it run
// on for `extra` (so the kill lands anywhere in a write), kills it with SIGKILL and answers
// every number it had printed.
std::vector<std::uint64_t> run_and_kill(const std::filesystem::path& file, int answered_before_kill,
                                        std::chrono::microseconds extra) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execl(COUNTER_LOOP_BINARY, COUNTER_LOOP_BINARY, file.c_str(), "orders", nullptr);
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    ssize_t got;
    while (std::count(output.begin(), output.end(), '\n') < answered_before_kill &&
           (got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    std::this_thread::sleep_for(extra);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "the helper ended by itself with " << status;

    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        output.append(buffer, static_cast<size_t>(got));
    ::close(pipe_fds[0]);
    std::vector<std::uint64_t> numbers;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && lines.good()) // a line cut by the kill has no newline: not answered
            numbers.push_back(std::stoull(line));
    return numbers;
}

TEST(CounterDurability, KilledAtRandomMomentsNeverLosesAnAnsweredNumber) {
    TestDir dir;
    const auto file = dir.path() / "data" / "counters.json";
    std::mt19937 random(12345);
    std::uniform_int_distribution<int> answered(1, 40);
    std::uniform_int_distribution<int> extra_us(0, 3000);
    std::uint64_t highest_answered = 0;
    for (int round = 0; round < 40; ++round) {
        auto numbers =
            run_and_kill(file, answered(random), std::chrono::microseconds(extra_us(random)));
        ASSERT_FALSE(numbers.empty());
        EXPECT_EQ(numbers.front(), highest_answered + 1) << "a number was skipped or issued again";
        for (size_t i = 1; i < numbers.size(); ++i)
            ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
        highest_answered = numbers.back();

        auto stored = parse_counter_file(read_file(file));
        ASSERT_TRUE(stored) << "after kill " << round << ": " << stored.error().message();
        const std::uint64_t value = stored->counters["orders"];
        ASSERT_GE(value, highest_answered) << "an answered number is not on disk";
        // At most one number can be stored without having been answered: the one in flight.
        ASSERT_LE(value, highest_answered + 1);
        highest_answered = value;
    }
}

// A kill leaves the system's cache behind, so the test above passes without a single sync: what
// a power cut keeps shows only in the order of the file calls. Every call that stores a number
// has the whole document synced before the rename, and the folder synced after it, before the
// number is answered.
TEST(CounterDurability, EveryStoredNumberIsSyncedBeforeItIsAnswered) {
    using Step = RecordingWriteCalls::Step;
    const std::vector<std::string> stored = {
        "create data/counters.json.tmp.4242.#",
        "write data/counters.json.tmp.4242.# {\n  \"version\": 1,\n  \"counters\": {\n"
        "    \"orders\": 8\n  }\n}",
        "sync data/counters.json.tmp.4242.#",
        "close data/counters.json.tmp.4242.#",
        "rename data/counters.json.tmp.4242.# data/counters.json flushed",
        "sync_folder data"};
    struct Row {
        const char* what;
        std::function<Result<std::uint64_t, CounterError>(CounterStore&)> call;
    };
    const Row rows[] = {
        {"next", [](CounterStore& store) { return store.next("orders"); }},
        {"raise_floor", [](CounterStore& store) { return store.raise_floor("orders", 8); }},
    };
    for (const auto& row : rows) {
        TestDir dir;
        RecordingWriteCalls calls(dir.path());
        CounterStore store(dir.path() / "data" / "counters.json", std::chrono::seconds(10), calls);
        ASSERT_EQ(store.raise_floor("orders", 7).value_or(0), 7u);
        calls.clear();
        EXPECT_EQ(row.call(store).value_or(0), 8u) << row.what;
        EXPECT_EQ(calls.calls(), stored) << row.what;
    }

    // A sync that fails issues no number. A failed file sync keeps the old file; a failed
    // folder sync comes after the rename, so the number is stored but unanswered, and is never
    // issued at all.
    for (Step step : {Step::Sync, Step::SyncFolder}) {
        TestDir dir;
        RecordingWriteCalls calls(dir.path());
        CounterStore store(dir.path() / "data" / "counters.json", std::chrono::seconds(10), calls);
        ASSERT_EQ(store.raise_floor("orders", 7).value_or(0), 7u);
        calls.fail(step, OsError{EIO});
        auto issued = store.next("orders");
        ASSERT_FALSE(issued) << "number " << issued.value_or(0) << " answered";
        EXPECT_EQ(issued.error().message(),
                  "counter storage error: Input/output error (os error 5)");
        EXPECT_EQ(store.peek("orders").value_or(0), step == Step::Sync ? 7u : 8u);
    }
}

// Starts the helper for `count` numbers; answers its process and the read end of its output.
std::pair<pid_t, int> start_counter_loop(const std::filesystem::path& file, int count) {
    int pipe_fds[2];
    EXPECT_EQ(::pipe(pipe_fds), 0);
    const std::string count_text = std::to_string(count);
    pid_t child = ::fork();
    if (child == 0) {
        ::dup2(pipe_fds[1], STDOUT_FILENO);
        ::close(pipe_fds[0]);
        ::close(pipe_fds[1]);
        ::execl(COUNTER_LOOP_BINARY, COUNTER_LOOP_BINARY, file.c_str(), "orders",
                count_text.c_str(), nullptr);
        ::_exit(127);
    }
    ::close(pipe_fds[1]);
    return {child, pipe_fds[0]};
}

// Several host processes of one user issue receipt numbers from one counters.json at once (two
// instances started without a session bus, say): no number is ever given out twice.
TEST(CounterDurability, ProcessesIssuingAtOnceNeverShareANumber) {
    TestDir dir;
    const auto file = dir.path() / "data" / "counters.json";
    constexpr int kProcesses = 3, kEach = 300;
    std::vector<std::pair<pid_t, int>> children;
    for (int i = 0; i < kProcesses; ++i)
        children.push_back(start_counter_loop(file, kEach));

    // Read all outputs at once, so that no helper ever waits on a full pipe.
    std::vector<std::string> outputs(kProcesses);
    std::vector<std::thread> readers;
    for (int i = 0; i < kProcesses; ++i)
        readers.emplace_back([&, i] {
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(children[i].second, buffer, sizeof buffer)) > 0)
                outputs[i].append(buffer, static_cast<size_t>(got));
            ::close(children[i].second);
        });
    for (auto& reader : readers)
        reader.join();
    for (const auto& [pid, fd] : children) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "helper status " << status;
    }

    std::vector<std::uint64_t> all;
    for (const auto& output : outputs) {
        std::vector<std::uint64_t> own;
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line))
            own.push_back(std::stoull(line));
        EXPECT_EQ(own.size(), static_cast<size_t>(kEach));
        EXPECT_TRUE(std::is_sorted(own.begin(), own.end()));
        all.insert(all.end(), own.begin(), own.end());
    }
    std::sort(all.begin(), all.end());
    const auto repeats =
        all.size() -
        static_cast<size_t>(std::distance(all.begin(), std::unique(all.begin(), all.end())));
    EXPECT_EQ(repeats, 0u) << "numbers issued twice across the processes";
    auto stored = parse_counter_file(read_file(file));
    ASSERT_TRUE(stored) << stored.error().message();
    EXPECT_EQ(stored->counters["orders"], static_cast<std::uint64_t>(kProcesses * kEach))
        << "every issued number is on disk, and none was lost to another process's write";
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"counters.json", "counters.json.lock"}));
}

// A page raising a series' floor in one host process while another process issues numbers
// from it: a raise that read the value before the other's last write must not write its lower
// floor back over it, or the numbers in between are issued a second time.
TEST(CounterDurability, AFloorRaisedInAnotherProcessNeverTakesANumberBack) {
    TestDir dir;
    const auto file = dir.path() / "data" / "counters.json";
    constexpr int kIssuers = 2, kEach = 1500, kRaises = 25;
    std::vector<std::pair<pid_t, int>> issuers;
    for (int i = 0; i < kIssuers; ++i)
        issuers.push_back(start_counter_loop(file, kEach));
    const pid_t raiser = ::fork();
    if (raiser == 0) {
        const std::string count_text = std::to_string(kRaises);
        ::execl(COUNTER_LOOP_BINARY, COUNTER_LOOP_BINARY, file.c_str(), "orders",
                count_text.c_str(), "raise", nullptr);
        ::_exit(127);
    }

    std::vector<std::string> outputs(kIssuers);
    std::vector<std::thread> readers;
    for (int i = 0; i < kIssuers; ++i)
        readers.emplace_back([&, i] {
            char buffer[4096];
            ssize_t got;
            while ((got = ::read(issuers[i].second, buffer, sizeof buffer)) > 0)
                outputs[i].append(buffer, static_cast<size_t>(got));
            ::close(issuers[i].second);
        });
    for (auto& reader : readers)
        reader.join();
    for (const auto& [pid, fd] : issuers) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "issuer status " << status;
    }
    int raiser_status = 0;
    ::waitpid(raiser, &raiser_status, 0);
    EXPECT_TRUE(WIFEXITED(raiser_status) && WEXITSTATUS(raiser_status) == 0)
        << "raiser status " << raiser_status;

    std::vector<std::uint64_t> all;
    for (const auto& output : outputs) {
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line))
            all.push_back(std::stoull(line));
    }
    EXPECT_EQ(all.size(), static_cast<size_t>(kIssuers * kEach));
    std::sort(all.begin(), all.end());
    const auto repeats =
        all.size() -
        static_cast<size_t>(std::distance(all.begin(), std::unique(all.begin(), all.end())));
    EXPECT_EQ(repeats, 0u) << "numbers issued twice: a raise wrote an older value back";
    auto stored = parse_counter_file(read_file(file));
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_FALSE(all.empty());
    EXPECT_GE(stored->counters["orders"], all.back()) << "an issued number is no longer stored";
}

// Runs `body` in a child process with its own mount namespace, where it may mount a tmpfs.
// The child's findings come back as its exit status and standard error.
template <typename Body> void in_private_mount_namespace(Body body) {
    pid_t child = ::fork();
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without root: a user namespace of our own grants the mount.
            uid_t uid = ::getuid();
            gid_t gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                ::_exit(77);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            ::_exit(77);
        ::_exit(body() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "no mount namespace can be made here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "see the child's report above";
}

bool check(bool condition, const char* what) {
    if (!condition)
        std::fprintf(stderr, "full file system check failed: %s\n", what);
    return condition;
}

TEST(CounterDurability, AFullFileSystemIssuesNoNumberAndKeepsTheFile) {
    TestDir dir;
    const auto mount_point = dir.path() / "small";
    std::filesystem::create_directories(mount_point);
    in_private_mount_namespace([&] {
        if (::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, "size=256k") != 0) {
            std::fprintf(stderr, "mount: %s\n", std::strerror(errno));
            return false;
        }
        CounterStore store(mount_point / "data" / "counters.json");
        if (!check(store.next("orders").value_or(0) == 1 && store.next("orders").value_or(0) == 2,
                   "first numbers"))
            return false;
        const std::string before = read_file(store.path());

        // Fill every last page of the file system.
        int filler = ::open((mount_point / "filler").c_str(), O_WRONLY | O_CREAT, 0644);
        std::string block(4096, 'f');
        while (::write(filler, block.data(), block.size()) > 0) {
        }
        while (::write(filler, "f", 1) > 0) {
        }
        ::close(filler);

        auto issued = store.next("orders");
        bool ok = check(!issued, "a number was issued on a full file system");
        ok = ok && check(issued.error().code() == "io_error", "code");
        ok = ok && check(issued.error().message() ==
                             "counter storage error: No space left on device (os error 28)",
                         issued.error().message().c_str());
        ok = ok && check(read_file(store.path()) == before, "counters.json changed");
        ok = ok && check(store.peek("orders").value_or(0) == 2, "peek after the failure");

        std::filesystem::remove(mount_point / "filler");
        ok = ok &&
             check(store.next("orders").value_or(0) == 3, "the next number after space came back");
        return ok;
    });
}

} // namespace
} // namespace corvanta
