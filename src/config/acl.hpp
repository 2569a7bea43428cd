#pragma once

#include "core/result.hpp"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

// A named grant or refusal of commands. The host's own permissions each name one command
// ("allow-counter-next"); the shell's default sets name several of the shell's commands.
struct Permission {
    std::string identifier;
    std::vector<std::string> allow;
    std::vector<std::string> deny;
};

// Which windows and which pages a list of permissions applies to.
struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> windows;
    bool local = false;                       // content served by the host itself
    std::vector<std::string> remote_patterns; // URL patterns, "*" matching any run of characters
    std::vector<std::string> permissions;
};

// Where a call comes from: the calling window's label and the calling page's origin as the
// page's own isolated script world read it (never what the page claims).
struct CallSite {
    std::string_view window_label;
    std::string_view origin;
};

// The permission authority of the command bridge. A call is allowed when a capability whose
// windows include the caller and whose context matches the page grants the command, and no
// matching capability denies it.
class Authority {
  public:
    explicit Authority(std::string local_origin) : m_local_origin(std::move(local_origin)) {}

    void add_permission(Permission permission);
    // Fails for a capability identifier already present or a permission nobody declared.
    [[nodiscard]] Result<void, std::string> add_capability(Capability capability);

    [[nodiscard]] bool allows(const CallSite& site, std::string_view command) const;
    [[nodiscard]] const std::vector<Capability>& capabilities() const { return m_capabilities; }
    [[nodiscard]] const std::string& local_origin() const { return m_local_origin; }

  private:
    [[nodiscard]] bool applies(const Capability& capability, const CallSite& site) const;

    std::string m_local_origin;
    std::map<std::string, Permission, std::less<>> m_permissions;
    std::vector<Capability> m_capabilities;
};

// A permission identifier: lower-case ASCII letters, digits, "-" and ":" separators, not
// beginning or ending with a separator.
[[nodiscard]] bool is_valid_permission_identifier(std::string_view identifier);

// "allow-" / "deny-" and the command name with "_" turned into "-".
[[nodiscard]] std::string allow_permission_for(std::string_view command);
[[nodiscard]] std::string deny_permission_for(std::string_view command);

// Simple wildcard match: "*" matches any run of characters, everything else itself.
[[nodiscard]] bool matches_url_pattern(std::string_view pattern, std::string_view url);

} // namespace corvanta
