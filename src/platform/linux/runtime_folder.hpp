#pragma once

#include "core/result.hpp"
#include "platform/linux/unique_fd.hpp"

#include <filesystem>
#include <string>

namespace corvanta {

// What is done with a folder of this user's that others may enter.
enum class OpenToOthers {
    Refuse, // anyone may have left anything in it
    Close,  // it lies in a folder already found private: nobody else can have reached it
};

// The folder `path` as this user's private folder, made 0700 first when `create` and it is
// missing: refused unless it is a folder itself (not a symbolic link, not a file) and belongs to
// this user; one open to others is refused or closed as `open` says. The descriptor is of the
// folder that was checked.
[[nodiscard]] Result<UniqueFd, std::string> open_private_folder(const std::filesystem::path& path,
                                                                bool create, OpenToOthers open);

// The login manager's runtime folder of this user, /run/user/<uid>: there while the user has
// a login session (or lingers), removed with the last one.
[[nodiscard]] std::filesystem::path session_runtime_folder();
// Whether session_runtime_folder() is there now (anything in its place counts: the check that
// follows refuses what is not a private folder).
[[nodiscard]] Result<bool, std::string> session_runtime_folder_present();
// Where the user's runtime folder lies while the system keeps none (no login session, a
// container): /tmp/<identifier>-<uid>.
[[nodiscard]] std::filesystem::path fallback_runtime_folder(const std::string& identifier);

// This user's runtime folder, found from the user id alone so that every start of the user
// finds the same one whatever its environment (XDG_RUNTIME_DIR is not read: a start from a
// kiosk script, a bare X session or a shell under su may carry another value, or none).
// It is session_runtime_folder() when that is there, else fallback_runtime_folder(), made on
// first use. Either is checked as open_private_folder does (one open to others refused); one
// that fails the check is refused, never replaced by another. Which of the two it is can change
// while a program runs (a session begins or ends): the single instance looks in both.
[[nodiscard]] Result<std::filesystem::path, std::string>
user_runtime_folder(const std::string& identifier);

} // namespace corvanta
