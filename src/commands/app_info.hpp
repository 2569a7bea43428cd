#pragma once

#include "platform/paths.hpp"

#include <string>
#include <string_view>

namespace corvanta {

struct AppState;
struct EmbeddedContext;

// The app_info answer, with its eight members in their fixed order.
[[nodiscard]] std::string app_info_json(const EmbeddedContext& context, const AppState& state,
                                        const Paths& paths, std::string_view update_manifest_url);

} // namespace corvanta
