#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta {

// The host's diagnostics, one line each, written as given (no prefix is added; the callers'
// own "corvanta: " and "update " begin them). Every line goes to the standard error stream. A
// Windows program started from the Start menu or a sign-in link has no such stream, so there
// each line also goes to host.log in the application's log folder (keep_host_log_in), with a
// time stamp. Safe on any thread; lines of two threads never mix within a line. Never fails
// and never throws: a diagnostic must not be what stops the host.
void log_line(std::string_view line) noexcept;

// One entry of host.log: the UTC time stamp to the millisecond ("2026-03-01T09:15:02.042Z"),
// a space, the line with any line break or other control character replaced by a space, and a
// line feed. Each diagnostic thus stays one line of the file, whatever text it carries.
[[nodiscard]] std::string log_file_entry(std::chrono::system_clock::time_point at,
                                         std::string_view line);

// host.log is bounded as print.log is: past 1 MiB it moves to host.log.1.
inline constexpr std::uint64_t kHostLogRotateAbove = 1048576;

} // namespace corvanta
