// Prints the host's interface as the web application sees it, as JSON: every command of the
// registry with its arguments, its answer's shape and every error it can answer, the bridge's
// own rejection texts and the limits the services enforce. The build writes it to
// interface.json; the web team's typed client and reference page are generated from that file,
// so neither can drift from the table the dispatcher runs.
#include "commands/bridge_texts.hpp"
#include "commands/decode.hpp"
#include "commands/host_commands.hpp"
#include "core/json.hpp"
#include "counters/counter_store.hpp"
#include "export/text_export.hpp"
#include "raw_printer/print_error.hpp"
#include "raw_printer/raw_print.hpp"
#include "secrets/terminal_secrets.hpp"
#include "system_printer/printer_name.hpp"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <string_view>

namespace {

using corvanta::ArgSpec;
using corvanta::ArgType;
using corvanta::ErrorCase;
using corvanta::ErrorForm;
using corvanta::ErrorPayload;
using corvanta::ValueKind;
using corvanta::ValueShape;
using Json = nlohmann::ordered_json;
using ReadJson = corvanta::Json;

// These names are also the keys of the "expected" table in mismatch_json, so a reader can go from
// an argument's "type" to its wording there. Changing one changes both places at once.
std::string_view type_name(ArgType type) {
    switch (type) {
    case ArgType::String:
        return "string";
    case ArgType::Port:
        return "port";
    case ArgType::UnsignedInteger:
        return "u64";
    case ArgType::Bytes:
        return "bytes";
    case ArgType::Boolean:
        return "boolean";
    }
    // Reached only by a value outside the cases above. The switch has no default, so a compiler
    // that checks enum switches can point out a new enumerator that has no name yet.
    return "unknown";
}

// The name serves twice: as "payload" in an error's message and, in braces, as the gap in its
// pattern. Both come from here, so they agree.
std::string_view payload_name(ErrorPayload payload) {
    switch (payload) {
    case ErrorPayload::None:
        return "none";
    case ErrorPayload::Text:
        return "text";
    case ErrorPayload::QuotedText:
        return "quoted";
    case ErrorPayload::Number:
        return "number";
    }
    return "unknown";
}

std::string_view form_name(ErrorForm form) {
    switch (form) {
    case ErrorForm::None:
        return "none";
    case ErrorForm::CommandError:
        return "command_error";
    case ErrorForm::Text:
        return "text";
    }
    return "unknown";
}

// Walks the shape recursively, one nested JSON object per level: a nullable string becomes
// {"type": "nullable", "of": {"type": "string"}}. The walk ends only if the shape does not contain
// itself.
Json shape_json(const ValueShape& shape) {
    Json out;
    switch (shape.kind) {
    case ValueKind::Null:
        out["type"] = "null";
        break;
    case ValueKind::Integer:
        out["type"] = "integer";
        // "values" appears only when the shape lists particular numbers; its absence means that no
        // list was given, not that nothing is allowed.
        if (!shape.numbers.empty())
            out["values"] =
                Json(std::vector<std::uint64_t>(shape.numbers.begin(), shape.numbers.end()));
        break;
    case ValueKind::Boolean:
        out["type"] = "boolean";
        break;
    case ValueKind::String:
        out["type"] = "string";
        if (!shape.texts.empty()) {
            Json values = Json::array();
            for (std::string_view text : shape.texts)
                values.push_back(std::string(text));
            out["values"] = values;
        }
        break;
    case ValueKind::Nullable:
        out["type"] = "nullable";
        // `inner` is dereferenced unchecked, here and for arrays, so a shape of either kind must
        // have it set.
        out["of"] = shape_json(*shape.inner);
        break;
    case ValueKind::Array:
        out["type"] = "array";
        out["items"] = shape_json(*shape.inner);
        break;
    case ValueKind::Object: {
        out["type"] = "object";
        // Starts as an explicit array because a default-constructed Json is null: an object
        // without members then prints "members": [] rather than null.
        Json members = Json::array();
        for (std::size_t i = 0; i < shape.member_count; ++i) {
            Json member;
            member["key"] = std::string(shape.members[i].key);
            member["value"] = shape_json(shape.members[i].value);
            members.push_back(member);
        }
        out["members"] = members;
        break;
    }
    }
    return out;
}

// The message with its payload as a named gap: "print payload is {number} bytes; ...".
std::string pattern_of(const ErrorCase& error) {
    // Without a payload, `before` and `after` join directly and the pattern is the whole fixed
    // message.
    std::string pattern(error.before);
    if (error.payload != ErrorPayload::None)
        pattern += "{" + std::string(payload_name(error.payload)) + "}";
    pattern += error.after;
    return pattern;
}

// The form belongs to the command and not to the error, so the caller passes it in. It decides
// whether the error has a code and type beside its message.
Json error_json(const ErrorCase& error, ErrorForm form) {
    Json out;
    if (form == ErrorForm::CommandError) {
        out["code"] = std::string(error.code);
        out["errorType"] = std::string(error.type);
    }
    Json message;
    // The pieces are given beside the joined pattern, so a reader can match the fixed text around
    // the payload without having to parse braces.
    message["before"] = std::string(error.before);
    message["payload"] = std::string(payload_name(error.payload));
    message["after"] = std::string(error.after);
    out["message"] = message;
    out["pattern"] = pattern_of(error);
    if (!error.payload_values.empty()) {
        Json values = Json::array();
        for (std::string_view value : error.payload_values)
            values.push_back(std::string(value));
        out["payloadValues"] = values;
    }
    return out;
}

Json commands_json() {
    Json commands = Json::array();
    // Commands come out in table order and, as ordered_json keeps keys in insertion order, an
    // unchanged table gives the same text on each run.
    for (const corvanta::CommandSignature& command : corvanta::kCommandSignatures) {
        Json out;
        out["name"] = std::string(command.name);
        // Any mode other than Immediate is printed as "background"; a third mode would need its
        // own name here.
        out["runs"] = command.mode == corvanta::CommandMode::Immediate ? "immediate" : "background";
        out["carriesSecret"] = command.secrecy == corvanta::Secrecy::CarriesSecret;
        Json arguments = Json::array();
        for (const corvanta::ArgSpec& spec : command.args) {
            Json argument;
            argument["key"] = std::string(spec.key);
            argument["type"] = std::string(type_name(spec.type));
            argument["optional"] = spec.presence == corvanta::Presence::Optional;
            arguments.push_back(argument);
        }
        out["arguments"] = arguments;
        // Dereferenced unchecked: every row of the table needs an answer shape, and a command that
        // returns nothing needs one of kind Null.
        out["answer"] = shape_json(*command.answer);
        out["errorForm"] = std::string(form_name(command.error_form));
        Json errors = Json::array();
        for (const ErrorCase& error : command.errors)
            errors.push_back(error_json(error, command.error_form));
        out["errors"] = errors;
        commands.push_back(out);
    }
    return commands;
}

// The bridge's texts are taken from the code that writes them, given named gaps for what a
// call fills in, so the description says what the host really answers.
constexpr std::string_view kCommandGap = "{command}";
// This is also the literal key in the JSON that bridge_json feeds to the decoder. If the two
// differed, the value cases would be refused for a missing key instead of a wrong value.
constexpr std::string_view kKeyGap = "{key}";

// Runs the real decoder on `arguments`, with the gap as the command's name, and returns its
// complaint. Arguments that decode without error give an empty string, so callers must pass input
// that is refused.
std::string refusal(std::span<const ArgSpec> specs, std::string_view arguments) {
    auto decoded = corvanta::decode_json_arguments(kCommandGap, specs, arguments);
    return decoded ? std::string() : decoded.error();
}

// `text` with its first `found` replaced by `gap`.
std::string with_gap(std::string text, std::string_view found, std::string_view gap) {
    // Text that does not contain `found` comes back unchanged, with no sign that the gap was not
    // placed.
    const std::size_t at = text.find(found);
    if (at != std::string::npos)
        text.replace(at, found.size(), gap);
    return text;
}

// The mismatch a refused argument ends with, after the invalid-args text's own words.
std::string mismatch_of(const std::string& text) {
    // The gap command name between backquotes marks where the general words end: "x `{command}`:
    // y" gives "y". A text without this lead is returned whole.
    const std::string lead = "`" + std::string(kCommandGap) + "`: ";
    const std::size_t at = text.find(lead);
    return at == std::string::npos ? text : text.substr(at + lead.size());
}

Json bridge_json() {
    const ArgSpec text_spec[] = {{kKeyGap, ArgType::String}};
    Json errors = Json::array();
    auto add = [&](std::string_view condition, std::string pattern) {
        Json error;
        error["condition"] = std::string(condition);
        error["pattern"] = std::move(pattern);
        errors.push_back(error);
    };
    add("not_allowed", corvanta::not_allowed_text("{name}"));
    add("not_found", corvanta::not_found_text("{name}"));
    // An empty object lacks the one key in the specification, which provokes the missing-key text.
    add("missing_key", refusal(text_spec, "{}"));
    const std::string invalid = refusal(text_spec, R"({"{key}": true})");
    // The mismatch is the tail of the text, so cutting off its length leaves the lead: of 50
    // characters with a 20-character mismatch, the first 30 stay and "{mismatch}" follows.
    add("invalid_args",
        invalid.substr(0, invalid.size() - mismatch_of(invalid).size()) + "{mismatch}");
    // The specification holds a string argument and no bytes argument, which is what makes a raw
    // byte payload unacceptable here.
    const auto bytes = corvanta::decode_byte_payload(kCommandGap, text_spec);
    add("bytes_payload", bytes ? std::string() : bytes.error());
    // A text the JSON reader refuses whole, such as a string holding half of a surrogate pair.
    const std::string unreadable = refusal(text_spec, R"({"{key}": "\ud800"})");
    add("invalid_json",
        unreadable.substr(0, unreadable.size() - mismatch_of(unreadable).size()) + "{fault}");
    add("not_handled", corvanta::not_handled_text("{name}", "{text}"));
    add("malformed", std::string(corvanta::kMalformedCallText));
    return errors;
}

// Provokes one refusal of each sort, then swaps the concrete value and the expected type for gaps.
// What remains is the sentence that the decoder builds around them.
Json mismatch_json() {
    const ArgSpec text_spec[] = {{"k", ArgType::String}};
    const ArgSpec port_spec[] = {{"k", ArgType::Port}};
    const ArgSpec bytes_spec[] = {{"k", ArgType::Bytes}};
    const std::string wrong_type = mismatch_of(refusal(text_spec, R"({"k": true})"));
    // 70000 is a whole number but lies above 65535, the highest port, so it is refused for its
    // value and not for its type.
    const std::string out_of_range = mismatch_of(refusal(port_spec, R"({"k": 70000})"));
    // 256 is one more than a byte can hold, so the complaint concerns the element and names what a
    // single byte must be.
    const std::string byte_out_of_range = mismatch_of(refusal(bytes_spec, R"({"k": [256]})"));
    const std::string expected_lead = ", expected ";

    Json mismatch;
    // The inner call replaces the value found, the outer one the expected type. The second search
    // includes ", expected " so that the same words earlier in the sentence are not replaced by
    // mistake.
    mismatch["invalidType"] = with_gap(
        with_gap(wrong_type, corvanta::describe_unexpected(ReadJson(true)), "{unexpected}"),
        expected_lead + std::string(corvanta::argument_type_text(ArgType::String)),
        expected_lead + "{expected}");
    mismatch["invalidValue"] = with_gap(
        with_gap(out_of_range, corvanta::describe_unexpected(ReadJson(70000)), "{unexpected}"),
        expected_lead + std::string(corvanta::argument_type_text(ArgType::Port)),
        expected_lead + "{expected}");
    Json expected;
    // This list is written by hand: a new ArgType has to be added here as well as in type_name, or
    // its wording is absent from the table.
    for (ArgType type : {ArgType::String, ArgType::Port, ArgType::UnsignedInteger, ArgType::Bytes,
                         ArgType::Boolean})
        expected[std::string(type_name(type))] = std::string(corvanta::argument_type_text(type));
    // Takes what follows the last ", expected ", so "a, expected b" gives "b". An element of a
    // byte array has no ArgType of its own to ask for this text.
    expected["byte"] =
        byte_out_of_range.substr(byte_out_of_range.rfind(expected_lead) + expected_lead.size());
    mismatch["expected"] = expected;

    Json unexpected;
    unexpected["null"] = corvanta::describe_unexpected(ReadJson(nullptr));
    unexpected["true"] = corvanta::describe_unexpected(ReadJson(true));
    unexpected["false"] = corvanta::describe_unexpected(ReadJson(false));
    // Only the first "5" is replaced, so the sample must not occur in the words before the value.
    unexpected["integer"] = with_gap(corvanta::describe_unexpected(ReadJson(5)), "5", "{value}");
    unexpected["float"] = with_gap(corvanta::describe_unexpected(ReadJson(1.5)), "1.5", "{value}");
    // The quotes are part of what is replaced, so {json} stands for the string with its quotes, as
    // JSON writes it.
    unexpected["string"] =
        with_gap(corvanta::describe_unexpected(ReadJson("x")), "\"x\"", "{json}");
    unexpected["array"] = corvanta::describe_unexpected(ReadJson::array());
    unexpected["object"] = corvanta::describe_unexpected(ReadJson::object());
    mismatch["unexpected"] = unexpected;
    return mismatch;
}

Json limits_json() {
    Json limits;
    limits["largestSafeNumber"] = corvanta::kLargestSafeNumber;
    limits["seriesKeyLength"] = corvanta::kMaxSeriesKeyChars;
    limits["secretKeyLength"] = corvanta::kMaxSecretNameChars;
    limits["secretValueLength"] = corvanta::kMaxSecretValueChars;
    limits["secretValueUtf16Bytes"] = corvanta::kMaxSecretUtf16Bytes;
    limits["exportNameLength"] = corvanta::kMaxExportNameChars;
    limits["exportBytes"] = corvanta::kMaxExportBytes;
    limits["ticketBytes"] = corvanta::kMaxTicketBytes;
    Json ports = Json::array();
    // Both ends are included. The counter is wider than 16 bits, so it could step past 65535 and
    // end the loop, where a 16-bit one would wrap to 0.
    for (unsigned port = corvanta::kFirstPrinterPort; port <= corvanta::kLastPrinterPort; ++port)
        ports.push_back(port);
    limits["printerPorts"] = ports;
    limits["printerNameLength"] = corvanta::kMaxPrinterNameChars;
    return limits;
}

} // namespace

// Writes to the file named by the one argument, or to the standard output.
int main(int argc, char** argv) {
    Json description;
    description["format"] = 1;
    description["commands"] = commands_json();
    description["bridgeErrors"] = bridge_json();
    description["mismatch"] = mismatch_json();
    description["limits"] = limits_json();
    // The text is complete before the file is opened, so an exception while building it leaves an
    // existing file as it was. dump throws on strings that are not valid UTF-8.
    const std::string text = description.dump(2) + "\n";
    // Any argument count other than one selects the standard output. Binary mode keeps line ends
    // as a single LF on platforms that would translate them.
    std::FILE* out = argc == 2 ? std::fopen(argv[1], "wb") : stdout;
    // Only fopen can give null here, so argv[1] exists whenever it is named below.
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // Buffered bytes may reach the disk only now, so a full disk can show up here after a complete
    // fwrite. The file is closed even when the write fell short.
    const bool closed = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0;
    // Either failure gives a non-zero exit status, which lets the calling build stop instead of
    // using a truncated description.
    return written && closed ? 0 : 1;
}
