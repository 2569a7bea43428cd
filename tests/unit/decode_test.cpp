#include "commands/arguments.hpp"
#include "commands/decode.hpp"
#include "commands/dispatcher.hpp"
#include "commands/host_commands.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvanta {
namespace {

// The arguments the dispatcher decodes for `command`.
std::span<const ArgSpec> specs_of(std::string_view command) {
    for (const CommandSpec& spec : host_command_table())
        if (spec.name == command)
            return spec.args;
    ADD_FAILURE() << "no command " << command;
    return {};
}

Result<DecodedArgs, std::string> decode(std::string_view command, std::string_view json) {
    auto document = parse_json(json);
    EXPECT_TRUE(document) << json;
    return decode_arguments(command, specs_of(command), *document);
}

struct Failure {
    std::string_view command;
    std::string_view args;
    std::string_view text;
};

// One row per way a page's arguments can be wrong, across all fifteen signatures.
const Failure kFailures[] = {
    {"set_window_theme", R"({})", "command set_window_theme missing required key theme"},
    {"set_window_theme", R"({"theme":5})",
     "invalid args `theme` for command `set_window_theme`: invalid type: integer `5`, expected a "
     "string"},
    {"set_window_theme", R"({"Theme":"light"})",
     "command set_window_theme missing required key theme"},
    {"counter_next", R"({"seriesKey":5})",
     "invalid args `seriesKey` for command `counter_next`: invalid type: integer `5`, expected a "
     "string"},
    {"counter_peek", R"({"series_key":"a"})",
     "command counter_peek missing required key seriesKey"},
    {"counter_raise_floor", R"({"seriesKey":"a"})",
     "command counter_raise_floor missing required key floor"},
    {"counter_raise_floor", R"({"seriesKey":"a","floor":-1})",
     "invalid args `floor` for command `counter_raise_floor`: invalid value: integer `-1`, "
     "expected u64"},
    {"counter_raise_floor", R"({"seriesKey":"a","floor":1.0})",
     "invalid args `floor` for command `counter_raise_floor`: invalid type: floating point `1.0`, "
     "expected u64"},
    {"counter_raise_floor", R"({"seriesKey":"a","floor":"7"})",
     "invalid args `floor` for command `counter_raise_floor`: invalid type: string \"7\", expected "
     "u64"},
    {"counter_raise_floor", R"({"seriesKey":"a","floor":18446744073709551616})",
     "invalid args `floor` for command `counter_raise_floor`: invalid type: floating point "
     "`18446744073709551616.0`, expected u64"},
    {"counter_raise_floor", R"({"seriesKey":"a","floor":null})",
     "invalid args `floor` for command `counter_raise_floor`: invalid type: null, expected u64"},
    {"terminal_secret_get", R"({"key":true})",
     "invalid args `key` for command `terminal_secret_get`: invalid type: boolean `true`, expected "
     "a string"},
    {"terminal_secret_set", R"({"key":"corvanta.terminal.a"})",
     "command terminal_secret_set missing required key value"},
    {"terminal_secret_clear", R"({"key":{}})",
     "invalid args `key` for command `terminal_secret_clear`: invalid type: map, expected a "
     "string"},
    {"save_text_file", R"({"fileName":"a.csv","mimeType":"text/csv"})",
     "command save_text_file missing required key contents"},
    {"print_raw", R"({"host":"10.0.0.2","port":70000,"bytes":[]})",
     "invalid args `port` for command `print_raw`: invalid value: integer `70000`, expected u16"},
    {"print_raw", R"({"host":"10.0.0.2","port":"9100","bytes":[]})",
     "invalid args `port` for command `print_raw`: invalid type: string \"9100\", expected u16"},
    {"print_raw", R"({"host":"10.0.0.2","port":9100,"bytes":[1,256]})",
     "invalid args `bytes` for command `print_raw`: invalid value: integer `256`, expected u8"},
    {"print_raw", R"({"host":"10.0.0.2","port":9100,"bytes":[1,-1]})",
     "invalid args `bytes` for command `print_raw`: invalid value: integer `-1`, expected u8"},
    {"print_raw", R"({"host":"10.0.0.2","port":9100,"bytes":"AAEC"})",
     "invalid args `bytes` for command `print_raw`: invalid type: string \"AAEC\", expected a "
     "sequence"},
    {"print_raw", R"({"host":"10.0.0.2","port":9100,"bytes":[1,"2"]})",
     "invalid args `bytes` for command `print_raw`: invalid type: string \"2\", expected u8"},
    {"print_raw", R"({"host":"10.0.0.2","port":9100,"bytes":[],"jobId":7})",
     "invalid args `jobId` for command `print_raw`: invalid type: integer `7`, expected a string"},
    {"print_raw", R"({"port":9100,"bytes":[]})", "command print_raw missing required key host"},
    {"print_raw_v2", R"({"host":"10.0.0.2","port":9100,"bytes":[]})",
     "command print_raw_v2 missing required key deadlineMs"},
    {"print_raw_v2", R"({"host":"10.0.0.2","port":9100,"bytes":[],"deadlineMs":1,"confirm":"yes"})",
     "invalid args `confirm` for command `print_raw_v2`: invalid type: string \"yes\", expected a "
     "boolean"},
    {"print_raw_v2", R"({"host":"10.0.0.2","port":9100,"bytes":[],"deadlineMs":1,"confirm":1})",
     "invalid args `confirm` for command `print_raw_v2`: invalid type: integer `1`, expected a "
     "boolean"},
    {"print_status_probe", R"({"host":"10.0.0.2","port":-1})",
     "invalid args `port` for command `print_status_probe`: invalid value: integer `-1`, expected "
     "u16"},
    {"print_system", R"({"printerName":"POS","bytes":[1],"deadlineMs":true})",
     "invalid args `deadlineMs` for command `print_system`: invalid type: boolean `true`, expected "
     "u64"},
    {"print_system", R"({"bytes":[1],"deadlineMs":1})",
     "command print_system missing required key printerName"},
};

TEST(ArgumentDecoding, RejectsWrongArgumentsWithTheBridgeTexts) {
    for (const auto& row : kFailures) {
        auto result = decode(row.command, row.args);
        ASSERT_FALSE(result) << row.command << " " << row.args;
        EXPECT_EQ(result.error(), row.text) << row.args;
    }
}

// The typed arguments a command receives, decoded from JSON text.
template <typename Args>
Result<Args, std::string> decode_as(std::string_view command, std::string_view json) {
    auto document = parse_json(json);
    EXPECT_TRUE(document) << json;
    return decode_typed<Args>(command, *document);
}

TEST(ArgumentDecoding, DecodesEverySignatureInDeclarationOrder) {
    auto raw = decode_as<PrintRawV2Args>(
        "print_raw_v2", R"({"confirm":true,"deadlineMs":18446744073709551615,"jobId":"j-1",
                          "bytes":[0,27,255],"port":65535,"host":"192.168.1.5","extra":{"x":1}})");
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(raw->host, "192.168.1.5");
    EXPECT_EQ(raw->port, 65535);
    EXPECT_EQ(raw->bytes, (std::vector<std::uint8_t>{0, 27, 255}));
    EXPECT_EQ(raw->job_id, "j-1");
    EXPECT_EQ(raw->deadline_ms, 18446744073709551615ull);
    EXPECT_EQ(raw->confirm, true);

