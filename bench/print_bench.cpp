// Confirmed print jobs per second to the virtual printer, against a bare client doing the same
// exchange in the same run. Must run inside the printer test namespace:
//
//   tests/printing/in_namespace.sh build/bench/bench/corvanta_print_bench
//   build/bench/virtual_printer [JOBS]
//
//   host job: what print_raw_v2 with confirm runs, spawned on a strand as the host's commands
//             are: the job and its line in the print log (in a folder of the run's own)
//   bare:     blocking sockets, the same exchange on the wire: connect, TCP_NODELAY, ticket +
//             DLE EOT 1 in one gathered write, read the status byte, DLE EOT 4, read the paper
//             byte, shut down the sending side, read until the printer's end, close
#include "platform/fake/fake_paths.hpp"
#include "raw_printer/raw_print.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

std::vector<std::uint8_t> receipt() {
    std::string text = "\x1b@Corvanta benchmark ticket\n";
    for (int i = 0; i < 30; ++i)
        text += "1 x Item number " + std::to_string(i) + "             9.99\n";
    text += "\n\n\x1dV";
    text.push_back('\0');
    return {text.begin(), text.end()};
}

// Owns a socket for one exchange.
struct Socket {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool read_byte(int fd) {
    std::uint8_t byte = 0;
    return ::recv(fd, &byte, 1, 0) == 1;
}

bool bare_exchange(const std::vector<std::uint8_t>& ticket) {
    static constexpr std::uint8_t printer_query[3] = {0x10, 0x04, 0x01};
    static constexpr std::uint8_t paper_query[3] = {0x10, 0x04, 0x04};
    Socket socket;
    const int fd = socket.fd;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9100);
    ::inet_pton(AF_INET, "192.168.77.10", &address.sin_addr);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        std::perror("bare client: connect");
        return false;
    }
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);

    iovec parts[2] = {{const_cast<std::uint8_t*>(ticket.data()), ticket.size()},
                      {const_cast<std::uint8_t*>(printer_query), sizeof printer_query}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const auto total = static_cast<ssize_t>(ticket.size() + sizeof printer_query);
    if (::sendmsg(fd, &message, MSG_NOSIGNAL) != total || !read_byte(fd))
        return false;
    if (::send(fd, paper_query, sizeof paper_query, MSG_NOSIGNAL) != sizeof paper_query ||
        !read_byte(fd))
        return false;
    // Orderly close: our end first, then whatever the printer still sends up to its own end.
    if (::shutdown(fd, SHUT_WR) != 0)
        return false;
    std::uint8_t scratch[512];
    for (;;) {
        const ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);
        if (got == 0)
            return true;
        if (got < 0)
            return false;
    }
}

