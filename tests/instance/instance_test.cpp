// One running instance per user, without any session bus: real processes (tests/tools/
// instance_probe, which claims the instance as the host does) racing for the lock, handing
// over requests, dying, and peers that misbehave on the socket.
#include "platform/linux/runtime_folder.hpp"
#include "platform/linux/unix_instance.hpp"
#include "test_dir.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <optional>
#include <poll.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#ifndef INSTANCE_PROBE_BINARY
#error "INSTANCE_PROBE_BINARY must name the instance_probe helper"
#endif

namespace corvanta {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using testing::read_file;
using testing::TestDir;

// Every wait below is a liveness bound: generous, and a failure when it runs out.
constexpr auto kLiveness = 20s;

// Whether this process can hand a folder to, or act as, user 65534: root, and not a user
// namespace's root that maps only the user who made it.
bool can_act_as_another_user() {
    if (::getuid() != 0)
        return false;
    std::istringstream map(read_file("/proc/self/uid_map"));
    unsigned long inside = 0, outside = 0, count = 0;
    while (map >> inside >> outside >> count)
        if (inside <= 65534 && 65534 < inside + count)
            return true;
    return false;
}

// An environment variable a start is given (a value) or goes without (nothing).
using Variable = std::pair<std::string, std::optional<std::string>>;

// One start of the probe, with its standard output on a pipe (and its standard input held
// open when it is to wait for the go).
class Probe {
  public:
    Probe(const std::vector<std::string>& arguments, const std::filesystem::path& stderr_file,
          bool hold_stdin = false, const std::vector<Variable>& environment = {}) {
        int out[2];
        int in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        m_pid = ::fork();
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::dup2(in[0], STDIN_FILENO);
            const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            ::dup2(err, STDERR_FILENO);
            for (const auto& [name, value] : environment)
                (void)(value ? ::setenv(name.c_str(), value->c_str(), 1)
                             : ::unsetenv(name.c_str()));
            std::vector<std::string> all{INSTANCE_PROBE_BINARY};
            all.insert(all.end(), arguments.begin(), arguments.end());
            std::vector<char*> argv;
            for (auto& argument : all)
                argv.push_back(argument.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        ::close(in[0]);
        m_out = out[0];
        m_in = in[1];
        if (!hold_stdin)
            go();
    }
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        go();
        ::close(m_out);
    }

    void go() {
        if (m_in >= 0)
            ::close(std::exchange(m_in, -1));
    }
    void signal(int number) const { ::kill(m_pid, number); }

