#pragma once

#include "core/os_error.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace corvanta {

// How run_program starts a program.
struct ProgramOptions {
    // Look argv[0] up in PATH; otherwise it is a path, taken as it is.
    bool search_path = false;
    // The program's whole environment ("NAME=value", ending with a null pointer); null means
    // this process's own.
    const char* const* environment = nullptr;
    // Standard input from /dev/null; otherwise this process's.
    bool input_from_null = false;
    // Keep what it writes to standard output; otherwise it writes to this process's.
    bool keep_output = false;
};

// How a program that was started ended.
struct ProgramExit {
    // Its exit status; none when a signal ended it.
    std::optional<int> exit_status;
    // The signal that ended it, when one did.
    int signal = 0;
    // Its standard output when kept: as much as could be read.
    std::string output;
};

struct ProgramFailure {
    enum class Step { Start, Wait };
    Step step;
    OsError error;
};

// Runs `argv` and waits until it ends; its standard error stays this process's. Interrupted
// waits are resumed.
[[nodiscard]] Result<ProgramExit, ProgramFailure> run_program(std::vector<std::string> argv,
                                                              const ProgramOptions& options);

// Whether this process acts as root (its effective user).
[[nodiscard]] bool running_as_root();

// A user and a group, by number.
struct UserIds {
    uid_t uid = 0;
    gid_t gid = 0;
};

// Runs `action` with the file permissions of `user`: its group as the only supplementary one
// (none of this process's own apply) and its group and user as the effective ones. The real
// and saved ids stay this process's, so it takes its own back before answering. Needs root to
// switch. A failure to switch answers before `action` runs; a failure to switch back answers
// after it, and then the process holds neither identity whole and must end.
[[nodiscard]] Result<void, OsError> with_permissions_of(const UserIds& user,
                                                        const std::function<void()>& action);

// The permission bits no file or folder this process creates from now on receives.
void set_creation_mask(unsigned mode_bits);

// Raises the number of descriptors this process may have open (its soft limit) to the most
// the system lets it have (its hard limit), and answers the limit now in force. Every
// connection and every open file takes one, and the usual soft limit is far below what the
// host can meet in a busy shop.
[[nodiscard]] Result<std::uint64_t, OsError> raise_open_file_limit();

} // namespace corvanta
