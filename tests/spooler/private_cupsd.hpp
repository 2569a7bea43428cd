/*
 * Runs a cupsd child process on a Unix socket in a temporary folder, so that tests can add queues
 * and print without the machine's own scheduler. The constructor works in a fixed order: folders,
 * the two configuration files, fork and exec, a wait until the socket takes connections, and then
 * CUPS_SERVER for the whole process. The queue helpers run CUPS's command-line tools against that
 * socket and can be used as soon as the constructor returns. The destructor stops the child before
 * it removes the folder, but leaves CUPS_SERVER set.
 */
#pragma once

// A CUPS scheduler of the test's own: its configuration, spool and socket in a private folder,
// started for one test and stopped with it. Clients reach it through CUPS_SERVER.
#include "process.hpp"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace corvanta::testing {

class PrivateCupsd {
  public:
    PrivateCupsd() {
        namespace fs = std::filesystem;
        // The process id keeps test programs running side by side apart. Two instances in one
        // process would share the folder, and the second would wipe the first's, so have only one
        // at a time.
        m_dir = fs::temp_directory_path() / ("corvanta-cupsd-" + std::to_string(::getpid()));
        fs::remove_all(m_dir);
        for (const char* sub : {"", "spool", "tmp", "cache", "state"})
            fs::create_directories(m_dir / sub);
        // Backends run as the lp user: every folder on the way must be readable to it.
        fs::permissions(m_dir, fs::perms(0755));
        const std::string c = m_dir.string();
        // All that the scheduler writes goes to the private folder; only its programs and data
        // come from the installed CUPS.
        write(m_dir / "cups-files.conf",
              "ServerRoot " + c + "\nRequestRoot " + c + "/spool\nTempDir " + c +
                  "/tmp\nCacheDir " + c + "/cache\nStateDir " + c + "/state\nAccessLog " + c +
                  "/access_log\nErrorLog " + c + "/error_log\nPageLog " + c +
                  "/page_log\nServerBin /usr/lib/cups\nDataDir /usr/share/cups\n"
                  "FileDevice Yes\nSystemGroup root\n");
        // The policy asks for no login, so lpadmin and cupsdisable run without a password prompt.
        write(m_dir / "cupsd.conf", "Listen " + socket_path() +
                                        "\nBrowsing Off\nWebInterface No\nMaxLogSize 0\n"
                                        "JobRetryInterval 5\nLogLevel warn\n"
                                        "<Location />\n  Order allow,deny\n  Allow all\n"
                                        "</Location>\n<Policy default>\n  <Limit All>\n"
                                        "    Order deny,allow\n  </Limit>\n</Policy>\n");
        // With ServerRoot moved, the scheduler no longer finds the raw type rules in /etc/cups by
        // itself. The copy throws if the machine has none.
        for (const char* types : {"raw.types", "raw.convs"})
            fs::copy_file(fs::path("/etc/cups") / types, m_dir / types);

        m_pid = ::fork();
        // -f keeps cupsd in the foreground, so m_pid is the scheduler itself and can be signalled
        // and waited for. If it cannot be started, the child leaves with 127 through _exit,
        // without running the test program's exit handlers.
        if (m_pid == 0) {
            const std::string conf = c + "/cupsd.conf";
            const std::string files = c + "/cups-files.conf";
            ::execlp("cupsd", "cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr);
            ::_exit(127);
        }
        // When this throws, the destructor does not run, so it clears away the child and the
        // folder itself.
        wait_until_accepting();
        ::setenv("CUPS_SERVER", socket_path().c_str(), 1);
    }
    PrivateCupsd(const PrivateCupsd&) = delete;
    PrivateCupsd& operator=(const PrivateCupsd&) = delete;
    // Waiting for the child before the removal keeps it from writing into a folder being deleted.
    // m_pid is a real child here: the paths that reset it to -1 end in a throw from the
    // constructor.
    ~PrivateCupsd() {
        ::kill(m_pid, SIGTERM);
        ::waitpid(m_pid, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }

    [[nodiscard]] std::string socket_path() const { return (m_dir / "cups.sock").string(); }

    // A raw queue (no driver) sending to `device_uri`.
    void add_raw_queue(const std::string& name, const std::string& device_uri) const {
        // The command goes through a shell unquoted, so names and URIs must be free of spaces and
        // shell characters. After -p, -E enables the queue and lets it accept jobs.
        run("lpadmin -h " + socket_path() + " -p " + name + " -v " + device_uri + " -E");
    }
    void disable(const std::string& name) const {
        run("cupsdisable -h " + socket_path() + " " + name);
    }
    // The scheduler's one-line answer for the jobs not yet completed on a queue.
    [[nodiscard]] std::string unfinished_jobs(const std::string& name) const {
        return output_of("lpstat -h " + socket_path() + " -W not-completed -o " + name);
    }

  private:
    // Waits for the scheduler's socket to take connections; throws, saying why, if the
    // scheduler ends first or is not there in time (a limit generous enough for a loaded
    // machine, not a measure).
    void wait_until_accepting() {
        constexpr auto kLimit = std::chrono::seconds(30);
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        while (!accepting()) {
            int status = 0;
            std::string why;
            // With WNOHANG this returns 0 while the scheduler runs, and its id once it has ended
            // and been reaped.
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                why = "the private cupsd ended (" +
                      (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                         : "signal " + std::to_string(WTERMSIG(status))) +
                      ") before it took connections";
            } else if (std::chrono::steady_clock::now() > deadline) {
                ::kill(m_pid, SIGKILL);
                ::waitpid(m_pid, nullptr, 0);
                m_pid = -1;
                why = "the private cupsd took no connection on " + socket_path() + " within " +
                      std::to_string(kLimit.count()) + " s";
            }
            if (!why.empty()) {
                // The log lies in the folder, so it has to be read before the removal below.
                std::ifstream log(m_dir / "error_log");
                const std::string text{std::istreambuf_iterator<char>(log), {}};
                std::error_code ignored;
                std::filesystem::remove_all(m_dir, ignored);
                throw std::runtime_error(why + (text.empty() ? "" : "; its error log:\n" + text));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    static void write(const std::filesystem::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    static void run(const std::string& command) {
        // The tool's output is dropped, so the exception names the whole command.
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
            throw std::runtime_error("failed: " + command);
    }
    // Tries a real connection, since a socket file may exist with nobody listening. Each try uses
    // a new socket.
    [[nodiscard]] bool accepting() const {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = socket_path();
        // copy() adds no terminator; the zeroed struct and the last byte left free provide it. A
        // path such as /tmp/corvanta-cupsd-12345/cups.sock has 35 characters, well within Linux's
        // 108.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        const bool ok =
            ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
        ::close(fd);
        return ok;
    }

    std::filesystem::path m_dir;
    pid_t m_pid = -1;
};

} // namespace corvanta::testing
