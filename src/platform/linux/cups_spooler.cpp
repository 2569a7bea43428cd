#include "platform/linux/cups_spooler.hpp"

#include "core/os_error.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cups/cups.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace corvanta {

namespace {

struct HttpClose {
    void operator()(http_t* http) const { httpClose(http); }
};
struct IppDelete {
    void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using HttpPtr = std::unique_ptr<http_t, HttpClose>;
using IppPtr = std::unique_ptr<ipp_t, IppDelete>;

constexpr int kConnectTimeoutMs = 5000;

// CUPS reports a refused request as an IPP status, its counterpart of the system's last error;
// the message keeps the standard "text (os error N)" form the shop's logs already read.
SpoolerCallFailure last_cups_failure() {
    return {std::string(cupsLastErrorString()) + " (os error " +
            std::to_string(static_cast<int>(cupsLastError())) + ")"};
}

// Why the scheduler could not be reached. The CUPS library reports every failed connection as
// "host is down", whatever happened, so one more attempt of our own learns the system's error
// (a missing socket file, a refused port).
SpoolerCallFailure unreachable_server(const char* server, int port) {
    const std::string service = std::to_string(port);
    http_addrlist_t* addresses = httpAddrGetList(server, AF_UNSPEC, service.c_str());
    if (!addresses)
        return {OsError{EHOSTUNREACH}.message()};
    int error = EHOSTDOWN;
    const int fd = ::socket(httpAddrFamily(&addresses->addr), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0) {
        const timeval limit{2, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        if (::connect(fd, &addresses->addr.addr,
                      static_cast<socklen_t>(httpAddrLength(&addresses->addr))) != 0)
            error = errno;
        ::close(fd);
    }
    httpAddrFreeList(addresses);
    return {OsError{error}.message()};
}

Result<HttpPtr, SpoolerCallFailure> connect_to_server() {
    const char* server = cupsServer();
    const int port = ippPort();
    HttpPtr http(httpConnect2(server, port, nullptr, AF_UNSPEC, cupsEncryption(), 1,
                              kConnectTimeoutMs, nullptr));
    if (!http)
        return failure(unreachable_server(server, port));
    return http;
}

std::string printer_uri(const std::string& name) {
    std::array<char, HTTP_MAX_URI> uri{};
    httpAssembleURIf(HTTP_URI_CODING_ALL, uri.data(), static_cast<int>(uri.size()), "ipp", nullptr,
                     "localhost", ippPort(), "/printers/%s", name.c_str());
    return uri.data();
}

bool succeeded(ipp_t* response) {
    return response && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
}

// A state reason without its severity suffix ("media-empty-error" is "media-empty").
std::string_view reason_keyword(std::string_view reason) {
    for (std::string_view suffix : {"-error", "-warning", "-report"}) {
        if (reason.size() > suffix.size() && reason.ends_with(suffix))
            return reason.substr(0, reason.size() - suffix.size());
    }
    return reason;
}

std::vector<std::string> keywords(ipp_t* response, const char* attribute) {
    std::vector<std::string> values;
    ipp_attribute_t* found = ippFindAttribute(response, attribute, IPP_TAG_KEYWORD);
    for (int i = 0; found && i < ippGetCount(found); ++i) {
        if (const char* text = ippGetString(found, i, nullptr))
            values.emplace_back(text);
    }
    return values;
}

int enum_value(ipp_t* response, const char* attribute) {
    return ippGetInteger(ippFindAttribute(response, attribute, IPP_TAG_ENUM), 0);
}

IppPtr request_for(ipp_op_t operation, const std::string& uri,
                   std::initializer_list<const char*> attributes) {
    ipp_t* request = ippNewRequest(operation);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.c_str());
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                  static_cast<int>(attributes.size()), nullptr, attributes.begin());
    return IppPtr(request);
}

class CupsPrinterSession final : public PrinterSession {
  public:
    CupsPrinterSession(HttpPtr http, std::string name)
        : m_http(std::move(http)), m_name(std::move(name)), m_uri(printer_uri(m_name)) {}

    Result<SpooledJob, SpoolFailure>
    send_raw_document(std::string_view document, std::span<const std::uint8_t> ticket) override {
        const std::string title(document);
        const int job_id = cupsCreateJob(m_http.get(), m_name.c_str(), title.c_str(), 0, nullptr);
        if (job_id <= 0)
            return failure(SpoolFailure{SpoolStep::StartJob, last_cups_failure()});
        const bool sent =
            cupsStartDocument(m_http.get(), m_name.c_str(), job_id, title.c_str(), CUPS_FORMAT_RAW,
                              1) == HTTP_STATUS_CONTINUE &&
            cupsWriteRequestData(m_http.get(), reinterpret_cast<const char*>(ticket.data()),
                                 ticket.size()) == HTTP_STATUS_CONTINUE &&
            cupsFinishDocument(m_http.get(), m_name.c_str()) <= IPP_STATUS_OK_CONFLICTING;
        if (!sent) {
            SpoolerCallFailure failed = last_cups_failure();
            // A job without its document would sit in the queue until the scheduler gives up
            // on it; nothing of it can print, so it goes now.
            delete_job(job_id);
            return failure(SpoolFailure{SpoolStep::SendTicket, std::move(failed)});
        }
        return SpooledJob{job_id, ticket.size()};
    }

