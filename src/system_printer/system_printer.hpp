#pragma once

#include "core/clock.hpp"
#include "core/result.hpp"
#include "core/work_threads.hpp"
#include "platform/spooler.hpp"
#include "raw_printer/print_error.hpp"
#include "system_printer/job_watch.hpp"
#include "system_printer/printer_name.hpp"

#include <asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

class Paths;

inline constexpr std::string_view kSpoolerDocumentName = "Corvanta POS";

// Blocking: the spooler's queue names; a failure is "printer_unavailable".
[[nodiscard]] Result<std::vector<std::string>, PrintError> list_printer_names(Spooler& spooler);

// Blocking: opens the printer, sends the ticket as one raw job, watches the job and closes the
// printer on every path. A job that ends with a verdict is deleted from the queue. From when the
// spooler has taken the ticket until the job is left to it or taken out again, a hold is kept
// from `holder` (when given): a host closing meanwhile waits for that rather than leave a stuck
// ticket in the queue to print later.
[[nodiscard]] Result<std::uint64_t, PrintError>
spool_raw_job(Spooler& spooler, const std::string& printer_name,
              std::span<const std::uint8_t> ticket, Clock& clock,
              const WorkThreads::Holder* holder = nullptr);

// What the system-printer commands need from the host.
struct SystemPrinting {
    std::shared_ptr<Spooler> spooler;
    // Each piece of spooler work runs on a thread of its own from here, so a watch that waits
    // on a stuck queue holds up no other command and no other print.
    WorkThreads* work_threads = nullptr;
    // Each piece of spooler work is awaited at most this long from when it starts; the work
    // itself then runs on.
    std::chrono::steady_clock::duration work_limit = std::chrono::seconds(15);
    // The lease check's wall time, the job watch's polls and the print.log stamp.
    std::shared_ptr<Clock> clock;

    static SystemPrinting real(std::shared_ptr<Spooler> spooler, WorkThreads& threads,
                               std::shared_ptr<Clock> clock = real_clock());
};

struct SystemPrintJob {
    std::string printer_name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> job_id;
    std::uint64_t deadline_ms = 0;
};

[[nodiscard]] asio::awaitable<Result<std::vector<std::string>, PrintError>>
list_system_printers(SystemPrinting printing);

// The whole command, its print.log line included, whatever the outcome.
[[nodiscard]] asio::awaitable<Result<std::uint64_t, PrintError>>
print_system(SystemPrinting printing, const Paths& paths, SystemPrintJob job);

} // namespace corvanta
