#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

class Paths;

// The job text of a log line: only ASCII letters, digits, "-", ":" and "_", at most 128 of
// them; "-" when there is no job identifier.
[[nodiscard]] std::string print_log_job_text(const std::optional<std::string>& job_id);
// The target text of a log line: only printable ASCII other than space, at most 64.
[[nodiscard]] std::string print_log_target_text(std::string_view target);

// Appends one line for a print job to print.log in the application's log folder, moving a log
// larger than 1 MiB to print.log.1 first. Never fails visibly: the log must not change what the
// job answers. Each line is one append, so concurrent jobs never interleave within a line. The
// line is stamped with `at`, in milliseconds since 1970.
void append_print_log(const Paths& paths, const std::optional<std::string>& job_id,
                      std::string_view target, std::uint16_t port, std::uint64_t byte_count,
                      std::string_view outcome,
                      std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

inline constexpr std::uint64_t kPrintLogRotateAbove = 1048576;

} // namespace corvanta
