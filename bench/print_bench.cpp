// Confirmed print jobs per second to the virtual printer, against a bare socket exchange of the
// same ticket in the same run. Must run inside the printer test namespace:
//
//   tests/printing/in_namespace.sh build/bench/bench/corvanta_print_bench
//   build/bench/virtual_printer [JOBS]
//
//   host job: run_print_job with confirm (connect, ticket + DLE EOT 1, read, DLE EOT 4, read,
//             shutdown, close), on the host's Asio runtime
//   bare:     blocking connect, write ticket + DLE EOT 1, read one byte, close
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
#include <sys/socket.h>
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

bool bare_exchange(const std::vector<std::uint8_t>& ticket) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9100);
    ::inet_pton(AF_INET, "192.168.77.10", &address.sin_addr);
    int yes = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    std::vector<std::uint8_t> out = ticket;
    out.insert(out.end(), {0x10, 0x04, 0x01});
    ok = ok && ::send(fd, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
    std::uint8_t status = 0;
    ok = ok && ::recv(fd, &status, 1, 0) == 1;
    ::close(fd);
    return ok;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvanta_print_bench VIRTUAL_PRINTER [JOBS]\n");
        return 2;
    }
    const int jobs = argc > 2 ? std::stoi(argv[2]) : 300;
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
    std::vector<double> host_rates, bare_rates;
    for (int round = 0; round < 5; ++round) {
        auto start = Clock::now();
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
        start = Clock::now();
        for (int i = 0; i < jobs; ++i)
            if (!bare_exchange(ticket)) {
                std::fprintf(stderr, "a bare exchange failed\n");
                return 1;
            }
        bare_rates.push_back(jobs / std::chrono::duration<double>(Clock::now() - start).count());
    }
    ::kill(printer, SIGKILL);
    ::waitpid(printer, nullptr, 0);

    const double host = median(host_rates), bare = median(bare_rates);
    std::printf("%d rounds of %d jobs, %zu-byte ticket, median\n", 5, jobs, ticket.size());
    std::printf("confirmed host jobs         %8.1f /s  (%.1f us each)\n", host, 1e6 / host);
    std::printf("bare connect+write+read     %8.1f /s  (%.1f us each)\n", bare, 1e6 / bare);
    std::printf("host time per job / bare    %8.2f\n", bare / host);
    return 0;
}
