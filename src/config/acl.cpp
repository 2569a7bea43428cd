/*
 * Decides whether a page in a given window may call a command. Permissions must be added before
 * the capabilities that name them. A query then gathers the permissions of the capabilities that
 * match the call's window and origin: without an allow the call is refused, and a single deny
 * outweighs any number of allows.
 */
#include "config/acl.hpp"

#include <algorithm>

namespace corvanta {

namespace {

std::string hyphenated(std::string_view command) {
    std::string text(command);
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// For example, print_raw gives allow-print-raw; underscores have to go because the identifier
// check below refuses them.
std::string allow_permission_for(std::string_view command) {
    return "allow-" + hyphenated(command);
}
std::string deny_permission_for(std::string_view command) {
    return "deny-" + hyphenated(command);
}

// Separators may stand only between other characters: core:default passes, while -core, core: and
// Core fail. Two separators in a row are accepted.
bool is_valid_permission_identifier(std::string_view identifier) {
    if (identifier.empty())
        return false;
    auto is_separator = [](char c) { return c == '-' || c == ':'; };
    if (is_separator(identifier.front()) || is_separator(identifier.back()))
        return false;
    return std::all_of(identifier.begin(), identifier.end(), [&](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || is_separator(c);
    });
}

// A star matches any run of characters, slashes and the empty run included. The rest is compared
// exactly, case included, and the pattern must cover the whole URL.
bool matches_url_pattern(std::string_view pattern, std::string_view url) {
    // Iterative wildcard match with single backtracking point: linear in practice.
    size_t p = 0, u = 0, star = std::string_view::npos, mark = 0;
    while (u < url.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = u;
        } else if (p < pattern.size() && pattern[p] == url[u]) {
            ++p;
            ++u;
        } else if (star != std::string_view::npos) {
            // On a mismatch the latest star takes one more character and matching resumes after
            // it. With a*bc and abbc, c fails against the second b, so the star takes the first b
            // and the rest fits.
            p = star + 1;
            u = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

void Authority::add_permission(Permission permission) {
    // Copied first, because the permission is moved in the next statement. A permission with the
    // same identifier is replaced.
    std::string key = permission.identifier;
    m_permissions.insert_or_assign(std::move(key), std::move(permission));
}

Result<void, std::string> Authority::add_capability(Capability capability) {
    for (const auto& existing : m_capabilities)
        if (existing.identifier == capability.identifier)
            return failure("capability with identifier `" + capability.identifier +
                           "` already exists");
    // Checks every name before storing anything, so a refused capability leaves the authority
    // unchanged.
    for (const auto& name : capability.permissions)
        if (m_permissions.find(name) == m_permissions.end())
            return failure("permission `" + name + "` not found");
    m_capabilities.push_back(std::move(capability));
    return {};
}

bool Authority::applies(const Capability& capability, const CallSite& site) const {
    if (!contains(capability.windows, site.window_label))
        return false;
    // A local call that fails this test can still match a remote pattern below.
    if (capability.local && site.origin == m_local_origin)
        return true;
    // Origins carry no path; every page of an origin has a URL that starts with origin + "/".
    const std::string page = std::string(site.origin) + "/";
    return std::any_of(
        capability.remote_patterns.begin(), capability.remote_patterns.end(),
        [&](const std::string& pattern) { return matches_url_pattern(pattern, page); });
}

bool Authority::allows(const CallSite& site, std::string_view command) const {
    bool allowed = false;
    for (const auto& capability : m_capabilities) {
        if (!applies(capability, site))
            continue;
        for (const auto& name : capability.permissions) {
            auto it = m_permissions.find(name);
            if (it == m_permissions.end())
                continue;
            // A deny ends the search, while an allow is only noted, since a later permission or
            // capability may still deny.
            if (contains(it->second.deny, command))
                return false;
            if (contains(it->second.allow, command))
                allowed = true;
        }
    }
    return allowed;
}

} // namespace corvanta
