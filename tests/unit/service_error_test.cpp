/*
 * Pins the texts that print, secret, counter and export errors give to the outside. A named
 * factory makes each error, to_command_error turns it into a code and a message, and to_json
 * writes that pair for the page. Equality and the GoogleTest output are checked on the errors
 * themselves, before that conversion. The expected texts are written out in full instead of being
 * built from shared constants, so a changed limit or wording shows up here as a failure.
 */
#include "commands/command_error.hpp"
#include "counters/counter_store.hpp"
#include "error_printers.hpp"
#include "export/text_export.hpp"
#include "raw_printer/print_error.hpp"
#include "secrets/secret_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace corvanta {
namespace {

// Every kind of every service error, as the web application receives it. The codes and
// messages are a contract with the page: none may change, whatever the errors are made of.
TEST(ServiceErrors, EveryKindAnswersItsFixedCodeAndMessage) {
    struct Row {
        CommandError error;
        std::string code;
        std::string message;
    };
    // A code alone does not tell which service failed: invalid_key comes from both the secret and
    // the counter errors, and io_error from print, counter and export, each with its own message.
    // The size 18446744073709551615 is the largest unsigned 64-bit number and must not be narrowed
    // or given a sign on its way into the text. too_large(0) shows that a factory words the number
    // it is given without judging it against the limit.
    const Row rows[] = {
        {to_command_error(PrintError::host_not_private("8.8.8.8")), "host_not_private",
         "printer address must be a private-network IP (10.x, 172.16-31.x, 192.168.x, "
         "169.254.x or fe80::), got \"8.8.8.8\""},
        {to_command_error(PrintError::port_not_allowed(80)), "port_not_allowed",
         "printer port 80 is not allowed; use 9100, 9101, 9102 or 9103"},
        {to_command_error(PrintError::payload_empty()), "payload_empty", "print payload is empty"},
        {to_command_error(PrintError::payload_too_large(18446744073709551615ull)),
         "payload_too_large", "print payload is 18446744073709551615 bytes; the limit is 65536"},
        {to_command_error(PrintError::connect_refused()), "connect_refused",
         "the printer refused the connection"},
        {to_command_error(PrintError::connect_timeout()), "connect_timeout",
         "no connection to the printer within the time limit"},
        {to_command_error(PrintError::write_timeout()), "write_timeout",
         "the printer did not accept the data within the time limit"},
        {to_command_error(PrintError::connection_reset()), "connection_reset",
         "the printer closed the connection mid-print"},
        // A detail is shown as given, a name or address quoted and escaped.
        {to_command_error(PrintError::io_error("a\"b\n")), "io_error", "printer i/o error: a\"b\n"},
        {to_command_error(PrintError::lease_expired()), "lease_expired",
         "the approval to print ran out before sending; nothing was sent"},
        {to_command_error(PrintError::print_unconfirmed(UnconfirmedReason::kNoReply)),
         "print_unconfirmed",
         "the printer did not confirm the ticket (no reply); check whether it printed"},
        {to_command_error(PrintError::printer_name_invalid()), "printer_name_invalid",
         "that is not a printer name this computer could have"},
        {to_command_error(PrintError::printer_not_found("a\"b\n")), "printer_not_found",
         "no printer called \"a\\\"b\\n\" is installed on this computer"},
        {to_command_error(PrintError::printer_unavailable("a\"b")), "printer_unavailable",
         "the printer could not take the ticket: a\"b"},
        {to_command_error(PrintError::printer_permission_needed()), "printer_permission_needed",
         "tap OK on this tablet so Corvanta can use the USB printer"},

        {to_command_error(SecretError::invalid_key()), "invalid_key",
         "secret key must look like corvanta.terminal.<name> (lowercase letters, digits, . _ -; "
         "up to 80 characters)"},
        {to_command_error(SecretError::invalid_value()), "invalid_value",
         "secret value must be 1 to 1024 characters"},
        {to_command_error(SecretError::storage_unavailable("locked \"x\"")),
         "secure_storage_unavailable",
         "secure storage is unavailable on this device: locked \"x\""},

        {to_command_error(CounterError::invalid_key()), "invalid_key",
         "series key must be 1-96 letters, digits or : . _ / -, starting with a letter or digit"},
        {to_command_error(CounterError::corrupt("bad \"x\"")), "counter_corrupt",
         "the local counter file is unreadable, so no number was issued: bad \"x\""},
        {to_command_error(CounterError::overflow()), "counter_overflow",
         "the counter would pass the largest safe number"},
        {to_command_error(CounterError::io("disk \"x\"")), "io_error",
         "counter storage error: disk \"x\""},

        {to_command_error(ExportError::invalid_name()), "invalid_name",
         "the file name must be 1-120 letters, digits, spaces or . _ - and end in .csv"},
        {to_command_error(ExportError::unsupported_type("a\"b\n")), "unsupported_type",
         "only text/csv can be exported, got \"a\\\"b\\n\""},
        {to_command_error(ExportError::empty()), "empty", "there is nothing to export"},
        {to_command_error(ExportError::too_large(0)), "too_large",
         "the file is 0 bytes; the limit is 5242880"},
        {to_command_error(ExportError::io("disk \"x\"")), "io_error",
         "export storage error: disk \"x\""},
        {to_command_error(ExportError::unavailable("no \"x\"")), "unavailable",
         "the export could not be handed to the device: no \"x\""},
    };
    // Expectations instead of assertions, so one wrong row does not hide the rows after it. The
    // code is added to a message failure to point at the row.
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.code, row.code);
        EXPECT_EQ(row.error.message, row.message) << row.code;
    }
}

