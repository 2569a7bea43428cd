#pragma once

// The argument decoding the host had before it read arguments straight from their text: the
// whole text parsed into a document, then each spec looked up in it and converted. Kept as it
// was, as the reference the decoder is compared with (tests and the decode fuzz target): the
// two must agree on every text, in values and in rejection texts.

#include "commands/decode.hpp"
#include "core/json.hpp"

#include <limits>
#include <span>
#include <string>
#include <string_view>

namespace corvanta::tree_decode {

inline std::string_view expected_text(ArgType type) {
    switch (type) {
    case ArgType::String:
        return "a string";
    case ArgType::Port:
        return "u16";
    case ArgType::UnsignedInteger:
        return "u64";
    case ArgType::Bytes:
        return "a sequence";
    case ArgType::Boolean:
        return "a boolean";
    }
    return "a value";
}

inline std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

inline std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// An integer within [0, max], or the reader's description of why not.
inline Result<std::uint64_t, std::string> read_unsigned(const Json& value, std::uint64_t max,
                                                        std::string_view expected) {
    if (value.is_number_unsigned()) {
        auto number = value.get<std::uint64_t>();
        if (number > max)
            return failure(invalid_value(value, expected));
        return number;
    }
    if (value.is_number_integer()) // only negative integers land here
        return failure(invalid_value(value, expected));
    return failure(invalid_type(value, expected));
}

inline Result<ArgValue, std::string> convert(const Json& value, ArgType type) {
    switch (type) {
    case ArgType::String:
        if (!value.is_string())
            return failure(invalid_type(value, expected_text(type)));
        // Any text argument may be a secret (a terminal secret's value). The copy lives in an
        // allocated buffer, so the moves that carry it on to the command leave nothing behind,
        // and the command wipes it where it ends.
        return ArgValue{secret_copy(value.get_ref<const std::string&>())};
    case ArgType::Port: {
        auto number = read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16");
        if (!number)
            return failure(number.error());
        return ArgValue{static_cast<std::uint16_t>(*number)};
    }
    case ArgType::UnsignedInteger: {
        auto number = read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64");
        if (!number)
            return failure(number.error());
        return ArgValue{*number};
    }
    case ArgType::Bytes: {
        if (!value.is_array())
            return failure(invalid_type(value, expected_text(type)));
        std::vector<std::uint8_t> bytes;
        bytes.reserve(value.size());
        for (const auto& element : value) {
            auto number = read_unsigned(element, 255, "u8");
            if (!number)
                return failure(number.error());
            bytes.push_back(static_cast<std::uint8_t>(*number));
        }
        return ArgValue{std::move(bytes)};
    }
    case ArgType::Boolean:
        if (!value.is_boolean())
            return failure(invalid_type(value, expected_text(type)));
        return ArgValue{value.get<bool>()};
    }
    return failure(std::string("unknown argument type"));
}

inline Result<DecodedArgs, std::string>
decode_arguments(std::string_view command, std::span<const ArgSpec> specs, const Json& arguments) {
    std::vector<ArgValue> values;
    values.reserve(specs.size());
    for (const auto& spec : specs) {
        const Json* value = nullptr;
        if (arguments.is_object()) {
            auto it = arguments.find(spec.key);
            if (it != arguments.end())
                value = &*it;
        }
        const bool optional = spec.presence == Presence::Optional;
        if (value == nullptr) {
            if (!optional)
                return failure("command " + std::string(command) + " missing required key " +
                               std::string(spec.key));
            values.emplace_back(std::monostate{});
            continue;
        }
        if (value->is_null() && optional) {
            values.emplace_back(std::monostate{});
            continue;
        }
        auto converted = convert(*value, spec.type);
        if (!converted)
            return failure("invalid args `" + std::string(spec.key) + "` for command `" +
                           std::string(command) + "`: " + converted.error());
        values.push_back(std::move(*converted));
    }
    return DecodedArgs(std::move(values));
}

// The dispatcher's path with the reference: the empty text stands for "{}", a fault of the text
// is answered before any argument's. (A secret command's text went through a reader of its own
// first, which by its contract gives parse_json's document and faults.)
inline Result<DecodedArgs, std::string>
decode_text(std::string_view command, std::span<const ArgSpec> specs, std::string_view text) {
    auto document = parse_json(text.empty() ? std::string_view("{}") : text);
    if (!document)
        return failure("invalid args for command `" + std::string(command) +
                       "`: " + document.error().description);
    return decode_arguments(command, specs, *document);
}

} // namespace corvanta::tree_decode
