#pragma once

#include "commands/interface_shape.hpp"
#include "counters/counter_store.hpp"
#include "export/text_export.hpp"
#include "raw_printer/print_error.hpp"
#include "secrets/secret_error.hpp"
#include "theme/theme.hpp"

#include <cstdint>
#include <string_view>

namespace corvanta {

// What each command answers and which errors it can answer, as the web application sees them.
// The answers are written where the commands settle (app_info.cpp, service_commands.cpp,
// ExportResult::to_json); the contract suite holds both runs of every command to these.
namespace answers {

inline constexpr std::string_view kPlatforms[] = {"linux", "windows"};
inline constexpr std::string_view kThemes[] = {"dark", "light"};
inline constexpr std::uint64_t kPrintProtocols[] = {4};
inline constexpr MemberShape kAppInfoMembers[] = {
    {"version", shape::kString},
    {"platform", shape::one_of(kPlatforms)},
    {"identifier", shape::kString},
    {"appUrl", shape::kString},
    {"updateManifestUrl", shape::kNullableString},
    {"pendingUpdate", shape::kNullableString},
    {"printProtocol", shape::one_of(kPrintProtocols)},
    {"theme", shape::one_of(kThemes)},
};
inline constexpr ValueShape kAppInfo = shape::object(kAppInfoMembers);

inline constexpr MemberShape kBytesWrittenMembers[] = {{"bytesWritten", shape::kInteger}};
inline constexpr ValueShape kBytesWritten = shape::object(kBytesWrittenMembers);

inline constexpr MemberShape kProbeMembers[] = {{"supported", shape::kBoolean}};
inline constexpr ValueShape kProbe = shape::object(kProbeMembers);

inline constexpr std::string_view kSaved[] = {"saved"};
inline constexpr std::string_view kDownloads[] = {"downloads"};
inline constexpr MemberShape kExportMembers[] = {
    {"outcome", shape::one_of(kSaved)},
    {"path", shape::kString},
    {"location", shape::one_of(kDownloads)},
};
inline constexpr ValueShape kExport = shape::object(kExportMembers);

} // namespace answers

// The errors of each command. A command that throws answers its service's storage or i/o row
// (its fault answer), so that row is in every list of its service.
namespace command_errors {

using P = PrintErrorKind;
inline constexpr auto kPrintRaw =
    error_cases<PrintError, P::PayloadEmpty, P::PayloadTooLarge, P::HostNotPrivate,
                P::PortNotAllowed, P::ConnectRefused, P::ConnectTimeout, P::WriteTimeout,
                P::ConnectionReset, P::IoError>();
inline constexpr auto kPrintRawV2 =
    error_cases<PrintError, P::PayloadEmpty, P::PayloadTooLarge, P::HostNotPrivate,
                P::PortNotAllowed, P::LeaseExpired, P::ConnectRefused, P::ConnectTimeout,
                P::WriteTimeout, P::ConnectionReset, P::IoError, P::PrintUnconfirmed>();
inline constexpr auto kStatusProbe =
    error_cases<PrintError, P::HostNotPrivate, P::PortNotAllowed, P::ConnectRefused,
                P::ConnectTimeout, P::IoError>();
inline constexpr auto kListSystemPrinters =
    error_cases<PrintError, P::PrinterUnavailable, P::WriteTimeout, P::IoError>();
inline constexpr auto kPrintSystem =
    error_cases<PrintError, P::PayloadEmpty, P::PayloadTooLarge, P::LeaseExpired,
                P::PrinterNameInvalid, P::PrinterNotFound, P::PrinterUnavailable, P::WriteTimeout,
                P::IoError>();

using E = ExportErrorKind;
inline constexpr auto kSaveTextFile = error_cases<ExportError, E::InvalidName, E::UnsupportedType,
                                                  E::Empty, E::TooLarge, E::Io, E::Unavailable>();

using S = SecretErrorKind;
inline constexpr auto kSecretRead =
    error_cases<SecretError, S::InvalidKey, S::StorageUnavailable>();
inline constexpr auto kSecretSet =
    error_cases<SecretError, S::InvalidKey, S::InvalidValue, S::StorageUnavailable>();

using C = CounterErrorKind;
inline constexpr auto kCounterNext =
    error_cases<CounterError, C::InvalidKey, C::Corrupt, C::Overflow, C::Io>();
inline constexpr auto kCounterPeek = error_cases<CounterError, C::InvalidKey, C::Corrupt, C::Io>();
inline constexpr auto kCounterRaiseFloor =
    error_cases<CounterError, C::InvalidKey, C::Corrupt, C::Overflow, C::Io>();

// The commands without an error type of their own answer a plain text when they fail
// unexpectedly (fault_text): what failed, in the system's or the runtime's words.
inline constexpr ErrorCase kUnexpectedText[] = {
    {{}, {}, {}, ErrorPayload::Text},
};

// set_window_theme answers a plain text: its one rule, or the system's words for a failed write
// (or for an unexpected failure, as kUnexpectedText).
inline constexpr ErrorCase kSetWindowTheme[] = {
    {{}, {}, kThemeRuleText},
    {{}, {}, {}, ErrorPayload::Text},
};

} // namespace command_errors

} // namespace corvanta
