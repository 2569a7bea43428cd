#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// The status bits of a queued job and its printer, in the values of the Windows spooler API.
// Every spooler backend reports in these, so the rules that judge a job are written once.
namespace job_bits {
inline constexpr std::uint32_t kPaused = 0x1;
inline constexpr std::uint32_t kError = 0x2;
inline constexpr std::uint32_t kOffline = 0x20;
inline constexpr std::uint32_t kPaperOut = 0x40;
inline constexpr std::uint32_t kPrinted = 0x80;
inline constexpr std::uint32_t kDeleted = 0x100;
inline constexpr std::uint32_t kBlocked = 0x200;
inline constexpr std::uint32_t kUserIntervention = 0x400;
inline constexpr std::uint32_t kComplete = 0x1000;
} // namespace job_bits

namespace printer_bits {
inline constexpr std::uint32_t kPaused = 0x1;
inline constexpr std::uint32_t kError = 0x2;
inline constexpr std::uint32_t kPaperJam = 0x8;
inline constexpr std::uint32_t kPaperOut = 0x10;
inline constexpr std::uint32_t kPaperProblem = 0x40;
inline constexpr std::uint32_t kOffline = 0x80;
inline constexpr std::uint32_t kNotAvailable = 0x1000;
inline constexpr std::uint32_t kUserIntervention = 0x100000;
inline constexpr std::uint32_t kDoorOpen = 0x400000;
// An attribute, not a status bit.
inline constexpr std::uint32_t kWorkOfflineAttribute = 0x400;
} // namespace printer_bits

struct PrinterState {
    std::uint32_t status = 0;
    std::uint32_t attributes = 0;
};

// One look at a queued job. No job means it has left the queue; no printer means the printer
// could not be read this time.
struct JobSnapshot {
    std::optional<std::uint32_t> job_status;
    std::optional<PrinterState> printer;
};

// A spooler call that failed: the operating system's text for it in the standard form
// ("message (os error N)"). The caller names the action.
struct SpoolerCallFailure {
    std::string os_text;
};

// A document the spooler took: its job and how many ticket bytes it accepted.
struct SpooledJob {
    std::int64_t job_id = 0;
    std::uint64_t bytes_accepted = 0;
};

// Where the ticket failed on its way into the queue.
enum class SpoolStep { StartJob, SendTicket };

struct SpoolFailure {
    SpoolStep step;
    SpoolerCallFailure failure;
};

// One printer, open from open_printer until destroyed.
class PrinterSession {
  public:
    virtual ~PrinterSession() = default;
    // Starts a raw job called `document` and hands it the whole ticket in one write.
    virtual Result<SpooledJob, SpoolFailure>
    send_raw_document(std::string_view document, std::span<const std::uint8_t> ticket) = 0;
    virtual JobSnapshot read_job(std::int64_t job_id) = 0;
    // Removes the job from the queue; failure is not reported (the verdict already stands).
    virtual void delete_job(std::int64_t job_id) = 0;
};

// The system's print spooler. Every call blocks, some for seconds; callers run them on threads
// of their own (the runtime's work threads), never on the pool that files and credentials share.
class Spooler {
  public:
    virtual ~Spooler() = default;
    // How the system's spooler is called in messages to the shop ("CUPS", "Windows").
    [[nodiscard]] virtual std::string_view system_name() const = 0;
    // The queue names as they must be passed back, in the spooler's order.
    virtual Result<std::vector<std::string>, SpoolerCallFailure> list_printer_names() = 0;
    virtual Result<std::unique_ptr<PrinterSession>, SpoolerCallFailure>
    open_printer(const std::string& name) = 0;
};

} // namespace corvanta
