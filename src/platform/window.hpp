#pragma once

#include "core/result.hpp"
#include "core/rgba.hpp"

#include <string>
#include <string_view>

namespace corvanta {

// What commands may do to the window whose page called them.
class Window {
  public:
    virtual ~Window() = default;
    [[nodiscard]] virtual std::string_view label() const = 0;
    [[nodiscard]] virtual std::string title() const = 0;
    [[nodiscard]] virtual Result<void, std::string> set_background_colour(Rgba colour) = 0;
    [[nodiscard]] virtual Result<void, std::string> set_webview_background_colour(Rgba colour) = 0;
};

} // namespace corvanta
