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

// Parses one JSON document; white space may follow it, anything else is a fault. So is a
// byte-order mark before it: JSON has none, and a reader that skipped it silently would give
// positions that no longer match the bytes.
[[nodiscard]] Result<Json, JsonFault> parse_json(std::string_view text,
                                                 std::size_t max_depth = kMaxJsonDepth);

// parse_json for a document that may carry a secret. The usual shape of a secret command's
// arguments, an object of string members, is read without leaving a copy of its strings'
// text anywhere but in the document (which the caller wipes); anything else is read by
// parse_json, with its result and its faults.
[[nodiscard]] Result<Json, JsonFault> parse_secret_json(std::string_view text);

// " at line L column C" for the byte just before `end` of `text`: lines counted from 1, columns
// in bytes. The form the reader's fault descriptions end with.
[[nodiscard]] std::string text_position(std::string_view text, std::size_t end);

// The compact JSON text of a value, for answers, error values and files. Text that is not
// valid UTF-8 (a system's error text, a file's bytes, a URL) is written with U+FFFD in place of
// each invalid sequence: writing never fails on content, so an answer can always be given.
[[nodiscard]] std::string write_json(const Json& value);
[[nodiscard]] std::string write_json(const OrderedJson& value);
// A JSON string literal of `text`, written as write_json writes strings.
[[nodiscard]] std::string json_string(std::string_view text);
// json_string for a secret: the same text, written straight into one allocated buffer of its
// final size (see allocated_string in core/wipe.hpp), so that nothing else holds a copy of the
// secret on the way and the result moves without leaving one behind. The caller wipes it.
[[nodiscard]] std::string secret_json_string(std::string_view text);

// Overwrites every string value in the document with zeros, at any depth: for a document that
// carried a secret, before it is released. Member names stay.
void wipe_string_values(Json& document);

// Describes a JSON value the way a reader names what it found where something else was
// expected: "integer `5`", "string \"abc\"", "floating point `1.5`", "boolean `true`",
// "null", "sequence", "map". Long strings are shortened.
[[nodiscard]] std::string describe_unexpected(const Json& value);

} // namespace corvanta
