#pragma once

#include "core/result.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// This host's key among a release document's platforms.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// A release as the update server describes it, for this platform.
struct ReleaseInfo {
    std::string version;
    std::string url;       // the package
    std::string signature; // base64 of the package's .minisig file
    std::optional<std::string> notes;
    std::optional<std::string> pub_date;
};

// Reads a release document: "version", and the package's "url" and "signature" from the
// "platforms" entry for this platform, or from the top level when there is no "platforms".
[[nodiscard]] Result<ReleaseInfo, std::string> read_release_manifest(std::string_view text);

} // namespace corvanta
