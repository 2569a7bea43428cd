/*
 * Turns the update server's JSON text into a ReleaseInfo, or into a message saying what was wrong.
 * The version and the two optional texts come from the top level, while the address and signature
 * come from one chosen object: the platform's entry or the top level itself. The required texts
 * are checked only for being non-empty strings, so callers must judge the version, address and
 * signature themselves.
 */
#include "updater/manifest.hpp"

#include "core/json.hpp"

namespace corvanta {

namespace {

Result<std::string, std::string> text_member(const Json& object, const char* name,
                                             std::string_view where) {
    auto found = object.find(name);
    if (found == object.end())
        return failure("the update manifest has no \"" + std::string(name) + "\"" +
                       std::string(where));
    if (!found->is_string() || found->get_ref<const std::string&>().empty())
        return failure("the update manifest's \"" + std::string(name) + "\"" + std::string(where) +
                       " is not a text");
    return found->get<std::string>();
}

// A member of the wrong type counts as absent: "notes": 5 leaves the notes unset and does not
// reject the manifest.
std::optional<std::string> optional_text(const Json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string())
        return std::nullopt;
    return found->get<std::string>();
}

} // namespace

Result<ReleaseInfo, std::string> read_release_manifest(std::string_view text,
                                                       std::string_view platform) {
    auto document = parse_json(text);
    if (!document)
        return failure("the update manifest is not JSON: " + document.error().description);
    if (!document->is_object())
        return failure(std::string("the update manifest is not a JSON object"));
    ReleaseInfo release;
    TRY_ASSIGN(release.version, text_member(*document, "version", ""));
    release.notes = optional_text(*document, "notes");
    release.pub_date = optional_text(*document, "pub_date");

    // Once "platforms" exists, a "url" or "signature" at the top level is not used, even if this
    // platform has no entry. The pointer leads into document, which must outlive it.
    const Json* entry = &*document;
    std::string where;
    if (auto platforms = document->find("platforms"); platforms != document->end()) {
        if (!platforms->is_object())
            return failure(std::string("the update manifest's \"platforms\" is not an object"));
        auto mine = platforms->find(std::string(platform));
        if (mine == platforms->end() || !mine->is_object())
            return failure("the update manifest has no package for " + std::string(platform));
        entry = &*mine;
        where = " for " + std::string(platform);
    }
    TRY_ASSIGN(release.url, text_member(*entry, "url", where));
    TRY_ASSIGN(release.signature, text_member(*entry, "signature", where));
    return release;
}

} // namespace corvanta