    auto system = decode_as<PrintSystemArgs>(
        "print_system", R"({"deadlineMs":7,"jobId":"s","bytes":[9],"printerName":"POS 80"})");
    ASSERT_TRUE(system) << system.error();
    EXPECT_EQ(system->printer_name, "POS 80");
    EXPECT_EQ(system->bytes, (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(system->job_id, "s");
    EXPECT_EQ(system->deadline_ms, 7u);

    auto floor =
        decode_as<RaiseFloorArgs>("counter_raise_floor", R"({"floor":100,"seriesKey":"orders"})");
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->series_key, "orders");
    EXPECT_EQ(floor->floor, 100u);
    auto secret = decode_as<SecretSetArgs>("terminal_secret_set", R"({"value":"v","key":"k"})");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->key, "k");
    EXPECT_EQ(secret->value, "v");
    auto file = decode_as<SaveTextFileArgs>(
        "save_text_file", R"({"contents":"c","mimeType":"text/csv","fileName":"a.csv"})");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->file_name, "a.csv");
    EXPECT_EQ(file->mime_type, "text/csv");
    EXPECT_EQ(file->contents, "c");

    // Unknown keys are ignored: a command without arguments accepts any object.
    for (std::string_view command : {"app_info", "shell_ready", "list_system_printers"})
        EXPECT_TRUE(decode(command, R"({"anything":[1,2,3]})")) << command;
}

