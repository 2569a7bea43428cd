#pragma once

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/wipe.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace corvanta {

enum class ArgType {
    String,          // a JSON string
    Port,            // a JSON integer 0 to 65535
    UnsignedInteger, // a JSON integer 0 to 2^64 - 1
    Bytes,           // a JSON array of integers 0 to 255
    Boolean,         // true or false
};

enum class Presence { Required, Optional };

struct ArgSpec {
    std::string_view key; // camelCase, as the page sends it
    ArgType type;
    Presence presence = Presence::Required;
};

using ArgValue = std::variant<std::monostate, std::string, std::uint16_t, std::uint64_t,
                              std::vector<std::uint8_t>, bool>;

// Arguments in declaration order, as the page gave them; an absent optional argument is
// std::monostate. Commands never read these: they receive their typed arguments (below).
class DecodedArgs {
  public:
    explicit DecodedArgs(std::vector<ArgValue> values) : m_values(std::move(values)) {}

    [[nodiscard]] std::size_t size() const { return m_values.size(); }
    [[nodiscard]] std::vector<ArgValue>& values() { return m_values; }

  private:
    std::vector<ArgValue> m_values;
};

// How the page's arguments arrived: a JSON text (normally an object), or a raw byte payload.
enum class PayloadKind { Json, Bytes };

// Decodes the page's arguments for `command` by its specs, in declaration order; the first
// failure answers the bridge's rejection text. Keys the command does not know are ignored, and
// arguments that are not an object behave as an object without members.
[[nodiscard]] Result<DecodedArgs, std::string>
decode_arguments(std::string_view command, std::span<const ArgSpec> specs, const Json& arguments);

// The rejection when the page sent a byte payload to a command that takes arguments.
[[nodiscard]] Result<DecodedArgs, std::string> decode_byte_payload(std::string_view command,
                                                                   std::span<const ArgSpec> specs);

// Typed arguments. A command's arguments are a struct with one member per argument, of the
// type its ArgSpec names (std::string, std::uint16_t for a port, std::uint64_t,
// std::vector<std::uint8_t>, bool), wrapped in std::optional where the argument is optional.
// The struct names its ArgSpec table as `specs` and its members, in the same order, in
// `fields()`; the build refuses a struct whose members do not match its table.

namespace detail {

template <typename T> struct ArgTypeOf;
template <> struct ArgTypeOf<std::string> { static constexpr ArgType type = ArgType::String; };
template <> struct ArgTypeOf<std::uint16_t> { static constexpr ArgType type = ArgType::Port; };
template <> struct ArgTypeOf<std::uint64_t> {
    static constexpr ArgType type = ArgType::UnsignedInteger;
};
template <> struct ArgTypeOf<std::vector<std::uint8_t>> {
    static constexpr ArgType type = ArgType::Bytes;
};
template <> struct ArgTypeOf<bool> { static constexpr ArgType type = ArgType::Boolean; };

template <typename T> struct MemberOf {
    using Value = T;
    static constexpr Presence presence = Presence::Required;
};
template <typename T> struct MemberOf<std::optional<T>> {
    using Value = T;
    static constexpr Presence presence = Presence::Optional;
};

template <typename Args, typename T> constexpr bool matches(const ArgSpec& spec, T Args::*) {
    return spec.type == ArgTypeOf<typename MemberOf<T>::Value>::type &&
           spec.presence == MemberOf<T>::presence;
}

template <typename Args> constexpr bool fields_match_specs() {
    constexpr auto fields = Args::fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    if (count != Args::specs.size())
        return false;
    return [&]<std::size_t... I>(std::index_sequence<I...>) {
        return (matches(Args::specs[I], std::get<I>(fields)) && ...);
    }
    (std::make_index_sequence<count>{});
}

// Moves a decoded value into its member; false when the value is not of the member's type.
template <typename T> bool take(ArgValue& value, T& member) {
    using Value = typename MemberOf<T>::Value;
    if constexpr (MemberOf<T>::presence == Presence::Optional) {
        if (std::holds_alternative<std::monostate>(value)) {
            member.reset();
            return true;
        }
    }
    auto* given = std::get_if<Value>(&value);
    if (given == nullptr)
        return false;
    member = std::move(*given);
    return true;
}

} // namespace detail

// Decodes the page's arguments for `command` into its typed arguments, with the same
// rejection texts as decode_arguments.
template <typename Args>
[[nodiscard]] Result<Args, std::string> decode_typed(std::string_view command,
                                                     const Json& arguments) {
    static_assert(detail::fields_match_specs<Args>(),
                  "an argument struct lists its table's arguments in order, with their types");
    auto decoded = decode_arguments(command, Args::specs, arguments);
    if (!decoded)
        return failure(std::move(decoded.error()));
    Args args{};
    std::vector<ArgValue>& values = decoded->values();
    const bool complete = std::apply(
        [&](auto... member) {
            std::size_t i = 0;
            return (detail::take(values[i++], args.*member) && ...);
        },
        Args::fields());
    if (!complete) // decode_arguments answers each type as its spec says: not reached
        return failure("invalid args for command `" + std::string(command) +
                       "`: an argument was decoded to another type");
    return args;
}

// Overwrites every text argument with zeros: for arguments that carried a secret.
template <typename Args> void wipe_strings(Args& args) {
    std::apply(
        [&](auto... member) {
            (
                [&](auto& field) {
                    using Field = std::remove_cvref_t<decltype(field)>;
                    if constexpr (std::is_same_v<Field, std::string>)
                        wipe(field);
                    else if constexpr (std::is_same_v<Field, std::optional<std::string>>) {
                        if (field)
                            wipe(*field);
                    }
                }(args.*member),
                ...);
        },
        Args::fields());
}

} // namespace corvanta
