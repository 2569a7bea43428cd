/*
 * Holds the JSON the host writes against the shape described for each answer. A recursive check
 * walks shape and value side by side and returns the first difference as text with its place, or
 * an empty string when they agree. Real answers must give the empty string, and answers spoiled on
 * purpose must not.
 */
#include "commands/answers.hpp"
#include "commands/app_info.hpp"
#include "commands/app_state.hpp"
#include "config/context.hpp"
#include "core/json.hpp"
#include "core/url.hpp"
#include "export/text_export.hpp"
#include "platform/fake/fake_paths.hpp"
#include "test_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace corvanta {
namespace {

// Where `value` departs from `shape`, or empty: the same reading the web client's contract
// suite makes of a real answer, here for the answers the host writes by hand, on each system.
std::string departure(const ValueShape& shape, const OrderedJson& value, const std::string& at) {
    // `at` grows with the descent, so a message names the exact spot, such as "the answer.path" or
    // "the answer[2]".
    switch (shape.kind) {
    case ValueKind::Null:
        return value.is_null() ? "" : at + " is not null";
    case ValueKind::Boolean:
        return value.is_boolean() ? "" : at + " is not a boolean";
    case ValueKind::Integer:
        // The parser stores a whole number without a sign as unsigned, so -1 and 1.0 both count as
        // departures.
        if (!value.is_number_unsigned())
            return at + " is not an unsigned integer";
        // An empty list of numbers means that any unsigned value will do; the texts of a string
        // work the same way.
        if (!shape.numbers.empty() && std::find(shape.numbers.begin(), shape.numbers.end(),
                                                value.get<std::uint64_t>()) == shape.numbers.end())
            return at + " is " + value.dump() + ", not one of the described numbers";
        return "";
    case ValueKind::String:
        if (!value.is_string())
            return at + " is not a string";
        if (!shape.texts.empty() && std::find(shape.texts.begin(), shape.texts.end(),
                                              value.get<std::string>()) == shape.texts.end())
            return at + " is " + value.dump() + ", not one of the described texts";
        return "";
    case ValueKind::Nullable:
        return value.is_null() ? "" : departure(*shape.inner, value, at);
    case ValueKind::Array:
        if (!value.is_array())
            return at + " is not an array";
        for (std::size_t i = 0; i < value.size(); ++i)
            if (auto found = departure(*shape.inner, value[i], at + "[" + std::to_string(i) + "]");
                !found.empty())
                return found;
        return "";
    case ValueKind::Object: {
        // The size is compared first, which keeps the index into shape.members below member_count
        // in the loop.
        if (!value.is_object() || value.size() != shape.member_count)
            return at + " does not have exactly the described members";
        std::size_t i = 0;
        // OrderedJson keeps members in the order they were written, so the right keys in another
        // order are a departure too.
        for (const auto& [key, member] : value.items()) {
            const MemberShape& described = shape.members[i++];
            if (key != described.key)
                return at + " has " + key + " where " + std::string(described.key) + " belongs";
            if (auto found = departure(described.value, member, at + "." + key); !found.empty())
                return found;
        }
        return "";
    }
    }
    return at + " has a shape the description does not know";
}

std::string departure(const ValueShape& shape, const std::string& json) {
    return departure(shape, OrderedJson::parse(json), "the answer");
}

TEST(AnswerShape, AppInfoOnThisSystemIsAsDescribed) {
    auto context = materialize_embedded_context();
    ASSERT_TRUE(context);
    testing::TestDir dir;
    FakePaths paths(dir.path());
    AppState state(Url::parse("https://pos.example.test")->text(), nullptr);
    EXPECT_EQ(departure(answers::kAppInfo,
                        app_info_json(*context, state, paths, "https://pos.example.test/u.json")),
              "");
    // The same shape must also hold once an update is pending, here together with a last argument
    // that is no URL.
    state.pending_update.set("26.12.0");
    EXPECT_EQ(departure(answers::kAppInfo, app_info_json(*context, state, paths, "not a url")), "");
}

TEST(AnswerShape, AnExportIsAsDescribed) {
    EXPECT_EQ(departure(answers::kExport, ExportResult{"/home/till/Downloads/a.csv"}.to_json()),
              "");
}

// Guards against a check that passes everything. The two export texts have the same three keys but
// differ in the order of the first two and in the outcome, and each must be reported.
TEST(AnswerShape, TheCheckSeesADeparture) {
    EXPECT_NE(departure(answers::kAppInfo, R"({"version":"1.0.0"})"), "");
    EXPECT_NE(
        departure(answers::kExport, R"({"path":"a.csv","outcome":"saved","location":"downloads"})"),
        "");
    EXPECT_NE(
        departure(answers::kExport, R"({"outcome":"kept","path":"a.csv","location":"downloads"})"),
        "");
}

} // namespace
} // namespace corvanta
