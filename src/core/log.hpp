#pragma once

#include <chrono>
#include <cstddef>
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

// A text that came from outside the host (an update server, a package, a caller's argument) as a
// diagnostic may carry it: every control character (C0, DEL, C1), every byte that is not part of
// well-formed UTF-8 and the characters that break or reorder a line on a terminal (line and
// paragraph separators, bidirectional overrides) are written as \xNN or \u{XXXX}; the rest,
// backslashes included, stays as it was, so a text already made printable comes back unchanged.
// Past `limit` bytes the text is cut on a character boundary and ends with "... (N more bytes)".
// Whatever it is given, the answer is one line of printable text, and a line forged inside it
// (a line break, a cursor movement, an erase) stays visible as text.
[[nodiscard]] std::string printable(std::string_view text, std::size_t limit = 512);

// host.log is bounded as print.log is: past 1 MiB it moves to host.log.1.
inline constexpr std::uint64_t kHostLogRotateAbove = 1048576;

} // namespace corvanta
