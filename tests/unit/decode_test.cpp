/*
 * Checks how a command's JSON arguments become typed values, how wrong input is refused word for
 * word, and how the JSON readers underneath behave. Small helpers send a text either through the
 * specs found in the command table or through the specs tied to an argument struct, and the tests
 * compare the outcome with literal expectations. Other tests compare routes with each other: a
 * text goes through the direct decoder and through tree_decode, which serves as the reference, and
 * both must give equal values or equal error texts. The reader for secret commands is also
 * compared with the general one, event by event. The tests change no state in common, so their
 * order does not matter.
 */
#include "commands/arguments.hpp"
#include "commands/decode.hpp"
#include "commands/dispatcher.hpp"
#include "commands/host_commands.hpp"
#include "tree_decode.hpp"

#include <algorithm>
#include <gtest/gtest.h>

namespace corvanta {
namespace {

// The arguments the dispatcher decodes for `command`.
std::span<const ArgSpec> specs_of(std::string_view command) {
    // A linear search by exact name, so a test decodes with the very specs the table declares and
    // follows any change made to them.
    for (const CommandSpec& spec : host_command_table())
        if (spec.name == command)
            return spec.args;
    // Records the failure without leaving the function: the ASSERT macros return nothing and so
    // cannot be used in a function that returns a value.
    ADD_FAILURE() << "no command " << command;
    // With no specs the decoding has nothing to require and would accept any object. It is the
    // failure recorded above, not this result, that makes a misspelt command name visible.
    return {};
}

// Untyped decoding by the table's specs. The result shows only whether the arguments were accepted
// and, if not, the text; tests that look at single values go through decode_as instead.
Result<DecodedArgs, std::string> decode(std::string_view command, std::string_view json) {
    return decode_json_arguments(command, specs_of(command), json);
}

// The views point at string literals, which live as long as the program, so the constant array of
// rows owns nothing and can be shared by several tests.
struct Failure {
    // Used twice: to look up the specs in the table, and in the typed test to choose the argument
    // struct. A new command name here therefore also needs a branch in that test.
    std::string_view command;
    // The arguments as JSON text, not as parsed values, because how a number is written matters:
    // 1.0 is refused for a u64 as a floating point, although its value is whole.
    std::string_view args;
    // The complete error, compared for equality, so a change of wording, quoting or the order of
    // its parts fails the row.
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

// Runs every row through the table's specs. The rows also pin how a number is classed before it is
// checked: -1 is an integer with an invalid value for u64, while 18446744073709551616, one more
// than a u64 can hold, is reported as a floating point and so as an invalid type.
TEST(ArgumentDecoding, RejectsWrongArgumentsWithTheBridgeTexts) {
    for (const auto& row : kFailures) {
        auto result = decode(row.command, row.args);
        // Has to come before error() is read, since an accepted row holds no error. It ends the
        // test at the first row that is wrongly accepted, and later rows are then not run.
        ASSERT_FALSE(result) << row.command << " " << row.args;
        // An EXPECT, so that one differing text does not hide the differences in the rows after
        // it.
        EXPECT_EQ(result.error(), row.text) << row.args;
    }
}

// The typed arguments a command receives, decoded from JSON text.
template <typename Args>
Result<Args, std::string> decode_as(std::string_view command, std::string_view json) {
    // The specs come from the struct, not from the command table, and the name is not looked up
    // here. A caller must pair the name with the right struct itself.
    auto decoded = decode_json_arguments(command, kArgSpecs<Args>, json);
    // The two steps fail separately. A refusal of the text is passed on unchanged, and because
    // Args differs from DecodedArgs the error has to be wrapped again in the new result type.
    if (!decoded)
        return failure(std::move(decoded.error()));
    // Reached only with decoded arguments, so the dereference is valid. The command name goes
    // along because this step returns a Result too and can refuse with a text of its own.
    return decode_typed<Args>(command, *decoded);
}

// The texts give the members in another order than the structs are checked in, so a value that was
// matched by its place in the text instead of by its key would land in the wrong field.
TEST(ArgumentDecoding, DecodesEverySignatureInDeclarationOrder) {
    // Uses the largest value of each number type: 65535 for the port, 255 for a byte and
    // 18446744073709551615 for the deadline. The member named extra belongs to no argument and
    // must not disturb the others.
    auto raw = decode_as<PrintRawV2Args>(
        "print_raw_v2", R"({"confirm":true,"deadlineMs":18446744073709551615,"jobId":"j-1",
                          "bytes":[0,27,255],"port":65535,"host":"192.168.1.5","extra":{"x":1}})");
    // Stops before the fields are read through the pointer, and prints the refusal, which says
    // more than a bare false.
    ASSERT_TRUE(raw) << raw.error();
    EXPECT_EQ(raw->host, "192.168.1.5");
    EXPECT_EQ(raw->port, 65535);
    EXPECT_EQ(raw->bytes, (std::vector<std::uint8_t>{0, 27, 255}));
    EXPECT_EQ(raw->job_id, "j-1");
    // Compares all 64 bits. A value that passed through a double on its way would come out as
    // 18446744073709551616, since a double cannot hold this number exactly.
    EXPECT_EQ(raw->deadline_ms, 18446744073709551615ull);
    EXPECT_EQ(raw->confirm, true);

