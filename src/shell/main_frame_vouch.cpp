/*
 * Parses three addresses and compares them, answering no when one cannot be parsed or the
 * application's origin is empty.
 */
#include "shell/main_frame_vouch.hpp"

#include "core/url.hpp"

namespace corvanta {

bool sent_by_app_server(std::string_view first_request, std::string_view main_resource,
                        std::string_view responding, std::string_view app_origin) {
    const auto first = Url::parse(first_request);
    const auto current = Url::parse(main_resource);
    const auto answering = Url::parse(responding);
    if (!first || !current || !answering || app_origin.empty())
        return false;
    // Only the first address is held to the origin, so a redirect elsewhere passes; the other two
    // must match in full.
    return first->origin().serialize() == app_origin && current->text() == answering->text();
}

} // namespace corvanta
