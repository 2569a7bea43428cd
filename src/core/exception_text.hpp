#pragma once

#include "core/log.hpp"

#include <exception>
#include <string>

namespace corvanta {

// The exception being handled, in words for an error answer: a standard exception's what(),
// or a fixed text for anything else that was thrown. Call it only inside a catch block.
[[nodiscard]] inline std::string current_exception_text() {
    try {
        throw;
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "an exception of unknown type";
    }
}

// The completion of a coroutine nobody waits for (co_spawn's handler): what it throws is
// reported on the standard error stream instead of vanishing.
[[nodiscard]] inline auto log_if_thrown(const char* task) {
    return [task](std::exception_ptr thrown) {
        if (!thrown)
            return;
        try {
            std::rethrow_exception(thrown);
        } catch (...) {
            log_line(std::string("corvanta: ") + task + " failed: " + current_exception_text());
        }
    };
}

} // namespace corvanta
