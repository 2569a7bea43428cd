/*
 * Turns a request path into the bytes and MIME type of a file kept Brotli-compressed in a sorted
 * table. serve_embedded resolves the path by up to three exact lookups, decompresses the entry
 * found and types it by that entry's own path, not the requested one. Nothing is cached, so each
 * call decompresses anew.
 */
#include "config/assets.hpp"

#include <algorithm>
#include <brotli/decode.h>

namespace corvanta {

namespace {

const EmbeddedFile* find_exact(std::span<const EmbeddedFile> table, std::string_view path) {
    // lower_bound gives the first entry not less than the key, which may be another file: "/a" in
    // a table holding only "/b" lands on "/b". Hence the equality check after it.
    auto it = std::lower_bound(
        table.begin(), table.end(), path,
        [](const EmbeddedFile& file, std::string_view key) { return file.path < key; });
    if (it == table.end() || it->path != path)
        return nullptr;
    return &*it;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace

const EmbeddedFile* resolve_embedded(std::span<const EmbeddedFile> table, std::string_view path) {
    if (const auto* file = find_exact(table, path))
        return file;
    // "/about" finds "/about.html" here. An absent "/x.png" tries "/x.png.html" and then gets the
    // index page, so null comes back only when the table has no index page either.
    std::string with_html = std::string(path) + ".html";
    if (const auto* file = find_exact(table, with_html))
        return file;
    return find_exact(table, "/index.html");
}

Result<ServedFile, std::string> serve_embedded(std::span<const EmbeddedFile> table,
                                               std::string_view path) {
    const EmbeddedFile* file = resolve_embedded(table, path);
    if (!file)
        return failure(std::string("no embedded file for ") + std::string(path));
    std::string bytes(file->size, '\0');
    // Goes in as the buffer's capacity and comes out as the count written, so output shorter than
    // the recorded size shows as a mismatch and longer output as a decoder error.
    size_t decoded_size = bytes.size();
    auto status = BrotliDecoderDecompress(file->compressed_size, file->compressed, &decoded_size,
                                          reinterpret_cast<uint8_t*>(bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != file->size)
        return failure(std::string("embedded file ") + std::string(file->path) + " is damaged");
    return ServedFile{file->path, std::move(bytes), mime_type_for(file->path)};
}

std::string_view mime_type_for(std::string_view path) {
    struct Entry {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr Entry kTypes[] = {
        {".html", "text/html"}, {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},   {".json", "application/json"}, {".svg", "image/svg+xml"},
        {".png", "image/png"},  {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
        {".txt", "text/plain"}, {".map", "application/json"},
    };
    // Only the ending counts, and case matters: "/app.js.map" is typed by ".map", not ".js".
    for (const auto& entry : kTypes)
        if (ends_with(path, entry.extension))
            return entry.type;
    return "application/octet-stream";
}

} // namespace corvanta
