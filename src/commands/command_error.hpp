#pragma once

#include "core/json.hpp"

#include <string>
#include <string_view>

namespace corvanta {

// The error value every device service answers with: exactly {code, message}, in that order.
struct CommandError {
    std::string code;
    std::string message;

    [[nodiscard]] std::string to_json() const {
        OrderedJson object;
        object["code"] = code;
        object["message"] = message;
        return write_json(object);
    }
};

// Any service error type with code() and message() becomes a CommandError.
template <typename ServiceError>
[[nodiscard]] CommandError to_command_error(const ServiceError& error) {
    return CommandError{std::string(error.code()), error.message()};
}

} // namespace corvanta