    auto system = decode_as<PrintSystemArgs>(
        "print_system", R"({"deadlineMs":7,"jobId":"s","bytes":[9],"printerName":"POS 80"})");
    ASSERT_TRUE(system) << system.error();
    EXPECT_EQ(system->printer_name, "POS 80");
    EXPECT_EQ(system->bytes, (std::vector<std::uint8_t>{9}));
    EXPECT_EQ(system->job_id, "s");
    EXPECT_EQ(system->deadline_ms, 7u);

    // Two arguments of different types in swapped order: 100 must reach the number and "orders"
    // the string.
    auto floor =
        decode_as<RaiseFloorArgs>("counter_raise_floor", R"({"floor":100,"seriesKey":"orders"})");
    ASSERT_TRUE(floor);
    EXPECT_EQ(floor->series_key, "orders");
    EXPECT_EQ(floor->floor, 100u);
    // Both arguments are strings here, so a swap would not be caught by the types. Only the
    // distinct values k and v show that each one reached its own field.
    auto secret = decode_as<SecretSetArgs>("terminal_secret_set", R"({"value":"v","key":"k"})");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->key, "k");
    EXPECT_EQ(secret->value, "v");
    // Three strings in reverse order, again told apart by their values alone.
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

// An optional argument that is absent and one given as null must both end as an empty optional, so
// a command need not tell the two apart. Port 0 and an empty byte array are accepted on the way,
// as values inside their ranges.
TEST(ArgumentDecoding, OptionalArgumentsMayBeMissingOrNull) {
    auto missing =
        decode_as<PrintRawArgs>("print_raw", R"({"host":"10.0.0.2","port":0,"bytes":[]})");
    auto null = decode_as<PrintRawArgs>("print_raw",
                                        R"({"host":"10.0.0.2","port":0,"bytes":[],"jobId":null})");
    // Both results are tested before either is dereferenced below.
    ASSERT_TRUE(missing);
    ASSERT_TRUE(null);
    EXPECT_EQ(missing->job_id, std::nullopt);
    EXPECT_EQ(null->job_id, std::nullopt);

    // Here confirm is null and jobId is left out, so both forms occur in one call. The deadline of
    // 0 is a given value and satisfies the required key; it does not count as missing.
    auto v2 = decode_as<PrintRawV2Args>(
        "print_raw_v2", R"({"host":"h","port":1,"bytes":[],"deadlineMs":0,"confirm":null})");
    ASSERT_TRUE(v2);
    // Null must give an empty optional and not false, otherwise a command could not tell "not
    // answered" from a refusal.
    EXPECT_EQ(v2->confirm, std::nullopt);
    EXPECT_EQ(v2->job_id, std::nullopt);
}

// Repeats the table of failures with specs taken from the structs. Since both tests expect
// identical texts, specs in the command table that drift away from those of a struct show up here
// for the commands that have rows.
TEST(ArgumentDecoding, TypedArgumentsRejectWithTheBridgeTexts) {
    // The same rows, through the typed decoding each command receives its arguments by.
    for (const auto& row : kFailures) {
        // Holds just the error, because the decoded types differ from branch to branch. It is
        // created anew for each row, so no failure is carried over from the row before.
        Result<void, std::string> typed;
        // A generic lambda, since each branch passes a Result of another argument struct. They
        // share the error type, and that is all it takes from them.
        const auto check = [&](auto decoded) {
            if (!decoded)
                typed = failure(decoded.error());
        };
        // The struct is a template argument and must be known at compile time, so the name read at
        // run time is turned into a type by this chain of comparisons. Commands that share a
        // struct share a branch.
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
        // Fails when the arguments were accepted, since then nothing was stored in typed. It also
        // guards the call to error() below.
        ASSERT_FALSE(typed) << row.command << " " << row.args;
        EXPECT_EQ(typed.error(), row.text);
    }
}

// Wiping must reach each string of the struct, the key as well as the value. What is checked is
// that both read as empty afterwards.
TEST(ArgumentDecoding, SecretArgumentsCanBeWiped) {
    auto secret = decode_as<SecretSetArgs>("terminal_secret_set", R"({"key":"k","value":"1234"})");
    ASSERT_TRUE(secret);
    wipe_strings(*secret);
    EXPECT_EQ(secret->key, "");
    EXPECT_EQ(secret->value, "");
}

// Valid JSON that is not an object is not refused for its kind. It behaves like {}, so a required
// argument is reported as missing and a command without arguments still succeeds.
TEST(ArgumentDecoding, ArgumentsThatAreNotAnObjectActAsAnEmptyObject) {
    // The text "light" between quotes is a bare string; it must not be taken for the theme itself,
    // although it would be a string of the right type.
    for (std::string_view text : {"null", "[1,2]", "\"light\"", "5"}) {
        auto result = decode("set_window_theme", text);
        ASSERT_FALSE(result) << text;
        EXPECT_EQ(result.error(), "command set_window_theme missing required key theme");
    }
    // No argument is required here, so the same null that fails for set_window_theme is accepted.
    EXPECT_TRUE(decode("app_info", "null"));
}

// A large array must come through with its full length and its last byte intact, with no limit or
// truncation at 65536 elements.
TEST(ArgumentDecoding, ByteArraysOfAnyLengthKeepTheirBytes) {
    std::string text = R"({"host":"h","port":1,"bytes":[)";
    // The elements run from 0 to 255 and start again, 256 times over. No comma follows the last
    // element, because JSON does not allow a trailing one.
    for (int i = 0; i < 65536; ++i)
        text += std::to_string(i % 256) + (i + 1 < 65536 ? "," : "");
    text += "]}";
    auto result = decode_as<PrintRawArgs>("print_raw", text);
    ASSERT_TRUE(result);
    // An ASSERT, because indexing element 65535 of a shorter vector would read past its end.
    ASSERT_EQ(result->bytes.size(), 65536u);
    // 65535 % 256 is 255, so the last element is a full byte that differs from a zero left by mere
    // allocation.
    EXPECT_EQ(result->bytes[65535], 255);
}

TEST(ArgumentDecoding, BytePayloadsAreRefusedForCommandsWithArguments) {
    // A command that takes nothing accepts the payload; any other is refused, naming the first
    // argument it declares.
    struct Row {
        // Looked up in the table through specs_of, so a row for a command that does not exist
        // fails there.
        std::string_view command;
        std::string_view refusal; // empty: accepted
    };
    // The order of the specs matters for these texts: terminal_secret_set declares key before
    // value, so its refusal names key. Putting another argument first in a signature changes the
    // text.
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
    // The loop below visits only the rows, so a command added to the table alone would go
    // untested. Comparing the counts makes that an error.
    EXPECT_EQ(host_command_table().size(), std::size(rows)) << "a command without a row";
    for (const Row& row : rows) {
        // Adds the command's name to each failure inside the loop, since the assertions themselves
        // do not print it.
        SCOPED_TRACE(row.command);
        // The call takes no payload: the outcome depends on the command's name and its specs
        // alone.
        auto result = decode_byte_payload(row.command, specs_of(row.command));
        // An accepted row has no error to compare, so it ends here, before error() is called.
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
    // Each command not named here must have another mode. A new immediate command therefore has to
    // be entered in this list on purpose.
    const std::vector<std::string_view> immediate = {"app_info", "set_window_theme", "shell_ready"};
    // terminal_secret_clear is not in the list: its arguments are a key without a value.
    const std::vector<std::string_view> secret = {"terminal_secret_get", "terminal_secret_set"};
    // Exact comparison, linear in the few names, and false for a name that is not listed.
    const auto among = [](const std::vector<std::string_view>& names, std::string_view name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Walks the table and not the two lists, so a command added later is checked too.
    for (const CommandSpec& spec : host_command_table()) {
        SCOPED_TRACE(spec.name);
        // Compares two truth values, which catches both directions: a listed command that lost its
        // mode and an unlisted one that gained it.
        EXPECT_EQ(spec.mode == CommandMode::Immediate, among(immediate, spec.name));
        EXPECT_EQ(spec.secrecy == Secrecy::CarriesSecret, among(secret, spec.name));
        // The lookup by name must give the same answer as the field in the table, since code that
        // has only the name depends on it.
        EXPECT_EQ(carries_secret(spec.name), among(secret, spec.name));
    }
    // The name is matched exactly, including its case, and an unknown or empty name answers false.
    EXPECT_FALSE(carries_secret("Terminal_secret_get"));
    EXPECT_FALSE(carries_secret(""));
}

TEST(JsonReader, DescribesFaultsWithTheirPosition) {
    struct Row {
        std::string_view text;
        // Only the end of the description is compared, so the wording before the position is left
        // open.
        std::string_view ends_with;
    };
    // When the text ends too early the column is the number of characters read: none for the empty
    // text, five for the unfinished object. The last row must stop at the very first byte of the
    // mark.
    for (const Row& row : {Row{"", " at line 1 column 0"}, Row{"{\"a\":", " at line 1 column 5"},
                           Row{"{}\n x", " at line 2 column 2"}, Row{"[1,]", " at line 1 column 4"},
                           // JSON has no byte-order mark; the library would skip it without a word.
                           Row{"\xEF\xBB\xBF{}", " at line 1 column 1"}}) {
        auto result = parse_json(row.text);
        ASSERT_FALSE(result) << row.text;
        const auto& text = result.error().description;
        // The size is tested first because the subtraction is unsigned and would wrap around for a
        // description shorter than the ending. Being strictly longer also demands some text before
        // the position.
        EXPECT_TRUE(text.size() > row.ends_with.size() &&
                    text.compare(text.size() - row.ends_with.size(), row.ends_with.size(),
                                 row.ends_with) == 0)
            << text;
    }
    // Whitespace after the value is not a fault, unlike the x in the third row above.
    EXPECT_TRUE(parse_json("{\"a\":1} \t\r\n"));
}

// The depth must be refused by counting. A reader that recursed without a limit would use up the
// stack on such a text and end the whole test program.
TEST(JsonReader, RefusesNestingBeyondTheLimitWithoutExhaustingTheStack) {
    // The brackets are balanced, so apart from its depth the text is valid JSON and nothing else
    // can be the reason for the refusal.
    std::string deep(1'000'000, '[');
    deep += std::string(1'000'000, ']');
    auto result = parse_json(deep);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description, "recursion limit exceeded");
    // Exactly the limit is still accepted, which fixes the boundary as inclusive.
    std::string ok = std::string(kMaxJsonDepth, '[') + std::string(kMaxJsonDepth, ']');
    EXPECT_TRUE(parse_json(ok));
}

// What a reader reports, one line per event.
struct EventLog final : JsonEvents {
    // Entries stand in the order of the calls. Comparing two of these vectors thus compares the
    // kind, the order and the value of all events at once.
    std::vector<std::string> lines;

    void null() override { lines.emplace_back("null"); }
    void boolean(bool value) override { lines.push_back(value ? "true" : "false"); }
    // Signed and unsigned numbers get different words, so a reader that reports 5 through the
    // other callback differs in the log even though the value is equal.
    void number_integer(std::int64_t value) override {
        lines.push_back("integer " + std::to_string(value));
    }
    void number_unsigned(std::uint64_t value) override {
        lines.push_back("unsigned " + std::to_string(value));
    }
    void number_float(double value) override { lines.push_back("float " + std::to_string(value)); }
    // The text arrives by a reference that could be changed; the log copies it and leaves it as it
    // was.
    void string(std::string& text) override { lines.push_back("string " + text); }
    void start_object() override { lines.emplace_back("{"); }
    // A name is marked differently from a string value, so a key reported as a value, or the
    // reverse, cannot pass as equal.
    void key(std::string& name) override { lines.push_back("key " + name); }
    void end_object() override { lines.emplace_back("}"); }
    void start_array() override { lines.emplace_back("["); }
    void end_array() override { lines.emplace_back("]"); }
};

// The same arguments, or the same rejection in the same words.
void expect_same(const Result<DecodedArgs, std::string>& decoded,
                 const Result<DecodedArgs, std::string>& expected) {
    // The message is built only when the two disagree, and then exactly one side holds an error,
    // which is the one it reads. In this helper the ASSERT returns to the calling test, which goes
    // on with its next text.
    ASSERT_EQ(bool(decoded), bool(expected))
        << (decoded ? "decoded; expected: " + expected.error() : "refused: " + decoded.error());
    // Both sides agree by now, so testing one of them is enough to choose between comparing values
    // and comparing errors.
    if (expected)
        EXPECT_TRUE(decoded->values() == expected->values());
    else
        EXPECT_EQ(decoded.error(), expected.error());
}

// The secret commands' reader reports what it accepts as the general reader does, and leaves
// the rest to it; either way a secret command's arguments decode as the document path decodes
// them.
TEST(JsonReader, TheSecretReaderAgreesWithTheGeneralOne) {
    // Raw literals keep JSON escapes as they are written, ordinary ones spell out single bytes.
    // The last two rows give their length, because a view made from a plain literal would stop at
    // the zero byte: {"value":"x"} is 13 bytes, and with the zero and "tail" it is 18.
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
    // The first rows are the shape that reader exists for: it must take them itself.
    constexpr std::size_t kTakenByTheSecretReader = 7;
    const auto specs = specs_of("terminal_secret_set");
    // Goes by index because a row's position says whether the secret reader has to take it. New
    // rows of that shape belong at the front, together with a higher count.
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        const std::string_view text = texts[i];
        SCOPED_TRACE(::testing::PrintToString(std::string(text)));
        EventLog secret_events;
        EventLog general_events;
        // The answer is only whether the reader took the text, with no reason given. When it did
        // not, its log is not looked at.
        const bool taken = read_string_members(text, secret_events);
        // Checked in both directions: rows 0 to 6 must be taken, and from row 7 on, where value is
        // the number 1234, the reader must decline.
        EXPECT_EQ(taken, i < kTakenByTheSecretReader);
        const auto general = read_json(text, general_events);
        if (taken) {
            EXPECT_TRUE(general);
            EXPECT_EQ(secret_events.lines, general_events.lines);
        }
        // A secret command's arguments decode as any other command's would.
        expect_same(
            decode_json_arguments("terminal_secret_set", specs, text, Secrecy::CarriesSecret),
            decode_json_arguments("terminal_secret_set", specs, text, Secrecy::None));
        // Also compares with the reference, so that the two calls above cannot agree on the same
        // wrong result.
        expect_same(
            decode_json_arguments("terminal_secret_set", specs, text, Secrecy::CarriesSecret),
            tree_decode::decode_text("terminal_secret_set", specs, text));
    }
}

// Texts where reading straight from the text could part from parsing a document first and
// decoding it: which failure wins, repeated keys, numbers at the edges, nesting, faults of the
// text after a bad argument, and members the command does not read.
std::vector<std::string> tricky_texts() {
    using namespace std::string_literals;
    // Owned strings and not views, because some texts are put together at run time further down.
    // The s suffix keeps the full length of literals that contain a zero byte.
    std::vector<std::string> texts = {
        "",
        "{}",
        "null",
        "[]",
        "5",
        "\"host\"",
        "true",
        " \t\n{ } \r\n",
        "\xEF\xBB\xBF{}",
        // Repeated keys: the last one counts, whatever the first one was.
        R"({"bytes":[1,2],"bytes":[3]})",
        R"({"bytes":[256],"bytes":[7]})",
        R"({"bytes":[7],"bytes":[256]})",
        R"({"bytes":[7],"bytes":null})",
        R"({"port":1,"port":"x"})",
        R"({"port":"x","port":1})",
        R"({"seriesKey":5,"seriesKey":"a"})",
        R"({"key":"a","key":{"x":1}})",
        R"({"theme":"x","theme":null})",
        R"({"jobId":"j","jobId":null})",
        R"({"value":"first","value":"last","key":"k"})",
        R"({"key":"k","value":"a","value":"b","other":1})",
        // Which failure wins: the first spec's, whatever the order of the members.
        R"({"host":"h","port":1,"bytes":[1,300]})",
        R"({"port":1,"bytes":[300]})",
        R"({"bytes":[300],"host":5})",
        R"({"host":"h","port":70000,"bytes":[300]})",
        R"({"bytes":[1,"2",300],"port":-1,"host":"h"})",
        R"({"printerName":"P","bytes":{},"deadlineMs":-1})",
        R"({"seriesKey":"s","floor":1.5,"extra":[1,{"floor":2}]})",
        // A fault of the text beats every argument's failure.
        R"({"host":5,"bytes":[300]} x)",
        R"({"host":5,"bytes":[300],})",
        R"({"host":5,"bytes":[300])",
        R"({"bytes":[1,2,)",
        R"({"bytes":[1 2]})",
        R"({"host":5,"port":1e400})",
        R"({"seriesKey":5,"floor":-1e400})",
        "{\"host\":5,\"bytes\":[1]}\0tail"s,
        "{\"bytes\":[1,\0]}"s,
        "\0"s,
        "{\"host\":\"a\xff\",\"port\":1}",
        // Numbers at the edges of each type.
        R"({"host":"h","port":65535,"bytes":[0,255],"deadlineMs":18446744073709551615})",
        R"({"host":"h","port":65536,"bytes":[]})",
        R"({"host":"h","port":-0,"bytes":[]})",
        R"({"host":"h","port":1.0,"bytes":[]})",
        R"({"host":"h","port":1e2,"bytes":[]})",
        R"({"host":"h","port":0,"bytes":[-0]})",
        R"({"host":"h","port":0,"bytes":[1E+2]})",
        R"({"host":"h","port":0,"bytes":[255.0]})",
        R"({"seriesKey":"s","floor":-0})",
        R"({"seriesKey":"s","floor":18446744073709551616})",
        R"({"seriesKey":"s","floor":-9223372036854775808})",
        R"({"seriesKey":"s","floor":-9223372036854775809})",
        R"({"seriesKey":"s","floor":0.0})",
        R"({"seriesKey":"s","floor":1e-400})",
        // Each kind of element that is not a byte, and elements after the first bad one.
        R"({"host":"h","port":0,"bytes":[1,null,300]})",
        R"({"host":"h","port":0,"bytes":[true]})",
        R"({"host":"h","port":0,"bytes":[[2],300]})",
        R"({"host":"h","port":0,"bytes":[{"a":1},"x"]})",
        R"({"host":"h","port":0,"bytes":[[],[[]],{}]})",
        R"({"host":"h","port":0,"bytes":["a long element that the description shortens, past its sixty-four bytes"]})",
        // Null and each other type where a value of another type is wanted.
        R"({"host":"h","port":1,"bytes":[],"jobId":null,"deadlineMs":0,"confirm":null})",
        R"({"host":null,"port":null,"bytes":null,"deadlineMs":null,"confirm":false})",
        R"({"host":["h"],"port":{},"bytes":"AAEC","deadlineMs":true,"confirm":0})",
        R"({"fileName":"a","mimeType":"b","contents":"\u00e9\ud83d\ude00\n"})",
        R"({"theme":"dark","seriesKey":"s","key":"k","value":"v","printerName":"p"})",
        R"({"theme":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9","port":"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"})",
        // Keys where the command's keys are only elsewhere: nested, escaped, in another case.
        R"({"extra":{"host":5,"bytes":[300]},"x":[{"port":"p"}]})",
        R"([{"host":"h"}])",
        R"({"h\u006fst":"h","port":1,"bytes":[]})",
        R"({"Host":"h","port":1,"bytes":[]})",
        R"({"key":"k","value":"v"})",
        R"({"key":"k","value":"v","extra":[1]})",
        // The plain shape, read by hand, and each edge where that reading hands over: spacing
        // anywhere, byte elements at their edges, numbers written otherwise, escapes and
        // non-ASCII text, unknown members of every plain kind and one kind beyond them.
        R"({"host":"192.168.77.10","port":9100,"bytes":[0,1,9,10,99,100,199,200,255],"jobId":"x"})",
        " {\t\"host\" : \"h\" ,\r\n\"port\":\n0 , \"bytes\" : [ 1 ,2\t, 3 ] } \n",
        R"({"host":"h","port":1,"bytes":[1,2],"bytes":[]})",
        R"({"host":"h","port":1,"bytes":[],"bytes":[1,2]})",
        R"({"host":"h","port":1,"bytes":[1,256]})",
        R"({"host":"h","port":1,"bytes":[1,2560]})",
        R"({"host":"h","port":1,"bytes":[1,1000]})",
        R"({"host":"h","port":1,"bytes":[01]})",
        R"({"host":"h","port":1,"bytes":[00]})",
        R"({"host":"h","port":1,"bytes":[2.5]})",
        R"({"host":"h","port":1,"bytes":[2e0]})",
        R"({"host":"h","port":1,"bytes":[1,]})",
        R"({"host":"h","port":1,"bytes":[,1]})",
        R"({"host":"h","port":1,"bytes":[1 2]})",
        R"({"host":"h","port":1,"bytes":[1]]})",
        R"({"host":"h","port":1,"bytes":[1})",
        R"({"host":"h","port":1,"bytes":[)",
        R"({"host":"h","port":01,"bytes":[]})",
        R"({"host":"h","port":65535,"bytes":[]})",
        R"({"host":"h","port":655350,"bytes":[]})",
        R"({"host":"h","port":99999999999999999999999,"bytes":[]})",
        R"({"seriesKey":"s","floor":18446744073709551615})",
        R"({"seriesKey":"s","floor":18446744073709551620})",
        R"({"seriesKey":"s","floor":184467440737095516150})",
        R"({"seriesKey":"s","floor":0})",
        R"({"seriesKey":"s","floor":7,"floor":0})",
        R"({"host":"h\"q","port":1,"bytes":[]})",
        R"({"host":"h\/","port":1,"bytes":[]})",
        "{\"host\":\"caf\xc3\xa9\",\"port\":1,\"bytes\":[]}",
        "{\"host\":\"del\x7f\",\"port\":1,\"bytes\":[]}",
        "{\"host\":\"tab\there\",\"port\":1,\"bytes\":[]}",
        R"({"host":"","port":1,"bytes":[],"jobId":""})",
        R"({"host":"h","port":1,"bytes":[],"confirm":true,"deadlineMs":0,"confirm":false})",
        R"({"host":"h","port":1,"bytes":[],"deadlineMs":0,"confirm":tru})",
        R"({"host":"h","port":1,"bytes":[],"deadlineMs":0,"confirm":truex})",
        R"({"host":"h","port":1,"bytes":[],"jobId":nul})",
        R"({"host":"h","port":1,"bytes":[],"x":{"a":[1,-2.5,"s",true,false,null,{}],"b":{"c":[]}}})",
        R"({"host":"h","port":1,"bytes":[],"x":[[[[[[[[1]]]]]]]]})",
        R"({"host":"h","port":1,"bytes":[],"x":[[[[[[[[[1]]]]]]]]]})",
        R"({"host":"h","port":1,"bytes":[],"x":-0,"y":0.5,"z":-12.25})",
        R"({"host":"h","port":1,"bytes":[],"x":1e400})",
        R"({"host":"h","port":1,"bytes":[],"x":-})",
        R"({"host":"h","port":1,"bytes":[],"x":01})",
        R"({"host":"h","port":1,"bytes":[],"x":1.})",
        R"({"host":"h","port":1,"bytes":[],"x":.5})",
        R"({"host":"h","port":1,"bytes":[],"x":"\u0041"})",
        R"({"host":"h","port":1,"bytes":[],"x":{"k":1,}})",
        R"({"host":"h","port":1,"bytes":[],"x":{1:2}})",
        R"({"host":"h","port":1,"bytes":[],"h\u006fst":5})",
        R"({"host":"h","port":1,"bytes":[],})",
        R"({"host":"h","port":1,"bytes":[]}})",
        R"({"host":"h","port":1,"bytes":[]} 5)",
        R"({,"host":"h","port":1,"bytes":[]})",
        R"({"host":"h""port":1,"bytes":[]})",
        R"({"host":"h","port":1,"bytes":[],"jobId":null,"jobId":"j"})",
        R"({"host":null,"port":1,"bytes":[]})",
        R"({"printerName":"P","bytes":[1,2,3],"deadlineMs":5,"jobId":null})",
        "{\"host\":\"h\",\"port\":1,\"bytes\":[1]}\0"s,
        "{\"host\":\"h\",\"port\":1,\"bytes\":[1\0]}"s,
    };
    // Nesting at, and one beyond, the limit: inside an unknown member, and inside a byte array
    // after a bad element.
    const auto nested = [](std::size_t depth) {
        // Gives balanced arrays, for example [[]] for a depth of 2, so that depth is the only
        // thing in question.
        return std::string(depth, '[') + std::string(depth, ']');
    };
    // The enclosing object is itself one level, so one less than the limit inside it makes exactly
    // the limit. The text can still be read, and the wrong host is what remains to be reported to
    // commands that read it.
    texts.push_back(R"({"host":5,"x":)" + nested(kMaxJsonDepth - 1) + "}");
    // One level more, and the nesting becomes a fault of the text, which goes before the wrong
    // host.
    texts.push_back(R"({"host":5,"x":)" + nested(kMaxJsonDepth) + "}");
    // Two levels are in use here, the object and the byte array, hence the limit minus two. The
    // 300 comes first, so the nesting has to be counted even after an element has already been
    // refused.
    texts.push_back(R"({"host":"h","port":1,"bytes":[300,)" + nested(kMaxJsonDepth - 2) + "]}");
    texts.push_back(R"({"host":"h","port":1,"bytes":[300,)" + nested(kMaxJsonDepth - 1) + "]}");
    // A long byte array, plain and with a bad element at its very end.
    std::string long_bytes = R"({"host":"h","port":1,"bytes":[)";
    // Steps of 7 reach all 256 byte values, since 7 and 256 have no common factor, and so mix
    // elements of one, two and three digits. The comma after each one leaves room for the final
    // element.
    for (int i = 0; i < 4096; ++i)
        long_bytes += std::to_string((i * 7) % 256) + ",";
    // 255 is the largest byte, so all 4097 elements are good; with 256 in the same place only the
    // last one is bad, and it must be found after a long run of good ones.
    texts.push_back(long_bytes + "255]}");
    texts.push_back(long_bytes + "256]}");
    // A number too long for a double in a member the command does not read: a fault of the text.
    texts.push_back(R"({"host":"h","port":1,"bytes":[],"x":)" + std::string(400, '9') + "}");
    return texts;
}

