/*
 * Gives each kind of print failure a short code for programs and a sentence for people. Both
 * methods switch on m_kind, and message also puts in m_text or m_number where the kind carries a
 * detail. A new kind needs a case in both switches, or it is reported as an i/o error.
 */
#include "raw_printer/print_error.hpp"

#include "core/text.hpp"

namespace corvanta {

// The views point at string literals, so they stay valid after the error is gone.
std::string_view PrintError::code() const {
    switch (m_kind) {
    case Kind::HostNotPrivate:
        return "host_not_private";
    case Kind::PortNotAllowed:
        return "port_not_allowed";
    case Kind::PayloadEmpty:
        return "payload_empty";
    case Kind::PayloadTooLarge:
        return "payload_too_large";
    case Kind::ConnectRefused:
        return "connect_refused";
    case Kind::ConnectTimeout:
        return "connect_timeout";
    case Kind::WriteTimeout:
        return "write_timeout";
    case Kind::ConnectionReset:
        return "connection_reset";
    case Kind::IoError:
        return "io_error";
    case Kind::LeaseExpired:
        return "lease_expired";
    case Kind::PrintUnconfirmed:
        return "print_unconfirmed";
    case Kind::PrinterNameInvalid:
        return "printer_name_invalid";
    case Kind::PrinterNotFound:
        return "printer_not_found";
    case Kind::PrinterUnavailable:
        return "printer_unavailable";
    case Kind::PrinterPermissionNeeded:
        return "printer_permission_needed";
    }
    // Reached only by a value with no case above. With no default in the switch, compilers can
    // warn about a kind left out.
    return "io_error";
}

// What the details hold depends on the kind: m_number is a port or a byte count, m_text an
// address, a printer name or a cause.
std::string PrintError::message() const {
    switch (m_kind) {
    // The ranges are spelled out in the text, so a change to the accepted addresses has to be made
    // here as well.
    case Kind::HostNotPrivate:
        return "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, "
               "169.254.x or fe80::), "
               "got " +
               debug_quoted(m_text);
    // The refused port is shown beside the accepted ones: 80 gives "printer port 80 is not
    // allowed; use 9100, 9101, 9102 or 9103".
    case Kind::PortNotAllowed:
        return "printer port " + std::to_string(m_number) +
               " is not allowed; use 9100, 9101, 9102 or 9103";
    case Kind::PayloadEmpty:
        return "print payload is empty";
    // m_number is the size of the refused payload, such as 70000; the limit is fixed text and must
    // be kept in step with the check.
    case Kind::PayloadTooLarge:
        return "print payload is " + std::to_string(m_number) + " bytes; the limit is 65536";
    case Kind::ConnectRefused:
        return "the printer refused the connection";
    case Kind::ConnectTimeout:
        return "no connection to the printer within the time limit";
    case Kind::WriteTimeout:
        return "the printer did not accept the data within the time limit";
    case Kind::ConnectionReset:
        return "the printer closed the connection mid-print";
    case Kind::IoError:
        return "printer i/o error: " + m_text;
    // Says outright that nothing was sent, unlike the unconfirmed print below, where the ticket
    // may be on paper already and a blind repeat could print it twice.
    case Kind::LeaseExpired:
        return "the approval to print ran out before sending; nothing was sent";
    case Kind::PrintUnconfirmed:
        return "the printer did not confirm the ticket (" + m_text + "); check whether it printed";
    case Kind::PrinterNameInvalid:
        return "that is not a printer name this computer could have";
    // The name itself is left out here, while the next kind quotes it.
    case Kind::PrinterNotFound:
        return "no printer called " + debug_quoted(m_text) + " is installed on this computer";
    case Kind::PrinterUnavailable:
        return "the printer could not take the ticket: " + m_text;
    case Kind::PrinterPermissionNeeded:
        return "tap OK on this tablet so Corvanta can use the USB printer";
    }
    return "printer i/o error: " + m_text;
}

} // namespace corvanta
