#pragma once

#include "core/os_error.hpp"
#include "core/result.hpp"

#include <string>
#include <string_view>

namespace corvanta {

// Writes every byte, retrying short writes and interruptions.
[[nodiscard]] Result<void, OsError> write_all(int fd, std::string_view bytes);
// Reads to the end of the file.
[[nodiscard]] Result<std::string, OsError> read_all(int fd);

} // namespace corvanta
