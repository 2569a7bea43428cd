#include "theme/theme.hpp"

#include "core/json.hpp"
#include "platform/files.hpp"

namespace corvanta {

namespace {

constexpr const char* kThemeFile = "theme.json";

} // namespace

// This text goes into the file, and load_stored_theme compares it with "light", so the two
// spellings must stay the same.
std::string_view theme_name(Theme theme) {
    switch (theme) {
    case Theme::Dark:
        return "dark";
    case Theme::Light:
        return "light";
    }
    return "dark";
}

Rgba theme_colour(Theme theme) {
    switch (theme) {
    case Theme::Dark:
        return kDarkBackground;
    case Theme::Light:
        return kLightBackground;
    }
    return kDarkBackground;
}

Theme load_stored_theme(const Paths& paths) {
    auto directory = paths.app_config_dir();
    if (!directory)
        return Theme::Dark;
    // Start-up reads this before the window exists: whatever lies under the name (a named
    // pipe, a link, a huge file) answers dark at once.
    auto read = read_owned_file(*directory / kThemeFile, kLargestThemeFile);
    if (!read || !*read)
        return Theme::Dark;
    const std::string& text = **read;
    // The reader refuses text that is not UTF-8, which reads as dark like any other fault.
    auto document = parse_json(text);
    if (!document || !document->is_object())
        return Theme::Dark;
    auto member = document->find("theme");
    if (member == document->end() || !member->is_string())
        return Theme::Dark;
    return member->get_ref<const std::string&>() == "light" ? Theme::Light : Theme::Dark;
}

Result<void, std::string> set_window_theme(std::string_view text, const Paths& paths,
                                           Window& window, AtomicWriteCalls& file_calls) {
    Theme theme;
    if (text == "dark")
        theme = Theme::Dark;
    else if (text == "light")
        theme = Theme::Light;
    else
        return failure(std::string(kThemeRuleText));

    TRY_ASSIGN(const std::filesystem::path directory, paths.app_config_dir());

    OrderedJson document = {{"theme", theme_name(theme)}};
    if (auto written = write_file_atomically(directory / kThemeFile, document.dump(),
                                             FlushToDisk::No, file_calls);
        !written)
        return failure(written.error().message());

    TRY(window.set_background_colour(theme_colour(theme)));
    return window.set_webview_background_colour(theme_colour(theme));
}

} // namespace corvanta
