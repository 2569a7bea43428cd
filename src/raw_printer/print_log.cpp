#include "raw_printer/print_log.hpp"

#include "platform/files.hpp"
#include "platform/paths.hpp"

#include <chrono>

namespace corvanta {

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
    if (!folder)
        return;

    using namespace std::chrono;
    const auto now = duration_cast<milliseconds>(at.time_since_epoch()).count();
    const std::string line =
        std::to_string(now < 0 ? 0 : now) + " job=" + print_log_job_text(job_id) +
        " target=" + print_log_target_text(target) + ":" + std::to_string(port) +
        " bytes=" + std::to_string(byte_count) + " result=" + std::string(outcome) + "\n";
    // The log is a record for staff, never a reason for a print to fail.
    (void)append_to_bounded_log(*folder / "print.log", line, kPrintLogRotateAbove);
}

} // namespace corvanta
