#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <cstdint>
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

// What a reader reports of a document as it reads it, value by value in document order.
// Integers written with a minus sign (-0 too) come as number_integer, others that fit 64 bits as
// number_unsigned, every other number as number_float. The text of a string or a member name is
// the reader's scratch buffer: keep a copy of what is needed. A string's text is wiped when the
// call returns, since the reader cannot tell a secret from any other text.
class JsonEvents {
  public:
    virtual void null() = 0;
    virtual void boolean(bool value) = 0;
    virtual void number_integer(std::int64_t value) = 0;
    virtual void number_unsigned(std::uint64_t value) = 0;
    virtual void number_float(double value) = 0;
    virtual void string(std::string& text) = 0;
    virtual void start_object() = 0;
    virtual void key(std::string& name) = 0;
    virtual void end_object() = 0;
    virtual void start_array() = 0;
    virtual void end_array() = 0;

  protected:
    ~JsonEvents() = default;
};

// Reads one document as parse_json does, with its syntax, depth limit and faults in the same
// words, and reports it to `events` instead of building it. After a fault, what `events` was
// told is a part of the document only.
[[nodiscard]] Result<void, JsonFault> read_json(std::string_view text, JsonEvents& events,
                                                std::size_t max_depth = kMaxJsonDepth);

// Reads the usual shape of a secret command's arguments, an object whose members are all
// strings, without the general reader: that one keeps the raw characters of each token in
// scratch buffers of its own and frees them unwiped. Reports the document as read_json would
// and answers true; for anything else, well-formed or not, answers false, and then what
// `events` was told is to be dropped and the text read with read_json.
[[nodiscard]] bool read_string_members(std::string_view text, JsonEvents& events);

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
