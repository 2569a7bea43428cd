#pragma once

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

} // namespace corvanta
