#include "system_printer/system_printer.hpp"

#include "core/blocking.hpp"
#include "core/text.hpp"
#include "core/within.hpp"
#include "raw_printer/print_log.hpp"
#include "raw_printer/raw_print.hpp"

#include <exception>
#include <functional>
#include <mutex>

namespace corvanta {

namespace {

PrintError could_not(std::string_view system, std::string_view action,
                     const SpoolerCallFailure& failure) {
    return PrintError::printer_unavailable(std::string(system) + " could not " +
                                           std::string(action) + " (" + failure.os_text + ")");
}

// Runs blocking spooler work on a thread of its own and waits for it at most the work limit,
// counted from when it starts. Past the limit the answer is "write_timeout" and the work runs
// on to its end, its answer discarded; work that ends abnormally (or gets no thread) answers
// "io_error".
template <typename T>
asio::awaitable<Result<T, PrintError>>
run_spooler_work(const SystemPrinting& printing, std::function<Result<T, PrintError>()> work) {
    auto outcome = co_await run_blocking<Result<T, PrintError>>(
        *printing.work_threads, std::move(work), printing.work_limit);
    if (!outcome) {
        if (outcome.error().timed_out)
            co_return failure(PrintError::write_timeout());
        co_return failure(PrintError::io_error("the spooler work failed: " + outcome.error().what));
    }
    co_return std::move(*outcome);
}

// The command's steps, without its log line.
asio::awaitable<Result<std::uint64_t, PrintError>> run_system_print(const SystemPrinting& printing,
                                                                    const SystemPrintJob& job) {
    if (job.bytes.empty())
        co_return failure(PrintError::payload_empty());
    if (job.bytes.size() > kMaxTicketBytes)
        co_return failure(PrintError::payload_too_large(job.bytes.size()));
    if (auto in_range = check_deadline_in_range(job.deadline_ms); !in_range)
        co_return failure(in_range.error());
    // The only lease check: the equal instant has already run out, and once the spooler has
    // been asked the job goes on even if the deadline passes meanwhile.
    if (deadline_passed(printing.clock->wall_now(), job.deadline_ms, true))
        co_return failure(PrintError::lease_expired());
    if (auto valid = validate_printer_name(job.printer_name); !valid)
        co_return failure(valid.error());

    // Every print looks the printer up afresh, and the name must match exactly: the spooler
    // itself may compare names without case, which would print on a queue nobody named.
    std::function<Result<std::vector<std::string>, PrintError>()> listing =
        [spooler = printing.spooler] { return list_printer_names(*spooler); };
    auto names = co_await run_spooler_work(printing, std::move(listing));
    if (!names)
        co_return failure(names.error());
    if (std::find(names->begin(), names->end(), job.printer_name) == names->end())
        co_return failure(PrintError::printer_not_found(job.printer_name));

    std::function<Result<std::uint64_t, PrintError>()> spooling =
        [spooler = printing.spooler, name = job.printer_name, bytes = job.bytes,
         clock = printing.clock, holder = printing.work_threads->holder()] {
            return spool_raw_job(*spooler, name, bytes, *clock, &holder);
        };
    auto spooled = co_await run_spooler_work(printing, std::move(spooling));
    co_return spooled;
}

} // namespace

Result<std::vector<std::string>, PrintError> list_printer_names(Spooler& spooler) {
    auto names = spooler.list_printer_names();
    if (!names)
        return failure(could_not(spooler.system_name(), "list its printers", names.error()));
    std::erase_if(*names, [](const std::string& name) { return name.empty(); });
    return std::move(*names);
}

Result<std::uint64_t, PrintError> spool_raw_job(Spooler& spooler, const std::string& printer_name,
                                                std::span<const std::uint8_t> ticket, Clock& clock,
                                                const WorkThreads::Holder* holder) {
    const std::string_view system = spooler.system_name();
    auto session = spooler.open_printer(printer_name);
    if (!session)
        return failure(could_not(system, "open the printer", session.error()));
    PrinterSession& printer = **session;

    auto spooled = printer.send_raw_document(kSpoolerDocumentName, ticket);
    if (!spooled) {
        const SpoolFailure& failed = spooled.error();
        return failure(could_not(
            system, failed.step == SpoolStep::StartJob ? "start the print job" : "send the ticket",
            failed.failure));
    }
    // The ticket is in the queue now: should the host close, it waits for the watch (and the
    // ticket's removal) rather than leave a ticket behind that may print once nobody expects it.
    std::optional<WorkThreads::Hold> in_queue;
    if (holder)
        in_queue.emplace(holder->hold());
    if (spooled->bytes_accepted < ticket.size()) {
        printer.delete_job(spooled->job_id);
        return failure(PrintError::printer_unavailable(
            std::string(system) + " took " + std::to_string(spooled->bytes_accepted) + " of " +
            std::to_string(ticket.size()) + " bytes"));
    }
    if (auto verdict = watch_job(printer, spooled->job_id, clock, system)) {
        printer.delete_job(spooled->job_id);
        return failure(PrintError::printer_unavailable(std::move(*verdict)));
    }
    return ticket.size();
}

SystemPrinting SystemPrinting::real(std::shared_ptr<Spooler> spooler, WorkThreads& threads,
                                    std::shared_ptr<Clock> clock) {
    SystemPrinting printing;
    printing.spooler = std::move(spooler);
    printing.work_threads = &threads;
    printing.clock = std::move(clock);
    return printing;
}

asio::awaitable<Result<std::vector<std::string>, PrintError>>
list_system_printers(SystemPrinting printing) {
    std::function<Result<std::vector<std::string>, PrintError>()> listing =
        [spooler = printing.spooler] { return list_printer_names(*spooler); };
    auto names = co_await run_spooler_work(printing, std::move(listing));
    co_return names;
}

asio::awaitable<Result<std::uint64_t, PrintError>>
print_system(SystemPrinting printing, const Paths& paths, SystemPrintJob job) {
    auto result = co_await run_system_print(printing, job);
    const std::string_view outcome = result ? std::string_view("ok") : result.error().code();
    append_print_log(paths, job.job_id, job.printer_name, 0, job.bytes.size(), outcome,
                     printing.clock->wall_now());
    co_return result;
}

} // namespace corvanta
