/*
 * Decides whether a queued print job came out. watch_job polls the session and passes each
 * snapshot to judge_poll, which answers printed, a verdict text or keep watching; when time runs
 * out, final_verdict words the result from the last snapshot. The caller deletes the job on a
 * verdict, so a verdict given too early would cost a ticket that might still print.
 */
#include "system_printer/job_watch.hpp"

namespace corvanta {

namespace {

constexpr std::uint32_t kPrinterPaperProblem =
    printer_bits::kPaperJam | printer_bits::kPaperOut | printer_bits::kPaperProblem;
constexpr std::uint32_t kPrinterOffline = printer_bits::kError | printer_bits::kOffline |
                                          printer_bits::kNotAvailable |
                                          printer_bits::kUserIntervention | printer_bits::kDoorOpen;
// Either bit alone counts as done, because the mask is tested for any overlap.
constexpr std::uint32_t kJobDone = job_bits::kPrinted | job_bits::kComplete;
constexpr std::uint32_t kJobBlocked =
    job_bits::kError | job_bits::kBlocked | job_bits::kUserIntervention;
constexpr std::uint32_t kJobBlockedOrOffline = kJobBlocked | job_bits::kOffline;

constexpr std::string_view kOffline = "printer offline (cover open or error)";
constexpr std::string_view kPaperOut = "paper out";

std::string paused_in(std::string_view system) {
    return "printing is paused in " + std::string(system);
}

std::string stuck_in(std::string_view system) {
    return "the ticket did not leave the " + std::string(system) + " print queue";
}

// Two separate fields can say offline: the status bits and the work-offline attribute.
bool printer_offline(const PrinterState& printer) {
    return (printer.status & kPrinterOffline) != 0 ||
           (printer.attributes & printer_bits::kWorkOfflineAttribute) != 0;
}

PollDecision verdict(std::string text) {
    return {PollDecision::Kind::Verdict, std::move(text)};
}

} // namespace

// The order of the tests is the rule: a finished job wins over everything, then the job's own
// deleted and paper-out bits, then the printer's state, and last the job's remaining bits.
PollDecision judge_poll(const JobSnapshot& snapshot, std::int64_t seconds,
                        std::string_view system) {
    // A job the spooler no longer lists has left the queue, which counts as printed.
    if (!snapshot.job_status)
        return {PollDecision::Kind::Printed, {}};
    const std::uint32_t job = *snapshot.job_status;
    if (job & kJobDone)
        return {PollDecision::Kind::Printed, {}};
    if (job & job_bits::kDeleted)
        return verdict(stuck_in(system));
    if (job & job_bits::kPaperOut)
        return verdict(std::string(kPaperOut));

    // If the job is offline too, a printer problem is reported at once instead of after the
    // two-second wait.
    const bool job_offline = (job & job_bits::kOffline) != 0;
    if (snapshot.printer) {
        const PrinterState& printer = *snapshot.printer;
        std::optional<std::string> candidate;
        // Paper comes first, so a printer that reports both paper out and an error gives "paper
        // out", the more useful text.
        if (printer.status & kPrinterPaperProblem) {
            candidate = std::string(kPaperOut);
            if (job_offline)
                return verdict(std::string(kPaperOut));
        } else if (printer_offline(printer)) {
            candidate = std::string(kOffline);
            if (job_offline)
                return verdict(std::string(kOffline));
        } else if (printer.status & printer_bits::kPaused) {
            // With the job offline as well, the verdict is offline rather than paused.
            candidate = paused_in(system);
            if (job_offline)
                return verdict(std::string(kOffline));
        }
        if (candidate) {
            // The job's block confirms the trouble, and the printer's state names the cause better
            // than the job's bits can.
            if (job & kJobBlocked)
                return verdict(std::move(*candidate));
            if (job & job_bits::kPaused)
                return verdict(paused_in(system));
            // A printer problem the job does not confirm may pass. Seconds are whole, so at 1.9 s
            // the value is 1 and the watch goes on; at 2.0 s the verdict falls.
            if (seconds >= 2)
                return verdict(std::move(*candidate));
            return {};
        }
    }
    // Here the printer reported no problem or no state at all, so the job's bits decide alone.
    if (job & kJobBlockedOrOffline)
        return verdict(std::string(kOffline));
    if (job & job_bits::kPaused)
        return verdict(paused_in(system));
    return {};
}

// Uses the same order as judge_poll: paper, offline, paused. With none of them, the text says only
// that the ticket is stuck.
std::string final_verdict(const JobSnapshot& snapshot, std::string_view system) {
    if (snapshot.printer) {
        if (snapshot.printer->status & kPrinterPaperProblem)
            return std::string(kPaperOut);
        if (printer_offline(*snapshot.printer))
            return std::string(kOffline);
        if (snapshot.printer->status & printer_bits::kPaused)
            return paused_in(system);
    }
    return stuck_in(system);
}

std::optional<std::string> watch_job(PrinterSession& session, std::int64_t job_id, Clock& clock,
                                     std::string_view system) {
    // The watch's time is the job's time in the queue: whatever the clock read before (opening
    // the printer, handing over the ticket) is not the printer's delay and must not eat into
    // its tolerance.
    const auto started = clock.now();
    const auto watched_seconds = [&] {
        return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - started).count();
    };
    for (;;) {
        const JobSnapshot snapshot = session.read_job(job_id);
        PollDecision decision = judge_poll(snapshot, watched_seconds(), system);
        if (decision.kind == PollDecision::Kind::Printed)
            return std::nullopt;
        if (decision.kind == PollDecision::Kind::Verdict)
            return std::move(decision.verdict);
        // Checked after judging, so the last snapshot still gets its chance to count as printed.
        // At 7.9 s the value is 7 and one more pause follows.
        if (watched_seconds() >= kWatchGiveUpSeconds)
            return final_verdict(snapshot, system);
        clock.pause(kWatchPollInterval);
    }
}

} // namespace corvanta