TEST(ArgumentDecoding, OptionalArgumentsMayBeMissingOrNull) {
    auto missing =
        decode_as<PrintRawArgs>("print_raw", R"({"host":"10.0.0.2","port":0,"bytes":[]})");
    auto null = decode_as<PrintRawArgs>("print_raw",
                                        R"({"host":"10.0.0.2","port":0,"bytes":[],"jobId":null})");
    ASSERT_TRUE(missing);
    ASSERT_TRUE(null);
    EXPECT_EQ(missing->job_id, std::nullopt);
    EXPECT_EQ(null->job_id, std::nullopt);

    auto v2 = decode_as<PrintRawV2Args>(
        "print_raw_v2", R"({"host":"h","port":1,"bytes":[],"deadlineMs":0,"confirm":null})");
    ASSERT_TRUE(v2);
    EXPECT_EQ(v2->confirm, std::nullopt);
    EXPECT_EQ(v2->job_id, std::nullopt);
}

TEST(ArgumentDecoding, TypedArgumentsRejectWithTheBridgeTexts) {
    // The same rows, through the typed decoding each command receives its arguments by.
    for (const auto& row : kFailures) {
        Result<void, std::string> typed;
        const auto check = [&](auto decoded) {
            if (!decoded)
                typed = failure(decoded.error());
        };
        const std::string_view c = row.command;
        if (c == "set_window_theme")
            check(decode_as<ThemeArgs>(c, row.args));
        else if (c == "counter_next" || c == "counter_peek")
            check(decode_as<SeriesKeyArgs>(c, row.args));
        else if (c == "counter_raise_floor")
            check(decode_as<RaiseFloorArgs>(c, row.args));
        else if (c == "terminal_secret_get" || c == "terminal_secret_clear")
            check(decode_as<SecretKeyArgs>(c, row.args));
        else if (c == "terminal_secret_set")
            check(decode_as<SecretSetArgs>(c, row.args));
        else if (c == "save_text_file")
            check(decode_as<SaveTextFileArgs>(c, row.args));
        else if (c == "print_raw")
            check(decode_as<PrintRawArgs>(c, row.args));
        else if (c == "print_raw_v2")
            check(decode_as<PrintRawV2Args>(c, row.args));
        else if (c == "print_status_probe")
            check(decode_as<PrintStatusProbeArgs>(c, row.args));
        else if (c == "print_system")
            check(decode_as<PrintSystemArgs>(c, row.args));
        else
            ADD_FAILURE() << "no argument struct for " << c;
        ASSERT_FALSE(typed) << row.command << " " << row.args;
        EXPECT_EQ(typed.error(), row.text);
    }
}

TEST(ArgumentDecoding, SecretArgumentsCanBeWiped) {
    auto secret = decode_as<SecretSetArgs>("terminal_secret_set", R"({"key":"k","value":"1234"})");
    ASSERT_TRUE(secret);
    wipe_strings(*secret);
    EXPECT_EQ(secret->key, "");
    EXPECT_EQ(secret->value, "");
}