// CPU time of the calling thread (the printer is a process of its own): on a busy machine it
// moves less than the wall time, so it shows where the host's extra time goes.
double thread_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// `jobs` confirmed jobs one after the other, each started as the host starts a command's task:
// spawned on a strand of its own, the next one from the completion of the one before. One
// run of the event loop carries them all, so the figure is the job's, not a restart's.
bool host_jobs(asio::io_context& io, const corvanta::Paths& paths,
               const std::vector<std::uint8_t>& ticket, int jobs) {
    int left = jobs;
    bool failed = false;
    std::function<void()> next = [&] {
        corvanta::RawPrintJob job;
        job.host = "192.168.77.10";
        job.port = 9100;
        job.bytes = ticket;
        job.confirm = true;
        job.job_id = "bench-" + std::to_string(jobs - left + 1);
        // An approval that ends in ten minutes, checked as the web application's are.
        job.deadline_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                (std::chrono::system_clock::now() + std::chrono::minutes(10)).time_since_epoch())
                .count());
        asio::co_spawn(asio::make_strand(io), corvanta::print_and_log(paths, std::move(job)),
                       [&](std::exception_ptr thrown,
                           corvanta::Result<std::uint64_t, corvanta::PrintError> sent) {
                           if (thrown || !sent) {
                               if (!thrown)
                                   std::fprintf(stderr, "host job %d: %s\n", jobs - left + 1,
                                                sent.error().message().c_str());
                               failed = true;
                               return;
                           }
                           if (--left > 0)
                               next();
                       });
    };
    next();
    io.restart();
    io.run();
    return !failed && left == 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvanta_print_bench VIRTUAL_PRINTER [JOBS [ROUNDS]]\n");
        return 2;
    }
    const int jobs = argc > 2 ? std::stoi(argv[2]) : 300;
    const int rounds = argc > 3 ? std::stoi(argv[3]) : 5;
    // Every exchange leaves its client port waiting out the close for a minute; in a run of
    // tens of thousands of them the ports would run out. The namespace is the benchmark's own,
    // so it may let a new connection take a port whose last one has ended.
    const char* in_namespace = std::getenv("CORVANTA_IN_NAMESPACE");
    if (std::FILE* reuse = in_namespace && std::string_view(in_namespace) == "1"
                               ? std::fopen("/proc/sys/net/ipv4/tcp_tw_reuse", "w")
                               : nullptr) {
        std::fputs("1", reuse);
        std::fclose(reuse);
    }
    int out[2];
    if (::pipe(out) != 0)
        return 1;
    pid_t printer = ::fork();
    if (printer == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::execl(argv[1], argv[1], "--listen", "192.168.77.10", "--port", "9100", "--quiet",
                nullptr);
        ::_exit(127);
    }
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
    }

    // The printer holds the output of whoever started the benchmark: it ends with it, failed
    // or not.
    auto stop_printer = [printer] {
        ::kill(printer, SIGKILL);
        ::waitpid(printer, nullptr, 0);
    };
    const auto ticket = receipt();
    char folder[] = "/tmp/corvanta-print-bench.XXXXXX";
    if (!::mkdtemp(folder)) {
        std::perror("mkdtemp");
        stop_printer();
        return 1;
    }
    const corvanta::FakePaths paths{std::filesystem::path(folder)};
    asio::io_context io;
    std::vector<double> host_rates, bare_rates, host_cpu, bare_cpu;
    // Each side runs first in every other round, so neither gains from going second (a warm
    // printer, a cpu that has sped up).
    auto run_host = [&] {
        const auto start = Clock::now();
        const double cpu = thread_cpu_seconds();
        if (!host_jobs(io, paths, ticket, jobs))
            return false;
        host_rates.push_back(jobs / std::chrono::duration<double>(Clock::now() - start).count());
        host_cpu.push_back((thread_cpu_seconds() - cpu) / jobs);
        return true;
    };
    auto run_bare = [&] {
        const auto start = Clock::now();
        const double cpu = thread_cpu_seconds();
        for (int i = 0; i < jobs; ++i)
            if (!bare_exchange(ticket))
                return false;
        bare_rates.push_back(jobs / std::chrono::duration<double>(Clock::now() - start).count());
        bare_cpu.push_back((thread_cpu_seconds() - cpu) / jobs);
        return true;
    };
    for (int round = 0; round < rounds; ++round) {
        const bool host_first = round % 2 == 0;
        if (!(host_first ? run_host() : run_bare()) || !(host_first ? run_bare() : run_host())) {
            std::fprintf(stderr, "round %d: a job or a bare exchange failed\n", round + 1);
            stop_printer();
            std::filesystem::remove_all(folder);
            return 1;
        }
    }
    stop_printer();
    std::filesystem::remove_all(folder);

    const double host = median(host_rates), bare = median(bare_rates);
    const double host_cpu_us = median(host_cpu) * 1e6, bare_cpu_us = median(bare_cpu) * 1e6;
    std::printf("%d rounds of %d jobs, %zu-byte ticket, median\n", rounds, jobs, ticket.size());
    std::printf("confirmed host jobs         %8.1f /s  (%.1f us each, %.1f us CPU)\n", host,
                1e6 / host, host_cpu_us);
    std::printf("bare client, same exchange  %8.1f /s  (%.1f us each, %.1f us CPU)\n", bare,
                1e6 / bare, bare_cpu_us);
    std::printf("host time per job / bare    %8.2f  (CPU %.2f)\n", bare / host,
                host_cpu_us / bare_cpu_us);
    return 0;
}
