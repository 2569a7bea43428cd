#pragma once

#include "core/os_error.hpp"
#include "core/result.hpp"

#include <filesystem>
#include <string_view>

namespace corvanta {

enum class FlushToDisk { No, Yes };

// Replaces `target` with `bytes` so that a reader sees either the old file or the new one,
// never a mix: the bytes go to a temporary file beside the target whose extension becomes
// "json.tmp", which is then renamed onto the target. Missing parent directories are created.
//
// With FlushToDisk::Yes the temporary file is synced before the rename and the directory after
// it, so that once this returns the new content survives a power cut. Without it the content
// is atomic but may be lost (never torn) on power loss.
//
// On failure the target is unchanged. A temporary file left behind is truncated and reused by
// the next write.
[[nodiscard]] Result<void, OsError> write_file_atomically(const std::filesystem::path& target,
                                                          std::string_view bytes,
                                                          FlushToDisk flush);

// The temporary path used by write_file_atomically: the target's extension replaced by
// "json.tmp" (counters.json -> counters.json.tmp).
[[nodiscard]] std::filesystem::path temporary_path_for(const std::filesystem::path& target);

} // namespace corvanta
