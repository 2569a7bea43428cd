#pragma once

#include "commands/decode.hpp"
#include "commands/signatures.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace corvanta {

// What each command takes from the page, as typed values filled by decode_typed from the
// command's ArgSpec table. Members are listed in the table's order by fields().

struct NoArgs {
    static constexpr std::span<const ArgSpec> specs = signatures::kNone;
    static constexpr auto fields() { return std::tuple<>(); }
};

struct ThemeArgs {
    std::string theme;

    static constexpr std::span<const ArgSpec> specs = signatures::kSetWindowTheme;
    static constexpr auto fields() { return std::tuple{&ThemeArgs::theme}; }
};

struct SeriesKeyArgs {
    std::string series_key;

    static constexpr std::span<const ArgSpec> specs = signatures::kSeriesKey;
    static constexpr auto fields() { return std::tuple{&SeriesKeyArgs::series_key}; }
};

struct RaiseFloorArgs {
    std::string series_key;
    std::uint64_t floor = 0;

    static constexpr std::span<const ArgSpec> specs = signatures::kCounterRaiseFloor;
    static constexpr auto fields() {
        return std::tuple{&RaiseFloorArgs::series_key, &RaiseFloorArgs::floor};
    }
};

struct SecretKeyArgs {
    std::string key;

    static constexpr std::span<const ArgSpec> specs = signatures::kSecretKey;
    static constexpr auto fields() { return std::tuple{&SecretKeyArgs::key}; }
};

struct SecretSetArgs {
    std::string key;
    std::string value;

    static constexpr std::span<const ArgSpec> specs = signatures::kSecretSet;
    static constexpr auto fields() {
        return std::tuple{&SecretSetArgs::key, &SecretSetArgs::value};
    }
};

struct SaveTextFileArgs {
    std::string file_name;
    std::string mime_type;
    std::string contents;

    static constexpr std::span<const ArgSpec> specs = signatures::kSaveTextFile;
    static constexpr auto fields() {
        return std::tuple{&SaveTextFileArgs::file_name, &SaveTextFileArgs::mime_type,
                          &SaveTextFileArgs::contents};
    }
};

struct PrintRawArgs {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> job_id;

    static constexpr std::span<const ArgSpec> specs = signatures::kPrintRaw;
    static constexpr auto fields() {
        return std::tuple{&PrintRawArgs::host, &PrintRawArgs::port, &PrintRawArgs::bytes,
                          &PrintRawArgs::job_id};
    }
};

struct PrintRawV2Args {
    std::string host;
    std::uint16_t port = 0;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> job_id;
    std::uint64_t deadline_ms = 0;
    std::optional<bool> confirm;

    static constexpr std::span<const ArgSpec> specs = signatures::kPrintRawV2;
    static constexpr auto fields() {
        return std::tuple{&PrintRawV2Args::host,        &PrintRawV2Args::port,
                          &PrintRawV2Args::bytes,       &PrintRawV2Args::job_id,
                          &PrintRawV2Args::deadline_ms, &PrintRawV2Args::confirm};
    }
};

struct PrintStatusProbeArgs {
    std::string host;
    std::uint16_t port = 0;

    static constexpr std::span<const ArgSpec> specs = signatures::kPrintStatusProbe;
    static constexpr auto fields() {
        return std::tuple{&PrintStatusProbeArgs::host, &PrintStatusProbeArgs::port};
    }
};

struct PrintSystemArgs {
    std::string printer_name;
    std::vector<std::uint8_t> bytes;
    std::optional<std::string> job_id;
    std::uint64_t deadline_ms = 0;

    static constexpr std::span<const ArgSpec> specs = signatures::kPrintSystem;
    static constexpr auto fields() {
        return std::tuple{&PrintSystemArgs::printer_name, &PrintSystemArgs::bytes,
                          &PrintSystemArgs::job_id, &PrintSystemArgs::deadline_ms};
    }
};

} // namespace corvanta