TEST(ArgumentDecoding, ArgumentsThatAreNotAnObjectActAsAnEmptyObject) {
    for (std::string_view text : {"null", "[1,2]", "\"light\"", "5"}) {
        auto result = decode("set_window_theme", text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), "command set_window_theme missing required key theme");
    }
    EXPECT_TRUE(decode("app_info", "null"));
}

TEST(ArgumentDecoding, ByteArraysOfAnyLengthKeepTheirBytes) {
    std::string text = R"({"host":"h","port":1,"bytes":[)";
    for (int i = 0; i < 65536; ++i)
        text += std::to_string(i % 256) + (i + 1 < 65536 ? "," : "");
    text += "]}";
    auto result = decode_as<PrintRawArgs>("print_raw", text);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->bytes.size(), 65536u);
    EXPECT_EQ(result->bytes[65535], 255);
}

TEST(ArgumentDecoding, BytePayloadsAreRefusedForCommandsWithArguments) {
    // A command that takes nothing accepts the payload; any other is refused, naming the first
    // argument it declares.
    struct Row {
        std::string_view command;
        std::string_view refusal; // empty: accepted
    };
    const Row rows[] = {
        {"app_info", ""},
        {"shell_ready", ""},
        {"set_window_theme", "command set_window_theme expected a value for key theme but the IPC "
                             "call used a bytes payload"},
        {"counter_next", "command counter_next expected a value for key seriesKey but the IPC call "
                         "used a bytes payload"},
        {"counter_peek", "command counter_peek expected a value for key seriesKey but the IPC call "
                         "used a bytes payload"},
        {"counter_raise_floor", "command counter_raise_floor expected a value for key seriesKey "
                                "but the IPC call used a bytes payload"},
        {"terminal_secret_get", "command terminal_secret_get expected a value for key key but the "
                                "IPC call used a bytes payload"},
        {"terminal_secret_set", "command terminal_secret_set expected a value for key key but the "
                                "IPC call used a bytes payload"},
        {"terminal_secret_clear", "command terminal_secret_clear expected a value for key key but "
                                  "the IPC call used a bytes payload"},
        {"save_text_file", "command save_text_file expected a value for key fileName but the IPC "
                           "call used a bytes payload"},
        {"print_raw",
         "command print_raw expected a value for key host but the IPC call used a bytes payload"},
        {"print_raw_v2", "command print_raw_v2 expected a value for key host but the IPC call used "
                         "a bytes payload"},
        {"print_status_probe", "command print_status_probe expected a value for key host but the "
                               "IPC call used a bytes payload"},
        {"list_system_printers", ""},
        {"print_system", "command print_system expected a value for key printerName but the IPC "
                         "call used a bytes payload"},
    };
    EXPECT_EQ(host_command_table().size(), std::size(rows)) << "a command without a row";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        auto result = decode_byte_payload(row.command, specs_of(row.command));
        if (row.refusal.empty()) {
            EXPECT_TRUE(result);
            continue;
        }
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), row.refusal);
    }
}

