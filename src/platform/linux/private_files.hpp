#pragma once

#include "core/os_error.hpp"
#include "core/result.hpp"
#include "platform/linux/unique_fd.hpp"

#include <cstddef>
#include <string>
#include <string_view>

namespace corvanta {

// Files and folders that are this process's alone, and files it is handed by someone it does
// not trust. The callers word every failure.

// Why read_regular_file read nothing.
struct RegularFileFailure {
    enum class Kind { Unreadable, SymbolicLink, NotRegularFile, TooLarge };
    Kind kind;
    // The system's error, for Unreadable.
    OsError error;
};

// Opens a file to be read once, without following a symbolic link at the end of `path` and
// without opening anything but a regular file (a FIFO would block, a device could act on open).
// The name may be pointed elsewhere at any moment: what is judged is the file that is open.
// Its permissions are those of this process's effective user and groups at the call, which
// may be another user's for the open alone.
[[nodiscard]] Result<UniqueFd, RegularFileFailure> open_regular_file(const std::string& path);

// Reads the whole of a file open_regular_file opened. A file of more than `limit` bytes, or one
// that grows past it while it is read, is not read in full.
[[nodiscard]] Result<std::string, RegularFileFailure> read_regular_file(const UniqueFd& file,
                                                                        std::size_t limit);

// Makes the folder `path` (mode 0700 before the creation mask) unless it exists already.
[[nodiscard]] Result<void, OsError> make_folder_unless_present(const std::string& path);

// Whether the folder `path` (never a symbolic link to one) belongs to this process's effective
// user with no permission for anyone else.
[[nodiscard]] Result<bool, OsError> is_private_folder(const std::string& path);

// Makes a new folder `prefix` followed by six characters that make its name unique, mode 0700,
// and answers its path.
[[nodiscard]] Result<std::string, OsError> make_unique_folder(std::string_view prefix);

// Creates `path` (mode 0600, only if nothing of that name exists, never through a symbolic
// link) and writes `bytes` to it; any failure, the last one the close, is the system's.
[[nodiscard]] Result<void, OsError> write_new_private_file(const std::string& path,
                                                           std::string_view bytes);

} // namespace corvanta