// Tries every text with every command, whether or not its keys fit. A text written for one
// signature thereby also tests unknown members and missing keys in the others.
TEST(ArgumentDecoding, ReadsStraightFromTheTextAsTheDocumentPathDid) {
    const auto texts = tricky_texts();
    for (const CommandSpec& spec : host_command_table()) {
        for (const std::string& text : texts) {
            SCOPED_TRACE(std::string(spec.name) + " " + ::testing::PrintToString(text));
            // The expected outcome is computed, not written down, by the route that parses a
            // document first.
            const auto expected = tree_decode::decode_text(spec.name, spec.args, text);
            // With the command's own secrecy, the secret commands go the way they go in use; the
            // second call decodes the same text without it. Both must match the reference.
            expect_same(decode_json_arguments(spec.name, spec.args, text, spec.secrecy), expected);
            expect_same(decode_json_arguments(spec.name, spec.args, text, Secrecy::None), expected);
        }
    }
    // A few of them spelled out, so that the comparison cannot agree on something else.
    auto last =
        decode_as<PrintRawArgs>("print_raw", R"({"host":"h","port":1,"bytes":[256],"bytes":[7]})");
    // The bytes hold 256 first and 7 in the repeated key. The failure of the first value must be
    // dropped when the second one replaces it.
    ASSERT_TRUE(last) << last.error();
    EXPECT_EQ(last->bytes, std::vector<std::uint8_t>{7});
    // The bad bytes come first in the text, but the port stands before them in the signature, so
    // the port's failure is the one reported.
    auto first_spec = decode("print_raw", R"({"bytes":[1,"2",300],"port":-1,"host":"h"})");
    ASSERT_FALSE(first_spec);
    EXPECT_EQ(first_spec.error(), "invalid args `port` for command `print_raw`: invalid value: "
                                  "integer `-1`, expected u16");
    // Both arguments are wrong, yet the stray x after the object is reported. Decoding must
    // therefore read to the end of the text before it settles on an argument's failure.
    auto syntax_first = decode("print_raw", R"({"host":5,"bytes":[300]} x)");
    ASSERT_FALSE(syntax_first);
    // Compares only the beginning, which shows that the fault of the text won; the details that
    // follow it are left open.
    EXPECT_TRUE(syntax_first.error().starts_with("invalid args for command `print_raw`: syntax "
                                                 "error while parsing value"))
        << syntax_first.error();
}

// A refused value may be very long, and its description ends up in an error text, so it must stay
// short whatever the size of the input.
TEST(JsonReader, ShortensLongStringsInDescriptions) {
    std::string text(1'000'000, 'x');
    auto description = describe_unexpected(Json(text));
    EXPECT_LT(description.size(), 200u);
    // The full length is still given, so a reader of the message can tell that the string was cut.
    EXPECT_NE(description.find("(1000000 bytes)"), std::string::npos);
}

} // namespace
} // namespace corvanta
