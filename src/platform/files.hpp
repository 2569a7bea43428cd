#pragma once

#include "core/os_error.hpp"
#include "core/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// A path from UTF-8 text, and a path's UTF-8 text: the page speaks UTF-8 on every system,
// whatever the system's own path encoding.
[[nodiscard]] inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}
[[nodiscard]] inline std::string utf8_text(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// The host's files, through the running system's own file calls, so that durability and
// exclusive creation mean what that system guarantees.

enum class FlushToDisk { No, Yes };

// Replaces `target` with `bytes` so that a reader sees either the old file or the new one,
// never a mix: the bytes go to a temporary file of this write's own beside the target (see
// temporary_path_for below), which is then renamed onto the target. Missing parent
// directories are created.
//
// With FlushToDisk::Yes the temporary file is flushed before the rename and the rename itself
// is made durable, so that once this returns the new content survives a power cut. Without it
// the content is atomic but may be lost (never torn) on power loss.
//
// On failure the target is unchanged and the temporary file is removed. Two writers of one
// target, in one process or in two, never share a temporary file; which of them renames last
// wins, so writers that must not lose each other's changes serialise themselves (counters.json
// takes a lock file).
[[nodiscard]] Result<void, OsError> write_file_atomically(const std::filesystem::path& target,
                                                          std::string_view bytes,
                                                          FlushToDisk flush);

// The stem of write_file_atomically's temporary names: the target's extension replaced by
// "json.tmp" (counters.json -> counters.json.tmp).
[[nodiscard]] inline std::filesystem::path temporary_path_for(const std::filesystem::path& target) {
    std::filesystem::path temporary = target;
    temporary.replace_extension("json.tmp");
    return temporary;
}

// The temporary name of one write: the stem, the writing process's id and a number that the
// process takes afresh for each write (counters.json -> counters.json.tmp.4242.7).
[[nodiscard]] inline std::filesystem::path temporary_path_for(const std::filesystem::path& target,
                                                              std::uint64_t process,
                                                              std::uint64_t write) {
    std::filesystem::path temporary = temporary_path_for(target);
    temporary += "." + std::to_string(process) + "." + std::to_string(write);
    return temporary;
}

// The whole content of a file; nothing when the file does not exist.
[[nodiscard]] Result<std::optional<std::string>, OsError>
read_file_if_present(const std::filesystem::path& path);

// Creates `path` and writes `bytes` to it, only if no file of that name exists: the name is
// taken atomically, so two creations of one name at once end with one of them answering
// Exists, and an existing file is never opened, let alone truncated.
enum class CreateOutcome { Created, Exists };
[[nodiscard]] Result<CreateOutcome, OsError> create_new_file(const std::filesystem::path& path,
                                                             std::string_view bytes);

// Appends `bytes` to `path` (created if missing) in one write.
[[nodiscard]] Result<void, OsError> append_to_file(const std::filesystem::path& path,
                                                   std::string_view bytes);

// Creates a folder and any missing parents; an existing folder is success.
[[nodiscard]] Result<void, OsError> create_folders(const std::filesystem::path& folder);

} // namespace corvanta
