/*
 * Appends each accepted colour to a public list, one for the window and one for the webview, where
 * a test reads them in call order.
 */
#pragma once

#include "platform/window.hpp"

#include <optional>
#include <vector>

namespace corvanta {

// Records what commands did to "their" window; can be told to fail.
class FakeWindow final : public Window {
  public:
    [[nodiscard]] std::string_view label() const override { return "main"; }
    [[nodiscard]] std::string title() const override { return "Corvanta"; }
    [[nodiscard]] Result<void, std::string> set_background_colour(Rgba colour) override {
        // Tested before the push, so a refused colour is not recorded. Both setters fail until
        // fail_with is reset.
        if (fail_with)
            return failure(*fail_with);
        window_colours.push_back(colour);
        return {};
    }
    [[nodiscard]] Result<void, std::string> set_webview_background_colour(Rgba colour) override {
        if (fail_with)
            return failure(*fail_with);
        webview_colours.push_back(colour);
        return {};
    }

    std::optional<std::string> fail_with;
    std::vector<Rgba> window_colours;
    std::vector<Rgba> webview_colours;
};

} // namespace corvanta
