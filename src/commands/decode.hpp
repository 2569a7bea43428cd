#pragma once

#include "core/json.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// Arguments in declaration order; an absent optional argument is std::monostate.
class DecodedArgs {
  public:
    explicit DecodedArgs(std::vector<ArgValue> values) : m_values(std::move(values)) {}

    [[nodiscard]] const std::string& string(std::size_t i) const {
        return std::get<std::string>(m_values.at(i));
    }
    [[nodiscard]] std::optional<std::string> optional_string(std::size_t i) const;
    [[nodiscard]] std::uint16_t port(std::size_t i) const {
        return std::get<std::uint16_t>(m_values.at(i));
    }
    [[nodiscard]] std::uint64_t unsigned_integer(std::size_t i) const {
        return std::get<std::uint64_t>(m_values.at(i));
    }
    [[nodiscard]] const std::vector<std::uint8_t>& bytes(std::size_t i) const {
        return std::get<std::vector<std::uint8_t>>(m_values.at(i));
    }
    [[nodiscard]] std::optional<bool> optional_boolean(std::size_t i) const;
    [[nodiscard]] bool is_absent(std::size_t i) const {
        return std::holds_alternative<std::monostate>(m_values.at(i));
    }
    [[nodiscard]] std::size_t size() const { return m_values.size(); }
    // Overwrites every text argument with zeros: for arguments that carried a secret.
    void wipe_strings();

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

} // namespace corvanta
