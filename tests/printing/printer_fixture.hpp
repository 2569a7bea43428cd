#pragma once

// A virtual printer process for one test, with its recordings.
#include "process.hpp"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#ifndef VIRTUAL_PRINTER_BINARY
#error "VIRTUAL_PRINTER_BINARY must name the virtual printer"
#endif

namespace corvanta::testing {

class VirtualPrinter {
  public:
    VirtualPrinter(std::string address, int port, std::vector<std::string> options) {
        m_record =
            std::filesystem::temp_directory_path() /
            ("corvanta-printer-" + std::to_string(::getpid()) + "-" + std::to_string(++s_count));
        std::filesystem::create_directories(m_record);
        std::vector<std::string> arguments{
            VIRTUAL_PRINTER_BINARY, "--listen", address,           "--port",
            std::to_string(port),   "--record", m_record.string(), "--quiet"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        std::string line;
        std::tie(m_pid, line) = spawn_until_first_line(arguments);
        if (line != "listening")
            throw std::runtime_error("the virtual printer did not start: " + line);
    }
    VirtualPrinter(const VirtualPrinter&) = delete;
    VirtualPrinter& operator=(const VirtualPrinter&) = delete;
    ~VirtualPrinter() {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        std::error_code ignored;
        std::filesystem::remove_all(m_record, ignored);
    }

    // One line per finished connection: "N bytes=B end=...", once there are `at_least` of them
    // (connections still being recorded are waited for). Throws, failing the test, when they
    // are not there in time.
    std::vector<std::string> connections(size_t at_least = 0) const {
        // A limit, not a measure: generous enough for a loaded machine.
        constexpr auto kLimit = std::chrono::seconds(30);
        const auto deadline = std::chrono::steady_clock::now() + kLimit;
        for (;;) {
            auto lines = read_lines();
            if (lines.size() >= at_least)
                return lines;
            if (std::chrono::steady_clock::now() > deadline) {
                std::string seen;
                for (const auto& line : lines)
                    seen += "\n  " + line;
                throw std::runtime_error(
                    "the virtual printer recorded " + std::to_string(lines.size()) + " of " +
                    std::to_string(at_least) + " connections within " +
                    std::to_string(kLimit.count()) + " s" + (seen.empty() ? "" : ":" + seen));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // The record line of connection `number` ("N bytes=B end=..."); connections that end close
    // together may be recorded in either order.
    std::string connection(int number) const {
        const std::string prefix = std::to_string(number) + " ";
        for (const auto& line : connections(static_cast<size_t>(number)))
            if (line.rfind(prefix, 0) == 0)
                return line;
        return {};
    }

    // The bytes of a finished connection (waits for it to be recorded).
    std::string received(int connection) const {
        connections(static_cast<size_t>(connection));
        std::ifstream in(m_record / ("conn-" + std::to_string(connection) + ".bin"),
                         std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

  private:
    std::vector<std::string> read_lines() const {
        std::ifstream in(m_record / "connections.log");
        std::vector<std::string> lines;
        std::string line;
        while (std::getline(in, line))
            lines.push_back(line);
        return lines;
    }

    static inline int s_count = 0;
    pid_t m_pid = -1;
    std::filesystem::path m_record;
};

} // namespace corvanta::testing
