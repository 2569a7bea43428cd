#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvanta {

class ExportError {
  public:
    enum class Kind { InvalidName, UnsupportedType, Empty, TooLarge, Io, Unavailable };

    static ExportError invalid_name() { return {Kind::InvalidName, {}, 0}; }
    static ExportError unsupported_type(std::string given) {
        return {Kind::UnsupportedType, std::move(given), 0};
    }
    static ExportError empty() { return {Kind::Empty, {}, 0}; }
    static ExportError too_large(std::uint64_t size) { return {Kind::TooLarge, {}, size}; }
    static ExportError io(std::string detail) { return {Kind::Io, std::move(detail), 0}; }
    static ExportError unavailable(std::string detail) {
        return {Kind::Unavailable, std::move(detail), 0};
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] std::string_view code() const;
    [[nodiscard]] std::string message() const;

  private:
    ExportError(Kind kind, std::string text, std::uint64_t size)
        : m_kind(kind), m_text(std::move(text)), m_size(size) {}
    Kind m_kind;
    std::string m_text; // the given media type, or the detail
    std::uint64_t m_size;
};

inline constexpr std::size_t kMaxExportBytes = 5242880;

// Where an export was saved.
struct ExportResult {
    std::string path;

    // {"outcome":"saved","path":...,"location":"downloads"}, in that order.
    [[nodiscard]] std::string to_json() const;
};

// 1 to 120 ASCII letters, digits, spaces, "." "_" "-"; no leading ".", no "..", ending in
// ".csv" in any letter case; and not a name that Windows takes for a device (CON, NUL, COM1,
// ... before the first full stop, in any case), on every system alike.
[[nodiscard]] bool is_valid_export_name(std::string_view name);

// The checks that come before anything on disk is touched, in their order: name, media type,
// size. The first failing rule decides the answer.
[[nodiscard]] Result<void, ExportError>
check_export(std::string_view file_name, std::string_view mime_type, std::string_view contents);

// The name of the n-th attempt: the given name for 1, else "stem (n).ending" split at the
// last full stop.
[[nodiscard]] std::string numbered_name(std::string_view file_name, int attempt);

// Saves a checked export as a new file in `folder` (created if missing), never overwriting:
// a taken name moves on to the next number, up to 100. A name that Windows takes for a device
// is refused as an invalid name, before anything is created. Blocking; run it on the blocking
// pool.
[[nodiscard]] Result<ExportResult, ExportError> save_export(const std::filesystem::path& folder,
                                                            std::string_view file_name,
                                                            std::string_view contents);

} // namespace corvanta
