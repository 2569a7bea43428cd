#include "core/result.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvanta {
namespace {

// A failure that can only be moved, and records how it was taken out of the Result.
struct Fault {
    std::unique_ptr<std::string> what;
};

// Each call is counted, so that a macro evaluating its expression twice shows.
struct Steps {
    int calls = 0;
    std::vector<std::string> done;

    Result<void, Fault> check(bool ok) {
        ++calls;
        if (!ok)
            return failure(Fault{std::make_unique<std::string>("check failed")});
        return {};
    }
    Result<int, Fault> number(bool ok, int value) {
        ++calls;
        if (!ok)
            return failure(Fault{std::make_unique<std::string>("no number")});
        return value;
    }
};

Result<int, Fault> checked_sum(Steps& steps, bool first_ok, bool second_ok) {
    TRY(steps.check(first_ok));
    steps.done.push_back("after check");
    int sum = 1;
    TRY_ASSIGN(sum, steps.number(second_ok, 41));
    steps.done.push_back("after number");
    TRY_ASSIGN(const int more, steps.number(true, 1));
    return sum + more;
}

TEST(Try, GoesOnOnlyAfterSuccessAndEvaluatesEachExpressionOnce) {
    struct Row {
        bool first_ok, second_ok;
        std::string failure; // empty when the sum is answered
        std::vector<std::string> done;
        int calls;
    };
    const Row rows[] = {
        {true, true, "", {"after check", "after number"}, 3},
        {false, true, "check failed", {}, 1},
        {true, false, "no number", {"after check"}, 2},
    };
    for (const auto& row : rows) {
        Steps steps;
        auto result = checked_sum(steps, row.first_ok, row.second_ok);
        if (row.failure.empty()) {
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, 42);
        } else {
            ASSERT_FALSE(result);
            ASSERT_NE(result.error().what, nullptr) << "the failure is moved, not emptied";
            EXPECT_EQ(*result.error().what, row.failure);
        }
        EXPECT_EQ(steps.done, row.done) << row.first_ok << row.second_ok;
        EXPECT_EQ(steps.calls, row.calls) << row.first_ok << row.second_ok;
    }
}

// The target keeps its value when the expression fails; the failure converts to the
// function's error type.
Result<void, std::string> assign_into(int& target, Result<int, const char*> given) {
    TRY_ASSIGN(target, given);
    return {};
}

TEST(Try, AssignsOnlyOnSuccessAndConvertsTheFailure) {
    int target = 7;
    auto refused = assign_into(target, failure("refused"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "refused");
    EXPECT_EQ(target, 7);
    EXPECT_TRUE(assign_into(target, 3));
    EXPECT_EQ(target, 3);
}

// Commas in the expression, two assignments on one line, TRY as the body of an unbraced if.
Result<std::map<int, int>, std::string> shapes(bool fail_inside) {
    auto pairs = []() -> Result<std::map<int, int>, std::string> {
        return std::map<int, int>{{1, 2}};
    };
    auto refuse = [](bool refused) -> Result<void, std::string> {
        if (refused)
            return failure(std::string("inside"));
        return {};
    };
    // clang-format off
    TRY_ASSIGN(auto first, pairs()); TRY_ASSIGN(auto second, pairs());
    // clang-format on
    if (fail_inside)
        TRY(refuse(true));
    else
        TRY(refuse(false));
    first.merge(second);
    return first;
}

TEST(Try, StandsWhereStatementsStand) {
    auto merged = shapes(false);
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(*merged, (std::map<int, int>{{1, 2}}));
    auto refused = shapes(true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "inside");
}

} // namespace
} // namespace corvanta