// The JSON is compared as one string, so the order of the two members and the lack of spaces
// between them count as much as the texts do.
TEST(ServiceErrors, TravelAsCodeThenMessage) {
    EXPECT_EQ(to_command_error(PrintError::port_not_allowed(1)).to_json(),
              R"({"code":"port_not_allowed","message":"printer port 1 is not allowed; use 9100, )"
              R"(9101, 9102 or 9103"})");
}

// Two errors are equal only in kind, text and number alike.
TEST(ServiceErrors, EqualOnlyInKindAndPayload) {
    EXPECT_EQ(PrintError::io_error("a"), PrintError::io_error("a"));
    EXPECT_NE(PrintError::io_error("a"), PrintError::io_error("b"));
    // The text is the same and just the kind differs, so a comparison of payloads alone would take
    // the two for equal.
    EXPECT_NE(PrintError::io_error("a"), PrintError::printer_unavailable("a"));
    EXPECT_NE(PrintError::port_not_allowed(1), PrintError::port_not_allowed(2));
    // The numeric counterpart: a port and a size that both hold 5 must still differ by kind.
    EXPECT_NE(PrintError::port_not_allowed(5), PrintError::payload_too_large(5));
    // Neither of these carries a payload, which leaves the kind as the one thing to compare.
    EXPECT_NE(PrintError::connect_refused(), PrintError::connect_timeout());
    EXPECT_NE(SecretError::invalid_key(), SecretError::invalid_value());
    EXPECT_NE(CounterError::io("a"), CounterError::corrupt("a"));
    EXPECT_NE(ExportError::too_large(1), ExportError::too_large(2));
}

// A failed expectation shows the error as the page would read it.
TEST(ServiceErrors, PrintAsCodeAndMessage) {
    // GoogleTest dumps the raw bytes of a type it has no printer for, so each of these lines fails
    // if the printer for its error type is lost. One error of each of the four services is tried,
    // because a printer is looked up by type.
    EXPECT_EQ(testing::PrintToString(PrintError::port_not_allowed(80)),
              "port_not_allowed: printer port 80 is not allowed; use 9100, 9101, 9102 or 9103");
    EXPECT_EQ(testing::PrintToString(SecretError::storage_unavailable("x")),
              "secure_storage_unavailable: secure storage is unavailable on this device: x");
    EXPECT_EQ(testing::PrintToString(CounterError::overflow()),
              "counter_overflow: the counter would pass the largest safe number");
    // The newline in the type stays escaped, so the printed error keeps to a single line in the
    // test output.
    EXPECT_EQ(testing::PrintToString(ExportError::unsupported_type("a\n")),
              "unsupported_type: only text/csv can be exported, got \"a\\n\"");
}

} // namespace
} // namespace corvanta
