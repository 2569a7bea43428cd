#pragma once

#include "core/result.hpp"
#include "core/service_error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace corvanta {

enum class ExportErrorKind { InvalidName, UnsupportedType, Empty, TooLarge, Io, Unavailable };

// The text is the given media type or the detail; the number the size.
class ExportError : public ServiceError<ExportError, ExportErrorKind> {
  public:
    static constexpr std::string_view kTypeName = "ExportError";
    static constexpr ErrorRow<Kind> kRows[] = {
        {Kind::InvalidName, "invalid_name",
         "the file name must be 1-120 letters, digits, spaces or . _ - and end in .csv"},
        {Kind::UnsupportedType, "unsupported_type", "only text/csv can be exported, got ",
         ErrorPayload::QuotedText},
        {Kind::Empty, "empty", "there is nothing to export"},
        {Kind::TooLarge, "too_large", "the file is ", ErrorPayload::Number,
         " bytes; the limit is 5242880"},
        {Kind::Io, "io_error", "export storage error: ", ErrorPayload::Text},
        {Kind::Unavailable, "unavailable",
         "the export could not be handed to the device: ", ErrorPayload::Text},
    };

    static ExportError invalid_name() { return make<Kind::InvalidName>(); }
    static ExportError unsupported_type(std::string given) {
        return make<Kind::UnsupportedType>(std::move(given));
    }
    static ExportError empty() { return make<Kind::Empty>(); }
    static ExportError too_large(std::uint64_t size) { return make<Kind::TooLarge>(size); }
    static ExportError io(std::string detail) { return make<Kind::Io>(std::move(detail)); }
    static ExportError unavailable(std::string detail) {
        return make<Kind::Unavailable>(std::move(detail));
    }

  private:
    using ServiceError::ServiceError;
};

inline constexpr std::size_t kMaxExportBytes = 5242880;
inline constexpr std::size_t kMaxExportNameChars = 120;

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
