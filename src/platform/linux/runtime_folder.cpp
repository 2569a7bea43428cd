/*
 * Picks a user's runtime folder and checks that it is private. user_runtime_folder takes the
 * folder under /run/user if it is present and otherwise one under /tmp, then has
 * open_private_folder verify the choice before answering its path. Ownership and mode are read
 * from the opened descriptor, not from the name. Failures are finished sentences that name the
 * folder.
 */
#include "platform/linux/runtime_folder.hpp"

#include "core/os_error.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvanta {

namespace {

// The mask drops the file type bits: a folder's 040755 becomes "0755".
std::string mode_text(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

} // namespace

Result<UniqueFd, std::string> open_private_folder(const std::filesystem::path& path, bool create,
                                                  OpenToOthers open) {
    const std::string name = path.string();
    // EEXIST is no failure here: a folder that already exists goes through the same checks as a
    // new one.
    if (create && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return failure("could not create " + name + ": " + last_os_error().message());
    // O_NOFOLLOW: a link planted in the folder's place is refused, not followed elsewhere.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) {
        // Saved first because the lstat calls below may overwrite errno; they only choose a
        // clearer wording.
        const auto error = last_os_error();
        struct stat found {};
        if (::lstat(path.c_str(), &found) == 0 && S_ISLNK(found.st_mode))
            return failure(name + " is a symbolic link, not a folder");
        if (::lstat(path.c_str(), &found) == 0 && !S_ISDIR(found.st_mode))
            return failure(name + " is not a folder");
        return failure("could not open " + name + ": " + error.message());
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        return failure("could not examine " + name + ": " + last_os_error().message());
    if (status.st_uid != ::getuid())
        return failure(name + " belongs to another user");
    if ((status.st_mode & 077) == 0)
        return fd;
    switch (open) {
    case OpenToOthers::Refuse:
        return failure(name + " is open to other users (mode " + mode_text(status.st_mode) + ")");
    case OpenToOthers::Close:
        // Works on the descriptor, so the mode changes on the folder just checked even if the name
        // now leads elsewhere.
        if (::fchmod(fd.get(), 0700) != 0)
            return failure("could not close " + name +
                           " to other users: " + last_os_error().message());
        return fd;
    }
    // Reached only by a value outside the two named cases, and refuses it.
    return failure(name + ": unknown treatment of a folder open to others");
}

std::filesystem::path session_runtime_folder() {
    return std::filesystem::path("/run/user") / std::to_string(::getuid());
}

Result<bool, std::string> session_runtime_folder_present() {
    const auto session = session_runtime_folder();
    struct stat found {};
    // lstat also counts a symbolic link as present; open_private_folder then refuses it.
    if (::lstat(session.c_str(), &found) == 0)
        return true;
    // Only a missing path means absent. Any other error is reported, so trouble reading /run/user
    // does not silently move the files to /tmp.
    if (errno == ENOENT || errno == ENOTDIR)
        return false;
    return failure("could not examine " + session.string() + ": " + last_os_error().message());
}

std::filesystem::path fallback_runtime_folder(const std::string& identifier) {
    // The user number keeps users apart: "app" for user 1000 gives /tmp/app-1000.
    return std::filesystem::path("/tmp") / (identifier + "-" + std::to_string(::getuid()));
}

Result<std::filesystem::path, std::string> user_runtime_folder(const std::string& identifier) {
    TRY_ASSIGN(const bool session, session_runtime_folder_present());
    // /tmp is open to everyone, but sticky: a folder made there is ours alone to remove or
    // rename, and one another user planted first is refused by the check.
    const std::filesystem::path folder =
        session ? session_runtime_folder() : fallback_runtime_folder(identifier);
    // Only the fallback is created here. The descriptor is dropped, since the caller needs just
    // the path.
    TRY(open_private_folder(folder, !session, OpenToOthers::Refuse));
    return folder;
}

} // namespace corvanta
