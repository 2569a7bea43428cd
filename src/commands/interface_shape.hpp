#pragma once

#include "core/service_error.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace corvanta {

// What a command's answer looks like to the page, told in the command's row so that the web
// team's typed client and reference page are generated from the same table the dispatcher
// runs (tools/describe_interface.cpp). The contract suite checks every real answer against it.
enum class ValueKind { Null, Integer, Boolean, String, Nullable, Array, Object };

struct MemberShape;

struct ValueShape {
    ValueKind kind = ValueKind::Null;
    // A String that is always one of these texts, an Integer always one of these numbers.
    std::span<const std::string_view> texts = {};
    std::span<const std::uint64_t> numbers = {};
    // What a Nullable holds when it is not null, what an Array holds.
    const ValueShape* inner = nullptr;
    // An Object's members, exactly these and in this order (the host writes them so).
    const MemberShape* members = nullptr;
    std::size_t member_count = 0;
};

struct MemberShape {
    std::string_view key;
    ValueShape value;
};

// How a command's failures reach the page: a CommandError object, a plain text, or never.
enum class ErrorForm { None, CommandError, Text };

// One error a command can answer, whatever service error type it comes from.
struct ErrorCase {
    std::string_view type; // the service's error type, empty for plain texts
    std::string_view code; // empty for plain texts
    std::string_view before;
    ErrorPayload payload = ErrorPayload::None;
    std::string_view after = {};
    std::span<const std::string_view> payload_values = {};
};

// The rows of `kinds` from a service error's table, in the order given.
template <typename Error, typename Error::Kind... kinds>
[[nodiscard]] consteval std::array<ErrorCase, sizeof...(kinds)> error_cases() {
    return {ErrorCase{Error::kTypeName, Error::kRows[static_cast<std::size_t>(kinds)].code,
                      Error::kRows[static_cast<std::size_t>(kinds)].before,
                      Error::kRows[static_cast<std::size_t>(kinds)].payload,
                      Error::kRows[static_cast<std::size_t>(kinds)].after,
                      Error::kRows[static_cast<std::size_t>(kinds)].payload_values}...};
}

namespace shape {

[[nodiscard]] constexpr ValueShape object(std::span<const MemberShape> members) {
    return {ValueKind::Object, {}, {}, nullptr, members.data(), members.size()};
}
[[nodiscard]] constexpr ValueShape nullable(const ValueShape& inner) {
    return {ValueKind::Nullable, {}, {}, &inner};
}
[[nodiscard]] constexpr ValueShape array_of(const ValueShape& inner) {
    return {ValueKind::Array, {}, {}, &inner};
}
[[nodiscard]] constexpr ValueShape one_of(std::span<const std::string_view> texts) {
    return {ValueKind::String, texts};
}
[[nodiscard]] constexpr ValueShape one_of(std::span<const std::uint64_t> numbers) {
    return {ValueKind::Integer, {}, numbers};
}

inline constexpr ValueShape kNull{ValueKind::Null};
inline constexpr ValueShape kInteger{ValueKind::Integer};
inline constexpr ValueShape kBoolean{ValueKind::Boolean};
inline constexpr ValueShape kString{ValueKind::String};
inline constexpr ValueShape kNullableString = nullable(kString);
inline constexpr ValueShape kStringArray = array_of(kString);

} // namespace shape

} // namespace corvanta
