#pragma once

#include "commands/decode.hpp"

#include <array>
#include <span>
#include <string_view>

namespace corvanta::signatures {

// The arguments each of the fifteen commands takes from the page, in declaration order. The
// values the host supplies itself (state, app, window, watch) are never read from the page.
inline constexpr std::array<ArgSpec, 0> kNone{};
inline constexpr ArgSpec kSetWindowTheme[] = {{"theme", ArgType::String}};
inline constexpr ArgSpec kSeriesKey[] = {{"seriesKey", ArgType::String}};
inline constexpr ArgSpec kCounterRaiseFloor[] = {{"seriesKey", ArgType::String},
                                                 {"floor", ArgType::UnsignedInteger}};
inline constexpr ArgSpec kSecretKey[] = {{"key", ArgType::String}};
inline constexpr ArgSpec kSecretSet[] = {{"key", ArgType::String}, {"value", ArgType::String}};
inline constexpr ArgSpec kSaveTextFile[] = {
    {"fileName", ArgType::String}, {"mimeType", ArgType::String}, {"contents", ArgType::String}};
inline constexpr ArgSpec kPrintRaw[] = {{"host", ArgType::String},
                                        {"port", ArgType::Port},
                                        {"bytes", ArgType::Bytes},
                                        {"jobId", ArgType::String, Presence::Optional}};
inline constexpr ArgSpec kPrintRawV2[] = {{"host", ArgType::String},
                                          {"port", ArgType::Port},
                                          {"bytes", ArgType::Bytes},
                                          {"jobId", ArgType::String, Presence::Optional},
                                          {"deadlineMs", ArgType::UnsignedInteger},
                                          {"confirm", ArgType::Boolean, Presence::Optional}};
inline constexpr ArgSpec kPrintStatusProbe[] = {{"host", ArgType::String}, {"port", ArgType::Port}};
inline constexpr ArgSpec kPrintSystem[] = {{"printerName", ArgType::String},
                                           {"bytes", ArgType::Bytes},
                                           {"jobId", ArgType::String, Presence::Optional},
                                           {"deadlineMs", ArgType::UnsignedInteger}};

// The commands that carry a secret, in their arguments (a set) or their answer (a get). The
// host wipes its copies of their requests and answers once it is done with them.
constexpr bool carries_secret(std::string_view command) {
    return command == "terminal_secret_get" || command == "terminal_secret_set";
}

struct Signature {
    std::string_view command;
    std::span<const ArgSpec> args;
};

inline constexpr Signature kAll[] = {
    {"app_info", kNone},
    {"shell_ready", kNone},
    {"set_window_theme", kSetWindowTheme},
    {"counter_next", kSeriesKey},
    {"counter_peek", kSeriesKey},
    {"counter_raise_floor", kCounterRaiseFloor},
    {"terminal_secret_get", kSecretKey},
    {"terminal_secret_set", kSecretSet},
    {"terminal_secret_clear", kSecretKey},
    {"save_text_file", kSaveTextFile},
    {"print_raw", kPrintRaw},
    {"print_raw_v2", kPrintRawV2},
    {"print_status_probe", kPrintStatusProbe},
    {"list_system_printers", kNone},
    {"print_system", kPrintSystem},
};

} // namespace corvanta::signatures
