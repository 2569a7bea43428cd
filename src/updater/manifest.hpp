#pragma once

#include "core/result.hpp"
#include "platform/platform.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// A release as the update server describes it, for this platform.
struct ReleaseInfo {
    std::string version;
    std::string url;       // the package
    std::string signature; // base64 of the package's .minisig file
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// Reads a release document: "version", and the package's "url" and "signature" from the
// "platforms" entry for `platform` (this host's own unless told), or from the top level when
// there is no "platforms".
[[nodiscard]] Result<ReleaseInfo, std::string>
read_release_manifest(std::string_view text, std::string_view platform = update_platform());

} // namespace corvanta
