/*
 * Lists printers, sends a ticket to one as a raw document, and follows or deletes the resulting
 * job. open_printer hands its handle to a session, which closes it when destroyed;
 * send_raw_document answers with the job number that read_job and delete_job take. Answers of
 * variable size are fetched in two calls, one to learn the size and one to fill a buffer of that
 * size.
 */
#include "platform/windows/winspool_spooler.hpp"

#include "core/os_error.hpp"
#include "platform/windows/wide.hpp"

#include <windows.h>

#include <winspool.h>

namespace corvanta {

namespace {

// Call it straight after the failed call, as the next system call may replace the error it reads.
SpoolerCallFailure last_failure() {
    return {last_os_error().message()};
}

// A buffer for the spooler's variable-size answers, aligned for the structures at its start.
std::vector<std::uint64_t> buffer_of(DWORD bytes) {
    // Rounds up to whole 8-byte words: 20 bytes become 3 words, or 24 bytes.
    return std::vector<std::uint64_t>((static_cast<std::size_t>(bytes) + 7) / 8);
}

class WinspoolPrinterSession final : public PrinterSession {
  public:
    explicit WinspoolPrinterSession(HANDLE printer) : m_printer(printer) {}
    // A copy would close the same printer handle twice.
    WinspoolPrinterSession(const WinspoolPrinterSession&) = delete;
    WinspoolPrinterSession& operator=(const WinspoolPrinterSession&) = delete;
    ~WinspoolPrinterSession() override { ClosePrinter(m_printer); }

    Result<SpooledJob, SpoolFailure>
    send_raw_document(std::string_view document, std::span<const std::uint8_t> ticket) override {
        std::wstring document_name = widen(document);
        // RAW makes the spooler pass the bytes on as they are, without rendering them.
        std::wstring data_type = L"RAW";
        DOC_INFO_1W info{};
        info.pDocName = document_name.data();
        info.pOutputFile = nullptr;
        info.pDatatype = data_type.data();
        const DWORD job = StartDocPrinterW(m_printer, 1, reinterpret_cast<LPBYTE>(&info));
        if (job == 0)
            return failure(SpoolFailure{SpoolStep::StartJob, last_failure()});
        if (!StartPagePrinter(m_printer)) {
            // The cause is kept before the clean-up calls, which could overwrite it. The document
            // is already started here, so it has to be ended on this path too.
            SpoolerCallFailure cause = last_failure();
            EndPagePrinter(m_printer);
            EndDocPrinter(m_printer);
            return failure(SpoolFailure{SpoolStep::SendTicket, std::move(cause)});
        }
        DWORD written = 0;
        // WritePrinter only reads the bytes; its parameter is merely not declared const.
        const BOOL sent = WritePrinter(m_printer, const_cast<std::uint8_t*>(ticket.data()),
                                       static_cast<DWORD>(ticket.size()), &written);
        std::optional<SpoolerCallFailure> cause;
        if (!sent)
            cause = last_failure();
        // Page and document are ended whether or not the write worked, with the cause saved above
        // first.
        EndPagePrinter(m_printer);
        EndDocPrinter(m_printer);
        if (cause)
            return failure(SpoolFailure{SpoolStep::SendTicket, std::move(*cause)});
        // Job numbers are DWORDs, so widening here and narrowing in the other two methods loses
        // nothing.
        return SpooledJob{static_cast<std::int64_t>(job), written};
    }

    // Answers as much as could be read: an empty snapshot without the job, the job status alone
    // when the printer's state cannot be had, or both.
    JobSnapshot read_job(std::int64_t job_id) override {
        JobSnapshot snapshot;
        const auto id = static_cast<DWORD>(job_id);
        DWORD needed = 0;
        // Meant to fail: with no buffer it only reports the size needed.
        GetJobW(m_printer, id, 1, nullptr, 0, &needed);
        // A job that cannot be read has left the queue.
        if (needed < sizeof(JOB_INFO_1W))
            return snapshot;
        auto job = buffer_of(needed);
        DWORD got = 0;
        // The job may leave the queue between the two calls, so the second can fail as well. A
        // whole structure must have arrived before its Status is read.
        if (!GetJobW(m_printer, id, 1, reinterpret_cast<LPBYTE>(job.data()), needed, &got) ||
            got < sizeof(JOB_INFO_1W))
            return snapshot;
        snapshot.job_status = reinterpret_cast<const JOB_INFO_1W*>(job.data())->Status;

        needed = 0;
        GetPrinterW(m_printer, 2, nullptr, 0, &needed);
        if (needed < sizeof(PRINTER_INFO_2W))
            return snapshot;
        auto printer = buffer_of(needed);
        if (GetPrinterW(m_printer, 2, reinterpret_cast<LPBYTE>(printer.data()), needed, &needed)) {
            const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(printer.data());
            // The raw bits are passed on unjudged.
            snapshot.printer = PrinterState{info->Status, info->Attributes};
        }
        return snapshot;
    }

    // Reports no outcome; read_job tells whether the job is still there.
    void delete_job(std::int64_t job_id) override {
        SetJobW(m_printer, static_cast<DWORD>(job_id), 0, nullptr, JOB_CONTROL_DELETE);
    }

  private:
    HANDLE m_printer;
};

} // namespace

Result<std::vector<std::string>, SpoolerCallFailure> WinspoolSpooler::list_printer_names() {
    // Printers installed locally and the user's connections to shared ones. Level 4 asks for
    // little more than the names, which spares opening each printer.
    const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
    DWORD needed = 0;
    DWORD count = 0;
    EnumPrintersW(flags, nullptr, 4, nullptr, 0, &needed, &count);
    std::vector<std::string> names;
    // No bytes needed means there is nothing to list.
    if (needed == 0)
        return names;
    auto buffer = buffer_of(needed);
    if (!EnumPrintersW(flags, nullptr, 4, reinterpret_cast<LPBYTE>(buffer.data()),
                       static_cast<DWORD>(buffer.size() * 8), &needed, &count))
        return failure(last_failure());
    // The structures start the buffer and their name pointers lead into the same memory, so each
    // name is copied out by narrow while the buffer lives.
    const auto* printers = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
    for (DWORD i = 0; i < count; ++i) {
        if (printers[i].pPrinterName)
            names.push_back(narrow(printers[i].pPrinterName));
    }
    return names;
}

Result<std::unique_ptr<PrinterSession>, SpoolerCallFailure>
WinspoolSpooler::open_printer(const std::string& name) {
    // A writable copy, since OpenPrinterW takes a non-const name.
    std::wstring wide_name = widen(name);
    HANDLE printer = nullptr;
    if (!OpenPrinterW(wide_name.data(), &printer, nullptr))
        return failure(last_failure());
    // From here the session owns the handle and closes it.
    return std::make_unique<WinspoolPrinterSession>(printer);
}

} // namespace corvanta