    JobSnapshot read_job(std::int64_t job_id) override {
        JobSnapshot snapshot;
        IppPtr request =
            request_for(IPP_OP_GET_JOB_ATTRIBUTES, m_uri, {"job-state", "job-state-reasons"});
        ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id",
                      static_cast<int>(job_id));
        IppPtr job(cupsDoRequest(m_http.get(), request.release(), "/"));
        if (!succeeded(job.get())) {
            // Only the scheduler's word that the job is unknown means it left the queue; a
            // lost connection says nothing about the ticket, so the job counts as still queued.
            if (job && ippGetStatusCode(job.get()) == IPP_STATUS_ERROR_NOT_FOUND)
                return snapshot;
            snapshot.job_status = 0;
            return snapshot;
        }
        snapshot.job_status = cups_job_status_bits(enum_value(job.get(), "job-state"),
                                                   keywords(job.get(), "job-state-reasons"));

        IppPtr printer_request = request_for(IPP_OP_GET_PRINTER_ATTRIBUTES, m_uri,
                                             {"printer-state", "printer-state-reasons"});
        IppPtr printer(cupsDoRequest(m_http.get(), printer_request.release(), "/"));
        if (succeeded(printer.get()))
            snapshot.printer = cups_printer_state(enum_value(printer.get(), "printer-state"),
                                                  keywords(printer.get(), "printer-state-reasons"));
        return snapshot;
    }

    void delete_job(std::int64_t job_id) override {
        cupsCancelJob2(m_http.get(), m_name.c_str(), static_cast<int>(job_id), 0);
    }

  private:
    HttpPtr m_http;
    std::string m_name;
    std::string m_uri;
};

} // namespace

// The job's IPP state in the spooler bits the watch judges:
//   completed                          -> printed and complete
//   canceled, aborted                  -> deleted (it left the queue without printing)
//   held for resources-are-not-ready   -> offline (the device could not be reached)
//   held for any other reason          -> paused
//   processing-stopped                 -> blocked (the queue stopped under it)
//   pending, processing                -> no bits
std::uint32_t cups_job_status_bits(int job_state, const std::vector<std::string>& reasons) {
    switch (job_state) {
    case IPP_JSTATE_COMPLETED:
        return job_bits::kPrinted | job_bits::kComplete;
    case IPP_JSTATE_CANCELED:
    case IPP_JSTATE_ABORTED:
        return job_bits::kDeleted;
    case IPP_JSTATE_HELD:
        return std::find(reasons.begin(), reasons.end(), "resources-are-not-ready") != reasons.end()
                   ? job_bits::kOffline
                   : job_bits::kPaused;
    case IPP_JSTATE_STOPPED:
        return job_bits::kBlocked;
    default:
        return 0;
    }
}

// The printer's IPP state and reasons (without their -error, -warning or -report suffix) in
// the spooler bits:
//   state stopped, reason paused       -> paused (a disabled queue)
//   media-empty, media-needed          -> paper out
//   media-jam                          -> paper jam
//   offline, timed-out                 -> offline
//   door-open, cover-open              -> door open
//   shutdown                           -> not available
PrinterState cups_printer_state(int printer_state, const std::vector<std::string>& reasons) {
    PrinterState state;
    if (printer_state == IPP_PSTATE_STOPPED)
        state.status |= printer_bits::kPaused;
    for (const std::string& reason : reasons) {
        const std::string_view keyword = reason_keyword(reason);
        if (keyword == "paused")
            state.status |= printer_bits::kPaused;
        else if (keyword == "media-empty" || keyword == "media-needed")
            state.status |= printer_bits::kPaperOut;
        else if (keyword == "media-jam")
            state.status |= printer_bits::kPaperJam;
        else if (keyword == "offline" || keyword == "timed-out")
            state.status |= printer_bits::kOffline;
        else if (keyword == "door-open" || keyword == "cover-open")
            state.status |= printer_bits::kDoorOpen;
        else if (keyword == "shutdown")
            state.status |= printer_bits::kNotAvailable;
    }
    return state;
}

Result<std::vector<std::string>, SpoolerCallFailure> CupsSpooler::list_printer_names() {
    TRY_ASSIGN(const HttpPtr http, connect_to_server());
    ipp_t* request = ippNewRequest(IPP_OP_CUPS_GET_PRINTERS);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 cupsUser());
    const char* wanted = "printer-name";
    ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 1, nullptr,
                  &wanted);
    IppPtr response(cupsDoRequest(http.get(), request, "/"));
    std::vector<std::string> names;
    if (!succeeded(response.get())) {
        // A scheduler with no queues answers "not found" to this request.
        if (response && ippGetStatusCode(response.get()) == IPP_STATUS_ERROR_NOT_FOUND)
            return names;
        return failure(last_cups_failure());
    }
    for (ipp_attribute_t* name = ippFindAttribute(response.get(), "printer-name", IPP_TAG_NAME);
         name; name = ippFindNextAttribute(response.get(), "printer-name", IPP_TAG_NAME)) {
        if (const char* text = ippGetString(name, 0, nullptr))
            names.emplace_back(text);
    }
    return names;
}

Result<std::unique_ptr<PrinterSession>, SpoolerCallFailure>
CupsSpooler::open_printer(const std::string& name) {
    TRY_ASSIGN(HttpPtr http, connect_to_server());
    return std::make_unique<CupsPrinterSession>(std::move(http), name);
}

} // namespace corvanta