// The table keeps each command's mode and secrecy: only these answer on the bridge's thread,
// and only these have their requests and answers wiped.
TEST(CommandTable, ImmediateAndSecretCommandsAreExactlyTheKnownOnes) {
    const std::vector<std::string_view> immediate = {"app_info", "set_window_theme", "shell_ready"};
    const std::vector<std::string_view> secret = {"terminal_secret_get", "terminal_secret_set"};
    const auto among = [](const std::vector<std::string_view>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    for (const CommandSpec& spec : host_command_table()) {
        SCOPED_TRACE(spec.name);
        EXPECT_EQ(spec.mode == CommandMode::Immediate, among(immediate, spec.name));
        EXPECT_EQ(spec.secrecy == Secrecy::CarriesSecret, among(secret, spec.name));
        EXPECT_EQ(carries_secret(spec.name), among(secret, spec.name));
    }
    EXPECT_FALSE(carries_secret("Terminal_secret_get"));
    EXPECT_FALSE(carries_secret(""));
}

TEST(JsonReader, DescribesFaultsWithTheirPosition) {
    struct Row {
        std::string_view text;
        std::string_view ends_with;
    };
    for (const Row& row : {Row{"", " at line 1 column 0"}, Row{"{\"a\":", " at line 1 column 5"},
                           Row{"{}\n x", " at line 2 column 2"}, Row{"[1,]", " at line 1 column 4"},
                           // JSON has no byte-order mark; the library would skip it without a word.
                           Row{"\xEF\xBB\xBF{}", " at line 1 column 1"}}) {
        auto result = parse_json(row.text);
        ASSERT_FALSE(result) << row.text;
        const auto& text = result.error().description;
        EXPECT_TRUE(text.size() > row.ends_with.size() &&
                    text.compare(text.size() - row.ends_with.size(), row.ends_with.size(),
                                 row.ends_with) == 0)
            << text;
    }
    EXPECT_TRUE(parse_json("{\"a\":1} \t\r\n"));
}

TEST(JsonReader, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
    std::string deep(1'000'000, '[');
    deep += std::string(1'000'000, ']');
    auto result = parse_json(deep);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description, "recursion limit exceeded");
    std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(parse_json(ok));
}

// The secret commands' reader reads what it accepts as the general reader does, and leaves the
// rest to it: the same document, or the same fault in the same words.
TEST(JsonReader, TheSecretReaderAgreesWithTheGeneralOne) {
    const std::string_view texts[] = {
        R"({"key":"corvanta.terminal.pin","value":"hunter2hunter2hunter2"})",
        R"({})",
        " \t\r\n{ \"key\" :\t\"a\" ,\n\"value\":\"\" } \n",
        R"({"value":"\"\\\/\b\f\n\r\t"})",
        R"({"value":"7\u0000Z\u00e9#41\u20AC\ud83d\ude00"})",
        "{\"value\":\"caf\xc3\xa9 \xf0\x9f\x98\x80 \x7f\"}",
        R"({"value":"first","value":"last"})",
        R"({"key":"k","value":1234})",
        R"({"key":"k","value":null})",
        R"({"key":"k","value":["1","2"]})",
        R"({"key":{"value":"x"}})",
        R"(["key","value"])",
        R"("value")",
        "",
        "{",
        R"({"key":"k",})",
        R"({"key":"k"}x)",
        R"({"key":"k"}{})",
        R"({"key" "k"})",
        R"({key:"k"})",
        R"({"value":"unterminated})",
        R"({"value":"ends in a backslash\)",
        R"({"value":"\x"})",
        R"({"value":"\u12"})",
        R"({"value":"\u12G4"})",
        R"({"value":"\ud83d"})",
        R"({"value":"\ud83d\u0041"})",
        R"({"value":"\ude00"})",
        "{\"value\":\"tab\tinside\"}",
        "{\"value\":\"\xc3\"}",
        "{\"value\":\"\xc0\xaf\"}",
        "{\"value\":\"\xed\xa0\x80\"}",
        "\xEF\xBB\xBF{\"value\":\"x\"}",
        std::string_view("{\"value\":\"x\"}\0tail", 18),
        std::string_view("{\"value\":\"x\0y\"}", 15),
    };
    for (std::string_view text : texts) {
        SCOPED_TRACE(text);
        auto general = parse_json(text);
        auto secret = parse_secret_json(text);
        ASSERT_EQ(bool(secret), bool(general));
        if (general)
            EXPECT_EQ(*secret, *general);
        else
            EXPECT_EQ(secret.error().description, general.error().description);
    }
}

TEST(JsonReader, ShortensLongStringsInDescriptions) {
    std::string text(1'000'000, 'x');
    auto description = describe_unexpected(Json(text));
    EXPECT_LT(description.size(), 200u);
    EXPECT_NE(description.find("(1000000 bytes)"), std::string::npos);
}

} // namespace
} // namespace corvanta
