#include "raw_printer/print_log.hpp"

#include "core/log.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"

#include <atomic>
#include <chrono>

namespace corvanta {

namespace {

// Whether the log's failure has been reported since it last took a line. A log that cannot be
// written fails for every job alike; one report says it, a report per job would bury the rest.
std::atomic<bool> g_failure_reported{false};

void note_log_outcome(const Result<void, std::string>& outcome) {
    if (outcome) {
        g_failure_reported.store(false, std::memory_order_relaxed);
        return;
    }
    if (!g_failure_reported.exchange(true, std::memory_order_relaxed))
        log_line("corvanta: print.log cannot be written (" + outcome.error() +
                 "); print jobs go unrecorded until it can");
}

} // namespace

std::string print_log_job_text(const std::optional<std::string>& job_id) {
    if (!job_id)
        return "-";
    std::string text;
    for (char c : *job_id) {
        const bool kept = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == ':' || c == '_';
        if (kept && text.size() < 128)
            text += c;
    }
    return text;
}

std::string print_log_target_text(std::string_view target) {
    std::string text;
    for (char c : target) {
        const auto code = static_cast<unsigned char>(c);
        if (code >= 33 && code <= 126 && text.size() < 64)
            text += c;
    }
    return text;
}

void append_print_log(const Paths& paths, const std::optional<std::string>& job_id,
                      std::string_view target, std::uint16_t port, std::uint64_t byte_count,
                      std::string_view outcome, std::chrono::system_clock::time_point at) {
    auto folder = paths.app_log_dir();
    if (!folder) {
        note_log_outcome(failure("no log folder: " + folder.error()));
        return;
    }

    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(at.time_since_epoch()).count();
    const std::string line =
        std::to_string(now < 0 ? 0 : now) + " job=" + print_log_job_text(job_id) +
        " target=" + print_log_target_text(target) + ":" + std::to_string(port) +
        " bytes=" + std::to_string(byte_count) + " result=" + std::string(outcome) + "\n";
    // The log is a record for staff, never a reason for a print to fail.
    auto appended = append_to_bounded_log(*folder / "print.log", line, kPrintLogRotateAbove);
    if (appended)
        note_log_outcome({});
    else
        note_log_outcome(failure(appended.error().message()));
}

} // namespace corvanta
