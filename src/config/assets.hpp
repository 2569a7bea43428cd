#pragma once

#include "core/result.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace corvanta {

// One file of the front-end output, stored Brotli-compressed in the program.
struct EmbeddedFile {
    std::string_view path; // "/index.html"
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t size;
};

struct ServedFile {
    std::string_view path; // the table entry actually served
    std::string bytes;
    std::string_view mime_type;
};

// The table entry for `path`, or else for path + ".html", or else for "/index.html"; null when
// none of those exists. `table` must be sorted by path.
[[nodiscard]] const EmbeddedFile* resolve_embedded(std::span<const EmbeddedFile> table,
                                                   std::string_view path);

// Resolves like resolve_embedded and decompresses the entry.
[[nodiscard]] Result<ServedFile, std::string> serve_embedded(std::span<const EmbeddedFile> table,
                                                             std::string_view path);

[[nodiscard]] std::string_view mime_type_for(std::string_view path);

namespace generated {
// Written by the build (tools/embed); sorted by path.
extern const std::span<const EmbeddedFile> kEmbeddedFiles;
// The embedded configuration document (JSON).
extern const std::string_view kEmbeddedConfig;
// The fallback page's template and recovery script (src/offline).
extern const std::string_view kOfflinePageTemplate;
extern const std::string_view kFallbackScript;
} // namespace generated

} // namespace corvanta
