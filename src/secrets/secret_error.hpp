#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// The error value of the terminal secret commands.
class SecretError {
  public:
    enum class Kind { InvalidKey, InvalidValue, StorageUnavailable };

    static SecretError invalid_key() { return {Kind::InvalidKey, {}}; }
    static SecretError invalid_value() { return {Kind::InvalidValue, {}}; }
    static SecretError storage_unavailable(std::string detail) {
        return {Kind::StorageUnavailable, std::move(detail)};
    }

    [[nodiscard]] Kind kind() const { return m_kind; }
    [[nodiscard]] const std::string& detail() const { return m_detail; }
    [[nodiscard]] std::string_view code() const;
    [[nodiscard]] std::string message() const;

    bool operator==(const SecretError&) const = default;

  private:
    SecretError(Kind kind, std::string detail) : m_kind(kind), m_detail(std::move(detail)) {}

    Kind m_kind;
    std::string m_detail;
};

// The detail texts of an unavailable store.
namespace secret_detail {
inline constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";
[[nodiscard]] std::string no_access(std::string_view system_text);
[[nodiscard]] std::string failure(std::string_view system_text);
[[nodiscard]] std::string too_long(std::string_view field, std::size_t limit);
} // namespace secret_detail

} // namespace corvanta
