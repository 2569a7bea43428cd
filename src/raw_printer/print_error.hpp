/*
 * Turns a printing failure into one error value that carries its kind and, for some kinds, a piece
 * of text or a number. Code elsewhere calls a named factory, which passes the kind and payload to
 * the base class, and the table row of that kind supplies the stable code and the wording. A print
 * job hands the value back through Result, and its log line records only the code. The reason
 * texts split the unconfirmed kind further, as that one code covers several outcomes.
 */
#pragma once

#include "core/service_error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta {

// The rows of kRows stand in this same order, so a new kind needs its value here, its row there
// and a factory.
enum class PrintErrorKind {
    HostNotPrivate,          // 0
    PortNotAllowed,          // 1
    PayloadEmpty,            // 2
    PayloadTooLarge,         // 3
    ConnectRefused,          // 4
    ConnectTimeout,          // 5
    WriteTimeout,            // 6
    ConnectionReset,         // 7
    IoError,                 // 8
    LeaseExpired,            // 9
    PrintUnconfirmed,        // 10
    PrinterNameInvalid,      // 11
    PrinterNotFound,         // 12
    PrinterUnavailable,      // 13
    PrinterPermissionNeeded, // 14
};

// The ports a network printer may be reached on.
inline constexpr std::uint16_t kFirstPrinterPort = 9100;
// Inclusive, as 9103 itself is allowed. The port_not_allowed message spells out all four ports, so
// a change of range must change that text too.
inline constexpr std::uint16_t kLastPrinterPort = 9103;

// The fixed reasons of an unconfirmed ticket.
namespace UnconfirmedReason {
// Covers the paper query as well as the ticket: a failed write there leaves the job unconfirmed
// even after a good first status.
inline constexpr std::string_view kWriteFailed = "write failed";
inline constexpr std::string_view kWriteTimedOut = "write timed out";
// Only silence after the first query counts. A printer that answers it and then ignores the paper
// query is taken as having confirmed.
inline constexpr std::string_view kNoReply = "no reply";
// Stands for any read error other than an orderly end of the stream, which gives the next reason
// instead.
inline constexpr std::string_view kConnectionReset = "connection reset";
inline constexpr std::string_view kConnectionClosed = "connection closed";
inline constexpr std::string_view kPrinterOffline = "printer offline";
inline constexpr std::string_view kInvalidPrinterStatus = "invalid printer status";
inline constexpr std::string_view kPaperOut = "paper out";
inline constexpr std::string_view kInvalidPaperStatus = "invalid paper status";
// Every reason, for the rows below and the web application's reference.
inline constexpr std::string_view kAll[] = {
    kWriteFailed,    kWriteTimedOut,        kNoReply,  kConnectionReset,    kConnectionClosed,
    kPrinterOffline, kInvalidPrinterStatus, kPaperOut, kInvalidPaperStatus,
};
} // namespace UnconfirmedReason

// The error value of every printing command. Its variants and their order are fixed; the
// web application sees each as {code, message}. The text is a host, printer name, detail or
// reason; the number a port or payload length.
class PrintError : public ServiceError<PrintError, PrintErrorKind> {
  public:
    static constexpr std::string_view kTypeName = "PrintError";
    // A row holds the kind, its code, the text before the payload, the payload's form and the text
    // after it: port 80 reads "printer port 80 is not allowed; use 9100, 9101, 9102 or 9103".
    // Limits are written out as digits, so they do not follow the constants the checks use.
    static constexpr ErrorRow<Kind> kRows[] = {
        {Kind::HostNotPrivate, "host_not_private",
         "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, "
         "169.254.x or fe80::), got ",
         ErrorPayload::QuotedText},
        {Kind::PortNotAllowed, "port_not_allowed", "printer port ", ErrorPayload::Number,
         " is not allowed; use 9100, 9101, 9102 or 9103"},
        {Kind::PayloadEmpty, "payload_empty", "print payload is empty"},
        {Kind::PayloadTooLarge, "payload_too_large", "print payload is ", ErrorPayload::Number,
         " bytes; the limit is 65536"},
        {Kind::ConnectRefused, "connect_refused", "the printer refused the connection"},
        {Kind::ConnectTimeout, "connect_timeout",
         "no connection to the printer within the time limit"},
        {Kind::WriteTimeout, "write_timeout",
         "the printer did not accept the data within the time limit"},
        {Kind::ConnectionReset, "connection_reset", "the printer closed the connection mid-print"},
        {Kind::IoError, "io_error", "printer i/o error: ", ErrorPayload::Text},
        {Kind::LeaseExpired, "lease_expired",
         "the approval to print ran out before sending; nothing was sent"},
        {Kind::PrintUnconfirmed, "print_unconfirmed", "the printer did not confirm the ticket (",
         ErrorPayload::Text, "); check whether it printed", UnconfirmedReason::kAll},
        {Kind::PrinterNameInvalid, "printer_name_invalid",
         "that is not a printer name this computer could have"},
        {Kind::PrinterNotFound, "printer_not_found", "no printer called ", ErrorPayload::QuotedText,
         " is installed on this computer"},
        {Kind::PrinterUnavailable, "printer_unavailable",
         "the printer could not take the ticket: ", ErrorPayload::Text},
        {Kind::PrinterPermissionNeeded, "printer_permission_needed",
         "tap OK on this tablet so Corvanta can use the USB printer"},
    };

    static PrintError host_not_private(std::string host) {
        return make<Kind::HostNotPrivate>(std::move(host));
    }
    static PrintError port_not_allowed(std::uint16_t port) {
        return make<Kind::PortNotAllowed>(port);
    }
    static PrintError payload_empty() { return make<Kind::PayloadEmpty>(); }
    // `length` is the size of the refused ticket in bytes; one exactly at the limit still passes.
    static PrintError payload_too_large(std::uint64_t length) {
        return make<Kind::PayloadTooLarge>(length);
    }
    static PrintError connect_refused() { return make<Kind::ConnectRefused>(); }
    // Also the answer when no connection slot came free in time, the socket could not be opened,
    // or the connect failed with anything but a refusal.
    static PrintError connect_timeout() { return make<Kind::ConnectTimeout>(); }
    // For plain sends only; a confirmed job whose write runs out of time answers
    // print_unconfirmed.
    static PrintError write_timeout() { return make<Kind::WriteTimeout>(); }
    static PrintError connection_reset() { return make<Kind::ConnectionReset>(); }
    // `detail` is the system's error text, or the explanation for a print deadline beyond the
    // supported range.
    static PrintError io_error(std::string detail) {
        return make<Kind::IoError>(std::move(detail));
    }
    // Judged before queuing for a slot, after each wait there and once connected, always before
    // the first byte is written.
    static PrintError lease_expired() { return make<Kind::LeaseExpired>(); }
    // `reason` is one of the fixed reason texts (UnconfirmedReason).
    static PrintError print_unconfirmed(std::string_view reason) {
        return make<Kind::PrintUnconfirmed>(std::string(reason));
    }
    static PrintError printer_name_invalid() { return make<Kind::PrinterNameInvalid>(); }
    static PrintError printer_not_found(std::string name) {
        return make<Kind::PrinterNotFound>(std::move(name));
    }
    static PrintError printer_unavailable(std::string detail) {
        return make<Kind::PrinterUnavailable>(std::move(detail));
    }
    static PrintError printer_permission_needed() { return make<Kind::PrinterPermissionNeeded>(); }

  private:
    using ServiceError::ServiceError;
};

} // namespace corvanta
