#pragma once

#include "config/scheme_form.hpp"
#include "core/url.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta {

enum class NavigationDecision { Allow, OpenExternally, Refuse };

inline constexpr std::string_view kDeepLinkScheme = "ai.corvanta.client";
// The host of the bot-protection check the application's server may put in front of a page.
inline constexpr std::string_view kChallengeHost = "challenges.cloudflare.com";

// Whether the main window may load `url` (an absolute URL as the engine reports it), hands it
// to the system, or drops it. `form` is how the shell serves the host's own pages: only those
// addresses are the host's.
[[nodiscard]] NavigationDecision navigation_decision(std::string_view url, const Origin& app_origin,
                                                     SchemeForm form);

// The scheme of a URL text, lower-cased; empty when the text has none.
[[nodiscard]] std::string url_scheme(std::string_view url);

// The application's own callback page for a sign-in callback link, or nothing when the link
// is not a valid one.
[[nodiscard]] std::optional<std::string> auth_callback_target(std::string_view link,
                                                              const Url& app_url);

// The first of `links` that is a valid callback link, as its callback page.
[[nodiscard]] std::optional<std::string> first_callback_target(std::span<const std::string> links,
                                                               const Url& app_url);

// The links of a deep-link event's payload (a JSON array of URL texts); nothing when the
// payload is not such an array.
[[nodiscard]] std::optional<std::vector<std::string>> read_deep_link_payload(std::string_view json);
[[nodiscard]] std::string deep_link_payload(std::string_view link);

// Form encoding as browsers write it: space as "+", letters, digits and "*-._" kept, every
// other byte percent-encoded.
[[nodiscard]] std::string form_encode(std::string_view text);
// Form decoding: "+" as space, valid percent escapes decoded, anything else kept.
[[nodiscard]] std::string form_decode(std::string_view text);

} // namespace corvanta
