// Confirmed print jobs per second to the virtual printer, against a bare client doing the same
// exchange in the same run. Must run inside the printer test namespace:
//
//   tests/printing/in_namespace.sh build/bench/bench/corvanta_print_bench
//   build/bench/virtual_printer [JOBS]
//
//   host job: run_print_job with confirm, on the host's Asio runtime
//   bare:     blocking sockets, the same exchange on the wire: connect, TCP_NODELAY, ticket +
//             DLE EOT 1 in one gathered write, read the status byte, DLE EOT 4, read the paper
//             byte, shut down the sending side, read until the printer's end, close
#include "raw_printer/raw_print.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string>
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
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return false;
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

    const auto ticket = receipt();
    asio::io_context io;
    std::vector<double> host_rates, bare_rates, host_cpu, bare_cpu;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        double cpu = thread_cpu_seconds();
        for (int i = 0; i < jobs; ++i) {
            corvanta::RawPrintJob job;
            job.host = "192.168.77.10";
            job.port = 9100;
            job.bytes = ticket;
            job.confirm = true;
            auto future = asio::co_spawn(io, corvanta::run_print_job(job), asio::use_future);
            io.restart();
            io.run();
            if (!future.get()) {
                std::fprintf(stderr, "a job failed\n");
                return 1;
            }
        }
        host_rates.push_back(jobs / std::chrono::duration<double>(Clock::now() - start).count());
        host_cpu.push_back((thread_cpu_seconds() - cpu) / jobs);
        start = Clock::now();
        cpu = thread_cpu_seconds();
        for (int i = 0; i < jobs; ++i)
            if (!bare_exchange(ticket)) {
                std::fprintf(stderr, "a bare exchange failed\n");
                return 1;
            }
        bare_rates.push_back(jobs / std::chrono::duration<double>(Clock::now() - start).count());
        bare_cpu.push_back((thread_cpu_seconds() - cpu) / jobs);
    }
    ::kill(printer, SIGKILL);
    ::waitpid(printer, nullptr, 0);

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
