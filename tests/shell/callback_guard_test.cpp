// Handlers called from GTK's and the engine's C frames: what they throw stays on this side.
#include "shell/callback_guard.hpp"

#include <gtest/gtest.h>
#include <stdexcept>

namespace corvanta {
namespace {

TEST(CallbackGuard, AThrowingHandlerIsReportedAndAnswersItsFallback) {
    testing::internal::CaptureStderr();
    // The lambda throws before it can return anything, so `answer` can only be 7 if the guard
    // caught the exception and handed back the fallback.
    const int answer = guard_callback("the test handler", 7, []() -> int {
        throw std::runtime_error("no printer table");
    });
    bool ended = false;
    // This form has no fallback because the handler returns nothing. An int carries no message, so
    // the log is only checked for the handler's name.
    guard_callback("the silent handler", [&] {
        ended = true;
        throw 42;
    });
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, 7);
    EXPECT_TRUE(ended);
    EXPECT_NE(log.find("corvanta: the test handler failed: no printer table\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("corvanta: the silent handler failed"), std::string::npos) << log;
}

TEST(CallbackGuard, AHandlerThatReturnsAnswersItsOwnValue) {
    testing::internal::CaptureStderr();
    // Fallback and result differ, so answering 7 on success would show.
    EXPECT_EQ(guard_callback("the test handler", 7, [] { return 3; }), 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

} // namespace
} // namespace corvanta
