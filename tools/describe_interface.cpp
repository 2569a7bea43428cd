// Prints the host's interface as the web application sees it, as JSON: every command of the
// registry with its arguments, its answer's shape and every error it can answer, the bridge's
// own rejection texts and the limits the services enforce. The build writes it to
// interface.json; the web team's typed client and reference page are generated from that file,
// so neither can drift from the table the dispatcher runs.
#include "commands/host_commands.hpp"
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

using corvanta::ArgType;
using corvanta::ErrorCase;
using corvanta::ErrorForm;
using corvanta::ErrorPayload;
using corvanta::ValueKind;
using corvanta::ValueShape;
using Json = nlohmann::ordered_json;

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
    return "unknown";
}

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

Json shape_json(const ValueShape& shape) {
    Json out;
    switch (shape.kind) {
    case ValueKind::Null:
        out["type"] = "null";
        break;
    case ValueKind::Integer:
        out["type"] = "integer";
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
        out["of"] = shape_json(*shape.inner);
        break;
    case ValueKind::Array:
        out["type"] = "array";
        out["items"] = shape_json(*shape.inner);
        break;
    case ValueKind::Object: {
        out["type"] = "object";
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
    std::string pattern(error.before);
    if (error.payload != ErrorPayload::None)
        pattern += "{" + std::string(payload_name(error.payload)) + "}";
    pattern += error.after;
    return pattern;
}

Json error_json(const ErrorCase& error, ErrorForm form) {
    Json out;
    if (form == ErrorForm::CommandError) {
        out["code"] = std::string(error.code);
        out["errorType"] = std::string(error.type);
    }
    Json message;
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
    for (const corvanta::CommandSignature& command : corvanta::kCommandSignatures) {
        Json out;
        out["name"] = std::string(command.name);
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

Json bridge_json() {
    Json errors = Json::array();
    auto add = [&](std::string_view condition, std::string_view pattern) {
        Json error;
        error["condition"] = std::string(condition);
        error["pattern"] = std::string(pattern);
        errors.push_back(error);
    };
    add("not_allowed", "Command {name} not allowed by ACL");
    add("not_found", "Command {name} not found");
    add("missing_key", "command {command} missing required key {key}");
    add("invalid_args", "invalid args `{key}` for command `{command}`: {mismatch}");
    add("bytes_payload",
        "command {command} expected a value for key {key} but the IPC call used a bytes payload");
    return errors;
}

Json mismatch_json() {
    Json mismatch;
    mismatch["invalidType"] = "invalid type: {unexpected}, expected {expected}";
    mismatch["invalidValue"] = "invalid value: {unexpected}, expected {expected}";
    mismatch["expected"] = {{"string", "a string"},  {"port", "u16"},          {"u64", "u64"},
                            {"bytes", "a sequence"}, {"boolean", "a boolean"}, {"byte", "u8"}};
    mismatch["unexpected"] = {{"null", "null"},
                              {"true", "boolean `true`"},
                              {"false", "boolean `false`"},
                              {"integer", "integer `{value}`"},
                              {"float", "floating point `{value}`"},
                              {"string", "string {json}"},
                              {"array", "sequence"},
                              {"object", "map"}};
    return mismatch;
}

Json limits_json() {
    Json limits;
    limits["largestSafeNumber"] = corvanta::kLargestSafeNumber;
    limits["seriesKeyLength"] = corvanta::kMaxSeriesKeyChars;
    limits["secretKeyLength"] = corvanta::kMaxSecretNameChars;
    limits["secretValueLength"] = corvanta::kMaxSecretValueChars;
    limits["exportNameLength"] = corvanta::kMaxExportNameChars;
    limits["exportBytes"] = corvanta::kMaxExportBytes;
    limits["ticketBytes"] = corvanta::kMaxTicketBytes;
    Json ports = Json::array();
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
    const std::string text = description.dump(2) + "\n";
    std::FILE* out = argc == 2 ? std::fopen(argv[1], "wb") : stdout;
    if (out == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    const bool closed = (out == stdout ? std::fflush(out) : std::fclose(out)) == 0;
    return written && closed ? 0 : 1;
}