    // The next line of its output; nothing when it ends its output or the bound passes.
    std::optional<std::string> line(Clock::time_point deadline = Clock::now() + kLiveness) {
        for (;;) {
            if (auto end = m_buffer.find('\n'); end != std::string::npos) {
                std::string line = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return line;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            pollfd watched{m_out, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&watched, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[512];
            const ssize_t got = ::read(m_out, chunk, sizeof chunk);
            if (got <= 0)
                return std::nullopt;
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }

    // Its exit status; nothing when it is still running at the bound (it is then killed).
    std::optional<int> wait(Clock::time_point deadline = Clock::now() + kLiveness) {
        while (!m_status) {
            int status = 0;
            const pid_t done = ::waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            if (Clock::now() >= deadline)
                return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
        return m_status;
    }

    [[nodiscard]] pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_in = -1;
    std::string m_buffer;
    std::optional<int> m_status;
};

class Instance : public ::testing::Test {
  protected:
    TestDir m_dir;
    // A folder that does not exist yet, as in a fresh runtime folder.
    std::filesystem::path m_folder = m_dir.path() / "run" / "ai.corvanta.client";
    std::filesystem::path m_stderr = m_dir.path() / "probes.stderr";

    std::unique_ptr<Probe> start(std::vector<std::string> arguments,
                                 std::vector<std::string> flags = {}, bool hold_stdin = false) {
        flags.push_back(m_folder.string());
        flags.insert(flags.end(), arguments.begin(), arguments.end());
        return std::make_unique<Probe>(flags, m_stderr, hold_stdin);
    }

    // A running instance, ready to take requests.
    std::unique_ptr<Probe> running(std::vector<std::string> flags = {}) {
        auto probe = start({}, std::move(flags));
        EXPECT_EQ(probe->line(), "running");
        return probe;
    }

    // Ends the running instance as the host's loop ends, and answers every request it took.
    static std::vector<std::string> stop(Probe& probe) {
        probe.signal(SIGTERM);
        std::vector<std::string> taken;
        while (auto line = probe.line())
            taken.push_back(*line);
        EXPECT_EQ(probe.wait(), 0);
        return taken;
    }

    std::string request_line(const std::string& arguments) const {
        char cwd[4096];
        return "request " + std::string(::getcwd(cwd, sizeof cwd)) + " " + arguments;
    }
};

TEST_F(Instance, ManyStartsAtOnceLeaveOneRunningThatTakesEveryOtherStartsRequest) {
    constexpr int kStarts = 8;
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<std::unique_ptr<Probe>> probes;
        for (int i = 0; i < kStarts; ++i)
            probes.push_back(start({"start-" + std::to_string(i), "x y"}, {"--go-on-stdin"}, true));
        for (auto& probe : probes)
            probe->go();

        Probe* winner = nullptr;
        std::set<std::string> expected;
        for (int i = 0; i < kStarts; ++i) {
            const auto said = probes[i]->line();
            ASSERT_TRUE(said) << "start " << i << " said nothing";
            if (*said == "running") {
                ASSERT_EQ(winner, nullptr) << "two starts run";
                winner = probes[i].get();
                continue;
            }
            ASSERT_EQ(*said, "handed-over") << "start " << i;
            EXPECT_EQ(probes[i]->wait(), 0);
            expected.insert(request_line("start-" + std::to_string(i) + "|x y"));
        }
        ASSERT_NE(winner, nullptr) << "no start runs";
        const auto taken = stop(*winner);
        EXPECT_EQ(std::set<std::string>(taken.begin(), taken.end()), expected);
        EXPECT_EQ(taken.size(), expected.size()) << "a request was taken twice";
        EXPECT_FALSE(std::filesystem::exists(m_folder / "instance.sock"))
            << "the instance leaves its socket behind";
    }
    struct stat folder {};
    ASSERT_EQ(::stat(m_folder.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
}

TEST_F(Instance, SocketOfAKilledInstanceDoesNotStopTheNextStart) {
    auto first = running();
    first->signal(SIGKILL);
    EXPECT_EQ(first->wait(), 128 + SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(m_folder / "instance.sock")) << "nothing stale to meet";

    auto next = running();
    auto later = start({"ai.corvanta.client://auth/callback?code=abc"});
    EXPECT_EQ(later->line(), "handed-over");
    EXPECT_EQ(later->wait(), 0);
    EXPECT_EQ(stop(*next), std::vector<std::string>{
                               request_line("ai.corvanta.client://auth/callback?code=abc")});
}

// The lock is taken, but its holder does not listen yet (it is still starting), then lets go:
// a start waits for it within its bound, and takes over when the lock comes free.
TEST_F(Instance, StartWaitsForAnInstanceStillStartingWithinItsBound) {
    std::filesystem::create_directories(m_folder);
    const int lock =
        ::open((m_folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);

    auto impatient = start({"a"}, {"--hand-over-limit-ms", "600"});
    const auto said = impatient->line();
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->starts_with("error-running the running instance could not be reached"))
        << *said;
    EXPECT_EQ(impatient->wait(), 1);

    auto patient = start({"b"});
    std::this_thread::sleep_for(500ms);
    ::close(lock); // the holder ended before it ever listened
    EXPECT_EQ(patient->line(), "running");

    // A running instance that takes a while before it serves (the host builds its window
    // first): the start waits for it, and its request is taken.
    auto settling = std::move(patient);
    stop(*settling);
    auto slow = running({"--serve-after-ms", "1500"});
    auto waiting = start({"c"});
    EXPECT_EQ(waiting->line(), "handed-over");
    EXPECT_EQ(stop(*slow), std::vector<std::string>{request_line("c")});
}

std::string frame(const StartRequest& request) {
    return encode_start_request(request).value();
}

std::string u32(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

int connect_to(const std::filesystem::path& socket_path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What the peer hears before the running instance closes on it: nothing within the bound.
std::optional<std::string> answer_of(int fd, std::chrono::milliseconds bound) {
    pollfd watched{fd, POLLIN, 0};
    if (::poll(&watched, 1, static_cast<int>(bound.count())) <= 0)
        return std::nullopt;
    char bytes[16];
    const ssize_t got = ::recv(fd, bytes, sizeof bytes, 0);
    return std::string(bytes, static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
}

TEST_F(Instance, PeersThatMisbehaveAreDroppedWhileOtherStartsAreServed) {
    const std::string valid = frame({{"program", "late"}, "/"});
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"sends nothing", ""},
        {"half a length", valid.substr(0, 2)},
        {"stops halfway", valid.substr(0, valid.size() - 3)},
        {"announces too much", u32(kMaxStartRequestBytes + 1) + std::string(64, 'x')},
        {"announces nothing", u32(0)},
        {"more arguments than it sends", u32(13) + u32(3) + u32(1) + "a" + u32(0)},
        {"bytes after the request", u32(valid.size() - 4 + 1) + valid.substr(4) + "!"},
    };
    auto instance = running({"--read-limit-ms", "1000"});
    int served = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int peer = connect_to(m_folder / "instance.sock");
        ASSERT_GE(peer, 0);
        ASSERT_EQ(::send(peer, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(c.bytes.size()));
        // While that peer hangs on, another start is served: nothing waits on it.
        auto start_meanwhile = start({"meanwhile-" + std::to_string(served++)});
        EXPECT_EQ(start_meanwhile->line(), "handed-over");
        // The peer itself is closed on, at the latest at the read limit, and never answered.
        EXPECT_EQ(answer_of(peer, 10s), "") << "the peer was answered, or kept";
        ::close(peer);
    }
    const auto taken = stop(*instance);
    ASSERT_EQ(taken.size(), std::size(cases));
    for (std::size_t i = 0; i < taken.size(); ++i)
        EXPECT_EQ(taken[i], request_line("meanwhile-" + std::to_string(i)));
}

// The fallback folder lies in /tmp, which the system's cleaner ages: the lock file of a till
// that has run longer than the age would go, and the next start would make a new one and run
// beside that till. The real cleaner, told to age the tests' folder, leaves the running till's
// alone, and ages the same folder once the till has ended.
TEST_F(Instance, SystemCleanerLeavesARunningTillsFolderAlone) {
    const std::filesystem::path cleaner = "/usr/bin/systemd-tmpfiles";
    if (!std::filesystem::exists(cleaner))
        GTEST_SKIP() << "no " << cleaner;
    const auto config = m_dir.path() / "age.conf";
    testing::write_file(config, "e " + (m_dir.path() / "run").string() + " - - - 200ms\n");
    const std::string clean = cleaner.string() + " --clean " + config.string();
    auto till = running();
    // Everything in the folder older than the age when the cleaner looks.
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(std::system(clean.c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(m_folder / "instance.lock")) << "the cleaner took it";
    auto later = start({"after-cleaning"});
    EXPECT_EQ(later->line(), "handed-over");
    EXPECT_EQ(stop(*till), std::vector<std::string>{request_line("after-cleaning")});

    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(std::system(clean.c_str()), 0);
    EXPECT_FALSE(std::filesystem::exists(m_folder / "instance.lock"))
        << "the cleaner ages nothing here: the case above shows nothing";
}

TEST_F(Instance, AnotherUsersRequestIsRefused) {
    if (!can_act_as_another_user())
        GTEST_SKIP() << "needs root to act as another user";
    auto instance = running();
    // A folder opened up by hand: the peer's own credentials still decide.
    ASSERT_EQ(::chmod(m_dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod((m_dir.path() / "run").c_str(), 0755), 0);
    ASSERT_EQ(::chmod(m_folder.c_str(), 0755), 0);
    ASSERT_EQ(::chmod((m_folder / "instance.sock").c_str(), 0777), 0);
    const std::string request = frame({{"program", "foreign"}, "/"});
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(10);
        const int peer = connect_to(m_folder / "instance.sock");
        if (peer < 0)
            ::_exit(11);
        // The instance may close on it before it has sent a byte.
        (void)::send(peer, request.data(), request.size(), MSG_NOSIGNAL);
        const auto answer = answer_of(peer, 10s);
        ::_exit(!answer ? 13 : answer->empty() ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "the other user's peer ended with " << status << " (0: closed on without an answer)";

    auto own = start({"own"});
    EXPECT_EQ(own->line(), "handed-over");
    EXPECT_EQ(stop(*instance), std::vector<std::string>{request_line("own")});
    EXPECT_NE(read_file(m_stderr).find("corvanta: refused a start request from user 65534"),
              std::string::npos)
        << read_file(m_stderr);
}

TEST_F(Instance, FolderOfAnotherUserIsNotUsed) {
    if (!can_act_as_another_user())
        GTEST_SKIP() << "needs root to hand the folder to another user";
    std::filesystem::create_directories(m_folder);
    ASSERT_EQ(::chown(m_folder.c_str(), 65534, 65534), 0);
    auto claim = claim_unix_instance({m_folder}, {{"program"}, "/"});
    ASSERT_FALSE(claim);
    EXPECT_FALSE(claim.error().other_running);
    EXPECT_EQ(claim.error().message, m_folder.string() + " belongs to another user");
}

// Starts that claim exactly as the host's do, in the user's real runtime folder, under an
// identifier of the test's own: a till of this machine's user, under the product's identifier,
// is never met. Where the system keeps no /run/user/<uid>, the runtime folder is the test's
// own as well (it is named after the identifier), and its refusals are tried too.
class RealInstance : public Instance {
  protected:
    std::string m_identifier = "corvanta-test-" + std::to_string(::getpid());
    std::filesystem::path m_root;
    bool m_own_root = false;

    void SetUp() override {
        auto root = user_runtime_folder(m_identifier);
        ASSERT_TRUE(root) << root.error();
        m_root = *root;
        m_own_root = m_root != std::filesystem::path("/run/user") / std::to_string(::getuid());
        m_folder = m_root / m_identifier;
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(m_own_root ? m_root : m_folder, ignored);
    }

    std::unique_ptr<Probe> start_real(const std::string& argument,
                                      const std::vector<Variable>& environment = {}) {
        std::vector<std::string> flags{"--identifier", m_identifier};
        if (!argument.empty())
            flags.push_back(argument);
        return std::make_unique<Probe>(flags, m_stderr, false, environment);
    }
};

TEST_F(RealInstance, StartsOfDifferentEnvironmentsMeetTheOneRunningTill) {
    const auto runtime_a = (m_dir.path() / "run-a").string();
    const auto runtime_b = (m_dir.path() / "run-b").string();
    std::filesystem::create_directories(runtime_a);
    std::filesystem::create_directories(runtime_b);
    const Variable without_runtime{"XDG_RUNTIME_DIR", std::nullopt};
    struct Case {
        const char* name;
        std::vector<Variable> first;
        std::vector<Variable> second;
    };
    const Case cases[] = {
        {"the second without XDG_RUNTIME_DIR", {{"XDG_RUNTIME_DIR", runtime_a}}, {without_runtime}},
        {"the first without XDG_RUNTIME_DIR", {without_runtime}, {{"XDG_RUNTIME_DIR", runtime_a}}},
        {"each its own XDG_RUNTIME_DIR",
         {{"XDG_RUNTIME_DIR", runtime_a}},
         {{"XDG_RUNTIME_DIR", runtime_b}}},
        {"another HOME and TMPDIR, no runtime folder",
         {{"XDG_RUNTIME_DIR", runtime_a}},
         {without_runtime, {"HOME", runtime_b}, {"TMPDIR", runtime_b}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto first = start_real("", c.first);
        ASSERT_EQ(first->line(), "running") << read_file(m_stderr);
        EXPECT_TRUE(std::filesystem::exists(m_folder / "instance.sock"));
        auto second = start_real("ai.corvanta.client://auth/callback?code=1", c.second);
        EXPECT_EQ(second->line(), "handed-over") << read_file(m_stderr);
        EXPECT_EQ(second->wait(), 0);
        EXPECT_EQ(stop(*first), std::vector<std::string>{
                                    request_line("ai.corvanta.client://auth/callback?code=1")});
    }
    EXPECT_TRUE(std::filesystem::is_empty(runtime_a)) << "the instance lives in XDG_RUNTIME_DIR";
    EXPECT_TRUE(std::filesystem::is_empty(runtime_b)) << "the instance lives in XDG_RUNTIME_DIR";
}

// What is found where the instance folder, or the runtime folder holding it, should be: the
// start ends with status 1 and says why, and leaves what it found as it was. (A runtime folder
// open to others is refused; an instance folder in a private one is closed again and used.)
TEST_F(RealInstance, StartRefusesAFolderThatIsNotPrivatelyItsOwn) {
    const auto elsewhere = m_dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0700), 0);
    enum class Plant { LinkToAFolder, DanglingLink, File, OpenFolder, OthersFolder };
    struct Case {
        const char* name;
        bool runtime_folder; // planted in the runtime folder's place, not the instance folder's
        Plant plant;
        std::string reason;
    };
    const Case cases[] = {
        {"a link to a folder of ours", false, Plant::LinkToAFolder,
         " is a symbolic link, not a folder"},
        {"a link to nothing", false, Plant::DanglingLink, " is a symbolic link, not a folder"},
        {"a file", false, Plant::File, " is not a folder"},
        {"another user's folder", false, Plant::OthersFolder, " belongs to another user"},
        {"the runtime folder a link", true, Plant::LinkToAFolder,
         " is a symbolic link, not a folder"},
        {"the runtime folder a file", true, Plant::File, " is not a folder"},
        {"the runtime folder open to others", true, Plant::OpenFolder,
         " is open to other users (mode 0755)"},
        {"the runtime folder another user's", true, Plant::OthersFolder,
         " belongs to another user"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.runtime_folder && !m_own_root)
            continue; // the system's /run/user/<uid> is not ours to spoil
        if (c.plant == Plant::OthersFolder && !can_act_as_another_user())
            continue; // only root can hand a folder to another user
        const auto where = c.runtime_folder ? m_root : m_folder;
        std::filesystem::remove_all(where);
        switch (c.plant) {
        case Plant::LinkToAFolder:
            std::filesystem::create_directory_symlink(elsewhere, where);
            break;
        case Plant::DanglingLink:
            std::filesystem::create_directory_symlink(m_dir.path() / "nothing", where);
            break;
        case Plant::File:
            testing::write_file(where, "");
            break;
        case Plant::OpenFolder:
            ASSERT_EQ(::mkdir(where.c_str(), 0700), 0);
            ASSERT_EQ(::chmod(where.c_str(), 0755), 0);
            break;
        case Plant::OthersFolder:
            ASSERT_EQ(::mkdir(where.c_str(), 0700), 0);
            ASSERT_EQ(::chown(where.c_str(), 65534, 65534), 0);
            break;
        }
        struct stat before {};
        ASSERT_EQ(::lstat(where.c_str(), &before), 0);

        auto refused = start_real("refused");
        const std::string prefix = c.runtime_folder ? "no private folder for the instance: " : "";
        EXPECT_EQ(refused->line(), "error " + prefix + where.string() + c.reason);
        EXPECT_EQ(refused->wait(), 1);
        struct stat after {};
        ASSERT_EQ(::lstat(where.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode, before.st_mode) << "what was found was changed";
        EXPECT_EQ(after.st_uid, before.st_uid) << "what was found was changed";
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "the start went through the link";
        std::filesystem::remove_all(where);
        if (c.runtime_folder) {
            ASSERT_TRUE(user_runtime_folder(m_identifier)); // made afresh for the next case
        }
    }

    // Inside the private runtime folder nobody else can have reached an instance folder that
    // was opened up by hand: it is closed again and used.
    ASSERT_EQ(::mkdir(m_folder.c_str(), 0700), 0);
    ASSERT_EQ(::chmod(m_folder.c_str(), 0755), 0);
    auto running = start_real("");
    EXPECT_EQ(running->line(), "running");
    struct stat folder {};
    ASSERT_EQ(::stat(m_folder.c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    stop(*running);
}

// The running till's folder is moved aside and a link to it planted in its place: a start
// refuses it rather than follow it, and no till runs beside the first.
TEST_F(RealInstance, LinkPlantedWhileATillRunsIsNotFollowed) {
    auto first = start_real("");
    ASSERT_EQ(first->line(), "running") << read_file(m_stderr);
    const auto moved = m_folder.string() + ".moved";
    std::filesystem::rename(m_folder, moved);
    std::filesystem::create_directory_symlink(moved, m_folder);

    auto refused = start_real("through-the-link");
    EXPECT_EQ(refused->line(), "error " + m_folder.string() + " is a symbolic link, not a folder");
    EXPECT_EQ(refused->wait(), 1);

    std::filesystem::remove(m_folder);
    std::filesystem::rename(moved, m_folder);
    auto later = start_real("later");
    EXPECT_EQ(later->line(), "handed-over");
    EXPECT_EQ(stop(*first), std::vector<std::string>{request_line("later")});
}

// A start of the test's own makes or removes /run/user/<uid> only where /run/user is a tmpfs
// of the test's namespace (in_session_namespace.sh): the machine's is the login manager's.
::testing::AssertionResult run_user_is_private() {
    struct statfs run_user {};
    if (::statfs("/run/user", &run_user) != 0)
        return ::testing::AssertionFailure() << "no /run/user in the test's namespace";
    if (run_user.f_type != static_cast<decltype(run_user.f_type)>(TMPFS_MAGIC))
        return ::testing::AssertionFailure() << "/run/user is not the namespace's own";
    return ::testing::AssertionSuccess();
}

// A till that started while the user had no session folder runs in the fallback; a login
// then makes /run/user/<uid>, where a new start would choose to claim. The till is still the
// one: a start hands over to it, and only once it has ended does a start run in the session's
// folder (what it left in the fallback holds nobody back).
TEST_F(RealInstance, SessionFolderMadeAfterTheTillStartedLeavesItTheOne) {
    if (std::getenv("CORVANTA_PRIVATE_RUNTIME") == nullptr)
        GTEST_SKIP() << "plays a login: run it through tests/instance/in_session_namespace.sh";
    ASSERT_TRUE(run_user_is_private());
    const auto session = session_runtime_folder();
    ASSERT_FALSE(std::filesystem::exists(session));
    ASSERT_EQ(m_root, fallback_runtime_folder(m_identifier));

    auto first = start_real("");
    ASSERT_EQ(first->line(), "running") << read_file(m_stderr);
    ASSERT_TRUE(std::filesystem::exists(m_folder / "instance.sock"));
    ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);

    auto after_login = start_real("after-login");
    EXPECT_EQ(after_login->line(), "handed-over") << read_file(m_stderr);
    EXPECT_EQ(after_login->wait(), 0);
    EXPECT_EQ(stop(*first), std::vector<std::string>{request_line("after-login")});
    EXPECT_FALSE(std::filesystem::exists(session / m_identifier))
        << "a start claimed in the session folder while the till ran";

    auto next = start_real("");
    EXPECT_EQ(next->line(), "running") << read_file(m_stderr);
    EXPECT_TRUE(std::filesystem::exists(session / m_identifier / "instance.sock"));
    auto in_session = start_real("in-session");
    EXPECT_EQ(in_session->line(), "handed-over") << read_file(m_stderr);
    EXPECT_EQ(stop(*next), std::vector<std::string>{request_line("in-session")});
    std::filesystem::remove_all(session);
}

// A start that holds the fallback's lock without a till behind it (one still choosing, or one
// stepping aside for the session folder) keeps a start waiting; once it lets go, that start
// runs in the session's folder, never in the fallback, whether the session folder was there
// before it started or appeared while it waited for the lock there.
TEST_F(RealInstance, StartThatWaitedOnTheFallbackRunsInTheSessionFolder) {
    if (std::getenv("CORVANTA_PRIVATE_RUNTIME") == nullptr)
        GTEST_SKIP() << "plays a login: run it through tests/instance/in_session_namespace.sh";
    ASSERT_TRUE(run_user_is_private());
    const auto session = session_runtime_folder();
    struct Case {
        const char* name;
        bool session_before; // else made while the start waits
    };
    for (const Case c : {Case{"the session folder there first", true},
                         Case{"the session folder made while it waits", false}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(m_folder);
        const int lock =
            ::open((m_folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(lock, 0);
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        if (c.session_before) {
            ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
        }
        auto waiting = start_real("");
        // Long enough for the start to have chosen its folder and met the lock.
        std::this_thread::sleep_for(300ms);
        if (!c.session_before) {
            ASSERT_EQ(::mkdir(session.c_str(), 0700), 0);
        }
        ::close(lock);
        EXPECT_EQ(waiting->line(), "running") << read_file(m_stderr);
        EXPECT_TRUE(std::filesystem::exists(session / m_identifier / "instance.sock"));
        EXPECT_FALSE(std::filesystem::exists(m_folder / "instance.sock"))
            << "it runs in the fallback";
        auto later = start_real("later");
        EXPECT_EQ(later->line(), "handed-over") << read_file(m_stderr);
        EXPECT_EQ(stop(*waiting), std::vector<std::string>{request_line("later")});
        std::filesystem::remove_all(session);
    }
}

TEST(UserRuntimeFolder, IsFoundFromTheUserAloneAndPrivate) {
    const std::string identifier = "corvanta-test-" + std::to_string(::getpid());
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    const std::optional<std::string> restore =
        saved ? std::optional<std::string>(saved) : std::nullopt;
    auto found = user_runtime_folder(identifier);
    ASSERT_TRUE(found) << found.error();
    ::setenv("XDG_RUNTIME_DIR", "/elsewhere", 1);
    auto with_other = user_runtime_folder(identifier);
    ::unsetenv("XDG_RUNTIME_DIR");
    auto without = user_runtime_folder(identifier);
    if (restore)
        ::setenv("XDG_RUNTIME_DIR", restore->c_str(), 1);
    EXPECT_EQ(with_other, found);
    EXPECT_EQ(without, found);

    const auto uid = std::to_string(::getuid());
    const std::filesystem::path session = std::filesystem::path("/run/user") / uid;
    if (*found != session) {
        EXPECT_FALSE(std::filesystem::exists(session));
        EXPECT_EQ(*found, std::filesystem::path("/tmp") / (identifier + "-" + uid));
    }
    struct stat status {};
    ASSERT_EQ(::lstat(found->c_str(), &status), 0);
    EXPECT_TRUE(S_ISDIR(status.st_mode));
    EXPECT_EQ(status.st_uid, ::getuid());
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    if (*found != session)
        std::filesystem::remove(*found);
}

TEST(StartRequestWire, ReadsBackExactlyAndNothingElse) {
    const StartRequest request{
        {"/usr/bin/corvanta-host", "", "ai.corvanta.client://x?a=1 2", std::string("\xff\x01", 2)},
        "/home/till"};
    const std::string whole = frame(request);
    ASSERT_EQ(whole.substr(0, 4), u32(whole.size() - 4));
    const std::string payload = whole.substr(4);
    auto read = decode_start_request(payload);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->arguments, request.arguments);
    EXPECT_EQ(read->cwd, request.cwd);
    for (std::size_t length = 0; length < payload.size(); ++length)
        EXPECT_FALSE(decode_start_request(payload.substr(0, length))) << "cut at " << length;
    EXPECT_FALSE(decode_start_request(payload + '\0'));
    EXPECT_FALSE(decode_start_request(u32(0xffffffff) + u32(0)));

    // Too much for one request: nothing is sent at all.
    EXPECT_FALSE(encode_start_request({{"p", std::string(kMaxStartRequestBytes, 'a')}, "/"}));
    EXPECT_FALSE(
        encode_start_request({std::vector<std::string>(kMaxStartRequestBytes / 4 + 1), "/"}));
}

} // namespace
} // namespace corvanta
