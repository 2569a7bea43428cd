#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace corvanta::testing {

// What someone who can write the host's folders may leave under the name of one of its files.
enum class Planted {
    NamedPipe,
    LinkToFile, // to a regular file holding a document the host would accept
    LinkToPipe,
    Device, // /dev/zero, bound onto the name
    Folder,
    SparseOverLimit, // 1.5 GiB of holes, as a file system full of zeros shows one
    OneByteOver,     // an acceptable document padded to one byte past the limit
    AtLimit,         // the same, padded to exactly the limit
};

struct PlantedRow {
    const char* name;
    Planted kind;
};

inline constexpr PlantedRow kPlantedRows[] = {
    {"a named pipe", Planted::NamedPipe},
    {"a link to a regular file", Planted::LinkToFile},
    {"a link to a named pipe", Planted::LinkToPipe},
    {"a device", Planted::Device},
    {"a folder", Planted::Folder},
    {"a sparse file over the limit", Planted::SparseOverLimit},
    {"one byte over the limit", Planted::OneByteOver},
    {"exactly the limit", Planted::AtLimit},
};

inline std::string padded(const std::string& document, std::uint64_t size) {
    std::string text = document;
    text.resize(static_cast<std::size_t>(size), ' ');
    return text;
}

// Plants `kind` at `path` (its folder is created), with `document` as what a file there would
// hold, and runs `check`, which answers what it found wrong (empty: nothing). A device can be
// bound onto a name only in a mount namespace of the test's own, so that row runs `check` in a
// child process; it answers "skip" when no namespace can be made here.
inline std::string with_planted(Planted kind, const std::filesystem::path& path,
                                const std::string& document, std::uint64_t limit,
                                const std::function<std::string()>& check) {
    std::filesystem::create_directories(path.parent_path());
    auto write = [](const std::filesystem::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    };
    const std::filesystem::path beside = path.parent_path() / "elsewhere";
    switch (kind) {
    case Planted::NamedPipe:
        if (::mkfifo(path.c_str(), 0600) != 0)
            return "mkfifo failed";
        return check();
    case Planted::LinkToFile:
        write(beside, document);
        std::filesystem::create_symlink(beside, path);
        return check();
    case Planted::LinkToPipe:
        if (::mkfifo(beside.c_str(), 0600) != 0)
            return "mkfifo failed";
        std::filesystem::create_symlink(beside, path);
        return check();
    case Planted::Folder:
        std::filesystem::create_directories(path);
        return check();
    case Planted::SparseOverLimit: {
        write(path, "");
        std::filesystem::resize_file(path, 1536ull << 20);
        return check();
    }
    case Planted::OneByteOver:
        write(path, padded(document, limit + 1));
        return check();
    case Planted::AtLimit:
        write(path, padded(document, limit));
        return check();
    case Planted::Device:
        break;
    }

    write(path, "");
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0)
        return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        if (::unshare(CLONE_NEWNS) != 0) {
            // Without root: a user namespace of our own grants the mount.
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
                ::_exit(77);
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
        }
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("/dev/zero", path.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        const std::string found = check();
        (void)!::write(pipe_fds[1], found.data(), found.size());
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    std::string found;
    char buffer[512];
    ssize_t got;
    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0)
        found.append(buffer, static_cast<std::size_t>(got));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 77)
        return "skip";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status);
    return found;
}

} // namespace corvanta::testing
