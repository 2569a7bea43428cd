#pragma once

#include "core/result.hpp"
#include "core/rgba.hpp"
#include "platform/files.hpp"
#include "platform/paths.hpp"
#include "platform/window.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace corvanta {

enum class Theme { Dark, Light };

inline constexpr Rgba kDarkBackground{10, 10, 12, 255};
inline constexpr Rgba kLightBackground{250, 250, 249, 255};

// The most theme.json may hold; a larger file reads as dark without being read.
inline constexpr std::uint64_t kLargestThemeFile = 64u << 10;

[[nodiscard]] std::string_view theme_name(Theme theme);
[[nodiscard]] Rgba theme_colour(Theme theme);

// The stored theme: light only when theme.json holds {"theme": "light"}; dark for a missing,
// unreadable or malformed file and for any other text. Never fails. Safe on any thread: the
// file is only ever replaced by a rename.
[[nodiscard]] Theme load_stored_theme(const Paths& paths);

// The answer to a theme that is neither "dark" nor "light".
inline constexpr std::string_view kThemeRuleText = "theme must be dark or light";

// Stores the theme (compact theme.json, replaced atomically), then recolours the window and
// its webview. Errors are plain texts for the page: kThemeRuleText, the path
// service's text, the system's description of a failed write, or the window's text.
// `file_calls`: what replaces the file (a test watches the calls).
[[nodiscard]] Result<void, std::string>
set_window_theme(std::string_view theme, const Paths& paths, Window& window,
                 AtomicWriteCalls& file_calls = system_atomic_write_calls());

} // namespace corvanta
