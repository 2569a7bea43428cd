#include "core/log.hpp"
#include "platform/files.hpp"
#include "platform/windows/host_log.hpp"

#include <cstdio>
#include <mutex>
#include <optional>

namespace corvanta {

namespace {

struct HostLog {
    std::mutex lock;
    std::optional<std::filesystem::path> file;
};

// Never destroyed: a line may come from a thread still running while the process ends.
HostLog& host_log() {
    static auto* log = new HostLog;
    return *log;
}

} // namespace

void keep_host_log_in(std::filesystem::path folder) {
    HostLog& log = host_log();
    std::lock_guard guard(log.lock);
    log.file = std::move(folder) / "host.log";
}

void log_line(std::string_view line) noexcept {
    // A window program started by the shell has no valid stream here, and the write fails
    // without a word; one started from a console or by a test keeps it.
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stderr);
    try {
        std::optional<std::filesystem::path> file;
        {
            HostLog& log = host_log();
            std::lock_guard guard(log.lock);
            file = log.file;
        }
        if (file)
            (void)append_to_bounded_log(
                *file, log_file_entry(std::chrono::system_clock::now(), line), kHostLogRotateAbove);
    } catch (...) {
        // No memory for the entry, say: the line has reached standard error, if anything.
    }
}

} // namespace corvanta
