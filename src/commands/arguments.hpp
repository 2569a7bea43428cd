/*
 * Declares the bridge commands' arguments as plain structs that decoding code can walk by type.
 * Each fields() is static and constexpr and ties a key to a pointer to member, so the list is
 * available at compile time, without an instance. The structs hold values and check nothing
 * themselves: an empty key or an unsuitable port number still fits its member.
 */
#pragma once

#include "commands/decode.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace corvanta {

// What each command takes from the page. A struct names each argument once, in fields(): the
// key the page sends and the member it fills, in the order the page's arguments are checked.
// The member's type says how the value is read and whether it may be absent (decode.hpp).
// The values the host supplies itself (state, app, window, watch) are never read from the page.

struct NoArgs {
    // The empty tuple gives a command without arguments the same interface as the others.
    static constexpr auto fields() { return std::tuple<>(); }
};

struct ThemeArgs {
    std::string theme;

    static constexpr auto fields() { return std::tuple{field("theme", &ThemeArgs::theme)}; }
};

struct SeriesKeyArgs {
    std::string series_key;

    static constexpr auto fields() {
        // The key is the page's spelling and the pointer is the host's, so the member can be
        // renamed freely, while changing the string breaks the page's calls.
        return std::tuple{field("seriesKey", &SeriesKeyArgs::series_key)};
    }
};

struct RaiseFloorArgs {
    std::string series_key;
    // Without the initialiser a default-constructed struct would hold an indeterminate number. The
    // type reaches 2^64 - 1, but a JavaScript number is exact only up to 2^53, so a larger floor
    // may be rounded before it is sent.
    std::uint64_t floor = 0;

    static constexpr auto fields() {
        return std::tuple{field("seriesKey", &RaiseFloorArgs::series_key),
                          field("floor", &RaiseFloorArgs::floor)};
    }
};

struct SecretKeyArgs {
    std::string key;

    static constexpr auto fields() { return std::tuple{field("key", &SecretKeyArgs::key)}; }
};

struct SecretSetArgs {
    std::string key;
    std::string value;

    static constexpr auto fields() {
        return std::tuple{field("key", &SecretSetArgs::key), field("value", &SecretSetArgs::value)};
    }
};

struct SaveTextFileArgs {
    std::string file_name;
    std::string mime_type;
    std::string contents;

    static constexpr auto fields() {
        return std::tuple{field("fileName", &SaveTextFileArgs::file_name),
                          field("mimeType", &SaveTextFileArgs::mime_type),
                          field("contents", &SaveTextFileArgs::contents)};
    }
};

struct PrintRawArgs {
    std::string host;
    // Sixteen bits hold 0 to 65535; any narrower range of printer ports has to be enforced
    // elsewhere.
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;
    // Optional keeps an absent job id apart from an empty one.
    std::optional<std::string> job_id;

    static constexpr auto fields() {
        return std::tuple{field("host", &PrintRawArgs::host), field("port", &PrintRawArgs::port),
                          field("bytes", &PrintRawArgs::bytes),
                          field("jobId", &PrintRawArgs::job_id)};
    }
};

// Starts with the same four arguments as PrintRawArgs, but shares no code with it, so a change to
// one does not reach the other.
struct PrintRawV2Args {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> job_id;
    std::uint64_t deadline_ms = 0;
    // Three states: true, false and not given. What absence means is left to the code that uses
    // the value.
    std::optional<bool> confirm;

    static constexpr auto fields() {
        return std::tuple{field("host", &PrintRawV2Args::host),
                          field("port", &PrintRawV2Args::port),
                          field("bytes", &PrintRawV2Args::bytes),
                          field("jobId", &PrintRawV2Args::job_id),
                          field("deadlineMs", &PrintRawV2Args::deadline_ms),
                          field("confirm", &PrintRawV2Args::confirm)};
    }
};

struct PrintStatusProbeArgs {
    std::string host;
    std::uint16_t port = 0;

    static constexpr auto fields() {
        return std::tuple{field("host", &PrintStatusProbeArgs::host),
                          field("port", &PrintStatusProbeArgs::port)};
    }
};

// Names a printer where the raw jobs give host and port, and offers no confirm.
struct PrintSystemArgs {
    std::string printer_name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> job_id;
    std::uint64_t deadline_ms = 0;

    static constexpr auto fields() {
        return std::tuple{field("printerName", &PrintSystemArgs::printer_name),
                          field("bytes", &PrintSystemArgs::bytes),
                          field("jobId", &PrintSystemArgs::job_id),
                          field("deadlineMs", &PrintSystemArgs::deadline_ms)};
    }
};

} // namespace corvanta
