#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta {

// The error value of every printing command. Its variants and their order are fixed; the
// web application sees each as {code, message}.
class PrintError {
  public:
    enum class Kind {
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

    static PrintError host_not_private(std::string host) {
        return {Kind::HostNotPrivate, std::move(host), 0};
    }
    static PrintError port_not_allowed(std::uint16_t port) {
        return {Kind::PortNotAllowed, {}, port};
    }
    static PrintError payload_empty() { return {Kind::PayloadEmpty, {}, 0}; }
    static PrintError payload_too_large(std::uint64_t length) {
        return {Kind::PayloadTooLarge, {}, length};
    }
    static PrintError connect_refused() { return {Kind::ConnectRefused, {}, 0}; }
    static PrintError connect_timeout() { return {Kind::ConnectTimeout, {}, 0}; }
    static PrintError write_timeout() { return {Kind::WriteTimeout, {}, 0}; }
    static PrintError connection_reset() { return {Kind::ConnectionReset, {}, 0}; }
    static PrintError io_error(std::string detail) { return {Kind::IoError, std::move(detail), 0}; }
    static PrintError lease_expired() { return {Kind::LeaseExpired, {}, 0}; }
    // `reason` is one of the fixed reason texts (UnconfirmedReason).
    static PrintError print_unconfirmed(std::string_view reason) {
        return {Kind::PrintUnconfirmed, std::string(reason), 0};
    }
    static PrintError printer_name_invalid() { return {Kind::PrinterNameInvalid, {}, 0}; }
    static PrintError printer_not_found(std::string name) {
        return {Kind::PrinterNotFound, std::move(name), 0};
    }
    static PrintError printer_unavailable(std::string detail) {
        return {Kind::PrinterUnavailable, std::move(detail), 0};
    }
    static PrintError printer_permission_needed() { return {Kind::PrinterPermissionNeeded, {}, 0}; }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] std::string_view code() const;
    [[nodiscard]] std::string message() const;

    bool operator==(const PrintError&) const = default;

  private:
    PrintError(Kind kind, std::string text, std::uint64_t number)
        : m_kind(kind), m_text(std::move(text)), m_number(number) {}

    Kind m_kind;
    std::string m_text;     // host, printer name, detail or reason
    std::uint64_t m_number; // port or payload length
};

// The fixed reasons of an unconfirmed ticket.
namespace UnconfirmedReason {
inline constexpr std::string_view kWriteFailed = "write failed";
inline constexpr std::string_view kWriteTimedOut = "write timed out";
inline constexpr std::string_view kNoReply = "no reply";
inline constexpr std::string_view kConnectionReset = "connection reset";
inline constexpr std::string_view kConnectionClosed = "connection closed";
inline constexpr std::string_view kPrinterOffline = "printer offline";
inline constexpr std::string_view kInvalidPrinterStatus = "invalid printer status";
inline constexpr std::string_view kPaperOut = "paper out";
inline constexpr std::string_view kInvalidPaperStatus = "invalid paper status";
} // namespace UnconfirmedReason

} // namespace corvanta
