/*
 * Runs child programs and changes settings of this process. run_program makes a pipe if output is
 * kept, spawns, reads to the end of the pipe and only then waits: a child blocked on a full pipe
 * would never exit if the wait came first. The remaining functions that change something (the
 * effective identity, the creation mask, the descriptor limit) act on the whole process, so other
 * threads are affected as well.
 */
#include "platform/linux/process.hpp"

#include "platform/linux/fd_io.hpp"
#include "platform/linux/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvanta {

namespace {

// posix_spawn_file_actions_t, destroyed on every path out.
class FileActions {
  public:
    FileActions() { ::posix_spawn_file_actions_init(&m_actions); }
    // Not copyable: two objects holding the same actions would destroy them twice.
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
    ~FileActions() { ::posix_spawn_file_actions_destroy(&m_actions); }
    posix_spawn_file_actions_t* get() { return &m_actions; }

  private:
    posix_spawn_file_actions_t m_actions;
};

} // namespace

Result<ProgramExit, ProgramFailure> run_program(std::vector<std::string> argv,
                                                const ProgramOptions& options) {
    // The pointers lead into the strings of `argv`, which is this function's own copy and must
    // stay unchanged until the spawn. The list ends with a null pointer, as exec expects.
    std::vector<char*> pointers;
    for (auto& argument : argv)
        pointers.push_back(argument.data());
    pointers.push_back(nullptr);

    int out[2] = {-1, -1};
    // O_CLOEXEC keeps both original ends out of the child; the duplicate placed on standard output
    // lacks the flag and survives the exec.
    if (options.keep_output && ::pipe2(out, O_CLOEXEC) != 0)
        return failure(ProgramFailure{ProgramFailure::Step::Start, last_os_error()});
    UniqueFd read_end(out[0]);
    UniqueFd write_end(out[1]);

    pid_t pid = 0;
    int started = 0;
    {
        FileActions actions;
        if (options.input_from_null)
            ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY,
                                               0);
        if (options.keep_output)
            ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
        char* const* environment =
            options.environment ? const_cast<char* const*>(options.environment) : environ;
        started = options.search_path ? ::posix_spawnp(&pid, pointers[0], actions.get(), nullptr,
                                                       pointers.data(), environment)
                                      : ::posix_spawn(&pid, pointers[0], actions.get(), nullptr,
                                                      pointers.data(), environment);
    }
    // The spawn calls return the error number itself, so it is taken from `started` and not from
    // errno.
    if (started != 0)
        return failure(ProgramFailure{ProgramFailure::Step::Start, OsError{started}});
    // Only the child writes into the pipe now, so the read below ends when the child does.
    write_end = UniqueFd();

    ProgramExit exit;
    if (options.keep_output) {
        // A failed read still goes on to the wait, so that the child is reaped.
        auto output = read_all(read_end.get());
        if (output)
            exit.output = std::move(*output);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return failure(ProgramFailure{ProgramFailure::Step::Wait, last_os_error()});
    }
    // An exit with status 3 gives exit_status 3 and signal 0; an end by SIGKILL gives no
    // exit_status and signal 9.
    if (WIFEXITED(status))
        exit.exit_status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exit.signal = WTERMSIG(status);
    return exit;
}

bool running_as_root() {
    return ::geteuid() == 0;
}

Result<void, OsError> with_permissions_of(const UserIds& user,
                                          const std::function<void()>& action) {
    const uid_t own_uid = ::geteuid();
    const gid_t own_gid = ::getegid();
    // With a size of 0, getgroups only counts, which gives the size of the list to save.
    const int count = ::getgroups(0, nullptr);
    if (count < 0)
        return failure(last_os_error());
    std::vector<gid_t> own_groups(static_cast<std::size_t>(count));
    if (::getgroups(count, own_groups.data()) != count)
        return failure(last_os_error());

    // Groups first and the user last: only root may set groups, and once the effective user is
    // another, the switch back starts with the user.
    if (::setgroups(1, &user.gid) != 0)
        return failure(last_os_error());
    // From here a failed switch is recorded instead of returned, so control falls through to the
    // steps that undo what was already changed. If seteuid fails, for example, `action` is
    // skipped, the group and the group list are restored, and the seteuid error is answered.
    Result<void, OsError> outcome;
    if (::setegid(user.gid) != 0) {
        outcome = failure(last_os_error());
    } else {
        if (::seteuid(user.uid) != 0) {
            outcome = failure(last_os_error());
        } else {
            action();
            if (::seteuid(own_uid) != 0)
                return failure(last_os_error());
        }
        if (::setegid(own_gid) != 0)
            return failure(last_os_error());
    }
    if (::setgroups(own_groups.size(), own_groups.data()) != 0)
        return failure(last_os_error());
    return outcome;
}

// Replaces the whole mask rather than adding to it: with 077, a file requested as 0666 is created
// as 0600.
void set_creation_mask(unsigned mode_bits) {
    ::umask(static_cast<mode_t>(mode_bits));
}

Result<std::uint64_t, OsError> raise_open_file_limit() {
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return failure(last_os_error());
    // Raising the soft limit up to the hard one needs no privilege. A soft limit of 1024 under a
    // hard limit of 4096 becomes 4096, and that is the answer; equal limits skip the call.
    if (limit.rlim_cur != limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0)
            return failure(last_os_error());
        limit = raised;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

} // namespace corvanta
