#pragma once

#include "core/clock.hpp"
#include "platform/spooler.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// What one poll of a queued job decides.
struct PollDecision {
    enum class Kind { Printed, Verdict, KeepWatching };
    Kind kind = Kind::KeepWatching;
    std::string verdict; // for Verdict

    bool operator==(const PollDecision&) const = default;
};

// The rules for one poll, `seconds` being the whole seconds since the watch began. `system` is
// the spooler's name as the verdicts mention it.
[[nodiscard]] PollDecision judge_poll(const JobSnapshot& snapshot, std::int64_t seconds,
                                      std::string_view system);

// The verdict when the watch runs out of time, from the last poll's printer data.
[[nodiscard]] std::string final_verdict(const JobSnapshot& snapshot, std::string_view system);

inline constexpr std::chrono::milliseconds kWatchPollInterval{200};
inline constexpr std::int64_t kWatchGiveUpSeconds = 8;

// Polls the job, at once and then every 200 ms, until it has printed, earned a verdict or 8
// seconds have gone by since the first poll (the watch's seconds count from there, however long
// the clock had been running). Blocks between polls: for a thread of its own. Answers no
// verdict when the ticket printed (or left the queue).
[[nodiscard]] std::optional<std::string> watch_job(PrinterSession& session, std::int64_t job_id,
                                                   Clock& clock, std::string_view system);

} // namespace corvanta
