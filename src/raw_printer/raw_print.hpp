#pragma once

#include "core/clock.hpp"
#include "core/result.hpp"
#include "raw_printer/connection_slots.hpp"
#include "raw_printer/print_error.hpp"
#include "raw_printer/status_reply.hpp"

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvanta {

class Paths;

// The time limits of every job; constants, not settings. They run on the event loop's own timers
// against a real connection, whatever clock the job is given.
struct RawPrintTimeouts {
    std::chrono::steady_clock::duration connect = std::chrono::seconds(5);
    std::chrono::steady_clock::duration write = std::chrono::seconds(5);
    std::chrono::steady_clock::duration first_reply = std::chrono::seconds(3);
    std::chrono::steady_clock::duration second_reply = std::chrono::seconds(1);
};

inline constexpr std::size_t kMaxTicketBytes = 65536;
// The latest deadline the operating system can represent as a wall-clock time (year 30828).
inline constexpr std::uint64_t kLatestDeadlineMs = 910692730085477ull;

// One print job as the web application asks for it.
struct RawPrintJob {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> job_id;
    std::optional<std::uint64_t> deadline_ms; // print_raw_v2 only: the approval's end
    bool confirm = false;
};

struct RawPrintOptions {
    RawPrintTimeouts timeouts;
    // The wall time the lease checks read, at its full precision, and the print.log stamp.
    std::shared_ptr<Clock> clock = real_clock();
    // Where the job waits its turn to connect; the host's own bound unless a test gives one.
    ConnectionSlots* connections = &ConnectionSlots::printing();

    // Wall-clock milliseconds since 1970 (the unit of approval deadlines).
    static std::int64_t system_now_ms();
};

// Whether `now` has passed the approval deadline `deadline_ms` (milliseconds since 1970), or
// reached it when `reached_counts`, compared at the clock's full precision: a ticket a fraction
// of a millisecond late is late.
[[nodiscard]] bool deadline_passed(std::chrono::system_clock::time_point now,
                                   std::uint64_t deadline_ms, bool reached_counts);

// A deadline the operating system can represent as a wall-clock time; an i/o error otherwise.
[[nodiscard]] Result<void, PrintError> check_deadline_in_range(std::uint64_t deadline_ms);

// Runs one job: payload and target checks, the lease check before and after connecting, the
// plain or confirmed send, and closes the connection on every path. Answers the number of
// ticket bytes written. Writes no log line (see print_and_log). A job that finds every
// connection slot taken waits for one within its connect limit, counted from its start, and
// within its lease: no slot in time is "connect_timeout", or "lease_expired" when the lease ran
// out first (and then nothing was sent).
[[nodiscard]] asio::awaitable<Result<std::uint64_t, PrintError>>
run_print_job(RawPrintJob job, RawPrintOptions options = {});

// run_print_job followed by the job's print.log line, whatever the outcome.
[[nodiscard]] asio::awaitable<Result<std::uint64_t, PrintError>>
print_and_log(const Paths& paths, RawPrintJob job, RawPrintOptions options = {});

// Whether the printer answers the printer status query with a well-formed byte. Errors only
// for a refused target or no connection; nothing is logged. Its connection takes a slot of
// `connections` as a print job's does.
[[nodiscard]] asio::awaitable<Result<bool, PrintError>>
probe_printer_status(std::string host, std::uint16_t port, RawPrintTimeouts timeouts = {},
                     ConnectionSlots& connections = ConnectionSlots::printing());

} // namespace corvanta
