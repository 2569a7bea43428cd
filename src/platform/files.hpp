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

// The file calls of one atomic write (below), one a member. The host always makes the
// system's own (system_atomic_write_calls); a test passes calls of its own to see their order,
// which is what makes a write durable and which no killed process can show: the system's cache
// outlives the process, so a sync left out is lost only at a power cut.
class AtomicWriteCalls {
  public:
    // An open file: the system's descriptor or handle.
    using File = std::intptr_t;

    virtual ~AtomicWriteCalls() = default;

    // The writing process's id, part of each temporary name.
    [[nodiscard]] virtual std::uint64_t process_id() = 0;
    // Creates `path` for writing only if no file of that name exists; when one does, the
    // failure is one that name_taken recognises.
    [[nodiscard]] virtual Result<File, OsError> create_new(const std::filesystem::path& path) = 0;
    [[nodiscard]] virtual bool name_taken(const OsError& error) = 0;
    // Writes every byte.
    [[nodiscard]] virtual Result<void, OsError> write(File file, std::string_view bytes) = 0;
    // Returns once the file's content is on the disk.
    [[nodiscard]] virtual Result<void, OsError> sync(File file) = 0;
    [[nodiscard]] virtual Result<void, OsError> close(File file) = 0;
    // Renames `from` onto `to`, replacing it. With FlushToDisk::Yes a system that can make the
    // rename durable within the call does so.
    [[nodiscard]] virtual Result<void, OsError> rename(const std::filesystem::path& from,
                                                       const std::filesystem::path& to,
                                                       FlushToDisk flush) = 0;
    // Returns once the folder's entries (a rename into it) are on the disk.
    [[nodiscard]] virtual Result<void, OsError>
    sync_folder(const std::filesystem::path& folder) = 0;
    virtual void remove(const std::filesystem::path& path) = 0;
};

// The running system's own calls; one object for the process, safe on any thread.
[[nodiscard]] AtomicWriteCalls& system_atomic_write_calls();

// Replaces `target` with `bytes` so that a reader sees either the old file or the new one,
// never a mix: the bytes go to a temporary file of this write's own beside the target (see
// temporary_path_for below), which is then renamed onto the target. Missing parent
// directories are created.
//
// With FlushToDisk::Yes the temporary file is flushed before the rename and the rename itself
// is made durable, so that once this returns the new content survives a power cut. Without it
// the content is atomic but may be lost (never torn) on power loss.
//
// On failure the temporary file is removed, and the target is unchanged unless only the last
// step, making the rename durable, failed. Two writers of one target, in one process or in
// two, never share a temporary file; which of them renames last wins, so writers that must not
// lose each other's changes serialise themselves (counters.json takes a lock file).
[[nodiscard]] Result<void, OsError>
write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                      FlushToDisk flush, AtomicWriteCalls& calls = system_atomic_write_calls());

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

// Why one of the host's own files was not read.
struct OwnedFileFault {
    enum class Kind {
        // The system refused: `os` says why.
        System,
        // Something other than a file on a disk is there (`what`: "a named pipe", ...).
        NotRegular,
        // The file holds more than `limit` bytes.
        TooLarge,
    };
    Kind kind = Kind::System;
    OsError os;
    std::string what;
    std::uint64_t limit = 0;

    // "<the system's text> (os error N)", "the file is a named pipe, not a regular file", or
    // "the file is larger than N bytes".
    [[nodiscard]] std::string message() const;
};

// The whole content of a file the host owns (counters.json, theme.json), at most `limit`
// bytes; nothing when the file does not exist. Anyone who can write the host's folders may
// have left something else under the name: a named pipe or a device would hold the caller
// for good (and with it the host's exit), a link would read another file, and a huge file
// would be read whole into memory on every call. So the name is opened without waiting and
// without following a link, only a regular file on a disk is read, and never more than one
// byte past the limit.
[[nodiscard]] Result<std::optional<std::string>, OwnedFileFault>
read_owned_file(const std::filesystem::path& path, std::uint64_t limit);

// Creates `path` and writes `bytes` to it, only if no file of that name exists: the name is
// taken atomically, so two creations of one name at once end with one of them answering
// Exists, and an existing file is never opened, let alone truncated.
enum class CreateOutcome { Created, Exists };
[[nodiscard]] Result<CreateOutcome, OsError> create_new_file(const std::filesystem::path& path,
                                                             std::string_view bytes);

// Appends `bytes` to `path` (created if missing) in one write.
[[nodiscard]] Result<void, OsError> append_to_file(const std::filesystem::path& path,
                                                   std::string_view bytes);

// Appends `bytes` to the log file `log` in one write, first moving a log larger than
// `rotate_above` bytes (one of exactly that size stays) to the same name with ".1" added,
// replacing an older one, so that at most two files of the log exist. Missing folders are
// created. A failed move is left for the next append; only the append's own failure is
// answered. Appends through here are one at a time in the process, from the size check to the
// write: two that found the log full at once would otherwise rotate twice, and the second
// rotation would move a log of one line over the whole history. On Linux the log last
// appended to stays open between appends, so that appending needs no new descriptor while
// descriptors run short (only a rotated or replaced log is opened again).
[[nodiscard]] Result<void, OsError> append_to_bounded_log(const std::filesystem::path& log,
                                                          std::string_view bytes,
                                                          std::uint64_t rotate_above);

// Creates a folder and any missing parents; an existing folder is success.
[[nodiscard]] Result<void, OsError> create_folders(const std::filesystem::path& folder);

} // namespace corvanta
