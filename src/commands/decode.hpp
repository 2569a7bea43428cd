#pragma once

#include "core/result.hpp"
#include "core/wipe.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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

// How the bridge's texts name the type an argument must have ("a string", "u16", ...).
[[nodiscard]] std::string_view argument_type_text(ArgType type);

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
    [[nodiscard]] const std::vector<ArgValue>& values() const { return m_values; }

    // Overwrites every text argument still held with zeros: for arguments that carried a secret.
    void wipe_strings() {
        for (ArgValue& value : m_values)
            if (auto* text = std::get_if<std::string>(&value))
                wipe(*text);
    }

  private:
    std::vector<ArgValue> m_values;
};

// How the page's arguments arrived: a JSON text (normally an object), or a raw byte payload.
enum class PayloadKind { Json, Bytes };

// Whether a command's arguments (a set) or answer (a get) carry a secret. The host wipes its
// copies of such a command's request and answer once it is done with them.
enum class Secrecy { None, CarriesSecret };

// Decodes the page's arguments for `command` from their JSON text (the empty text stands for an
// object without members) by its specs, in declaration order, and answers the bridge's
// rejection text for the first failure. A fault of the text (syntax, nesting too deep) comes
// before any argument's; among the arguments' failures the first spec's wins. Keys the command
// does not know are ignored, a key given twice counts with its last value, and a document that
// is not an object behaves as an object without members.
//
// The text is read once, into the values only: a byte array goes straight into its bytes, and
// members the command does not know are checked but never built. Text arguments land in
// allocated buffers (secret_copy); for a command that carries a secret, neither the reader nor
// the decoder leaves a copy of a string behind unwiped.
[[nodiscard]] Result<DecodedArgs, std::string>
decode_json_arguments(std::string_view command, std::span<const ArgSpec> specs,
                      std::string_view text, Secrecy secrecy = Secrecy::None);

// The rejection when the page sent a byte payload to a command that takes arguments.
[[nodiscard]] Result<DecodedArgs, std::string> decode_byte_payload(std::string_view command,
                                                                   std::span<const ArgSpec> specs);

// Typed arguments. A command's arguments are a struct whose static fields() lists, once and in
// the order they are checked, each argument as field(key, member): the key as the page sends it
// and the member it fills. The member's type gives the argument's type (std::string, a port as
// std::uint16_t, std::uint64_t, std::vector<std::uint8_t>, bool), and std::optional around it
// makes the argument optional. The decoder's ArgSpec table is derived from that list.

// One argument of a command's struct: the key the page sends and the member it fills.
template <typename Args, typename T> struct Field {
    std::string_view key;
    T Args::*member;
};

template <typename Args, typename T>
[[nodiscard]] constexpr Field<Args, T> field(std::string_view key, T Args::*member) {
    return {key, member};
}

namespace detail {

template <typename T> constexpr bool kNoArgType = false;

template <typename T> struct ArgTypeOf {
    static_assert(kNoArgType<T>, "an argument is a std::string, a std::uint16_t port, a "
                                 "std::uint64_t, a std::vector<std::uint8_t> or a bool");
};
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

template <typename Args, typename T> constexpr ArgSpec spec_of(const Field<Args, T>& declared) {
    return {declared.key, ArgTypeOf<typename MemberOf<T>::Value>::type, MemberOf<T>::presence};
}

template <typename Args> constexpr auto specs_of() {
    return std::apply(
        [](const auto&... fields) {
            return std::array<ArgSpec, sizeof...(fields)>{spec_of(fields)...};
        },
        Args::fields());
}

template <std::size_t N> constexpr bool keys_are_distinct(const std::array<ArgSpec, N>& specs) {
    for (std::size_t i = 0; i < N; ++i)
        for (std::size_t j = i + 1; j < N; ++j)
            if (specs[i].key == specs[j].key)
                return false;
    return true;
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

// The decoder's table for a command's arguments, in their declared order.
template <typename Args> inline constexpr auto kArgSpecs = detail::specs_of<Args>();

// Moves the decoded arguments of `command` (decoded by kArgSpecs<Args>) into its typed
// arguments.
template <typename Args>
[[nodiscard]] Result<Args, std::string> decode_typed(std::string_view command,
                                                     DecodedArgs& decoded) {
    static_assert(detail::keys_are_distinct(kArgSpecs<Args>), "an argument key is named twice");
    std::vector<ArgValue>& values = decoded.values();
    Args args{};
    const bool complete = values.size() == kArgSpecs<Args>.size() &&
                          std::apply(
                              [&](const auto&... fields) {
                                  std::size_t i = 0;
                                  return (detail::take(values[i++], args.*fields.member) && ...);
                              },
                              Args::fields());
    if (!complete) // decoded by the command's own specs, each type as its spec says: not reached
        return failure("invalid args for command `" + std::string(command) +
                       "`: an argument was decoded to another type");
    return args;
}

// Overwrites every text argument with zeros: for arguments that carried a secret.
template <typename Args> void wipe_strings(Args& args) {
    std::apply(
        [&](const auto&... fields) {
            (
                [&](auto& member) {
                    using Member = std::remove_cvref_t<decltype(member)>;
                    if constexpr (std::is_same_v<Member, std::string>)
                        wipe(member);
                    else if constexpr (std::is_same_v<Member, std::optional<std::string>>) {
                        if (member)
                            wipe(*member);
                    }
                }(args.*fields.member),
                ...);
        },
        Args::fields());
}

} // namespace corvanta
