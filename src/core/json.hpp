#pragma once

#include "core/result.hpp"

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace corvanta {

using Json = nlohmann::json;
// Answers whose member order is part of the contract (app_info, CommandError) are built with
// this type, which keeps insertion order.
using OrderedJson = nlohmann::ordered_json;

struct JsonFault {
    // The reader's description of the fault, ending with " at line N column M" where the
    // position is known.
    std::string description;
};

// Nesting deeper than this is refused before it can exhaust a stack anywhere downstream.
inline constexpr std::size_t kMaxJsonDepth = 128;

// Parses one JSON document; white space may follow it, anything else is a fault.
[[nodiscard]] Result<Json, JsonFault> parse_json(std::string_view text,
                                                 std::size_t max_depth = kMaxJsonDepth);

// Describes a JSON value the way a reader names what it found where something else was
// expected: "integer `5`", "string \"abc\"", "floating point `1.5`", "boolean `true`",
// "null", "sequence", "map". Long strings are shortened.
[[nodiscard]] std::string describe_unexpected(const Json& value);

} // namespace corvanta
