#pragma once

#include <string>
#include <string_view>

namespace corvanta {

// UTF-8 and the system's UTF-16. Invalid input becomes U+FFFD; callers that must refuse it
// check it themselves.
[[nodiscard]] std::wstring widen(std::string_view text);
[[nodiscard]] std::string narrow(std::wstring_view text);

} // namespace corvanta
