// The fallback page rendered for arbitrary start URLs: the address must never break out of
// the script or of the link attributes it is written into.
#include "core/url.hpp"
#include "offline/offline_page.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanta;
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto url = Url::parse(text);
    if (!url)
        return 0;
    static const std::string baseline = lower(
        render_offline_page(*Url::parse("https://pos.corvanta.ai/home/pos-start"), Theme::Dark));
    const std::string page = lower(render_offline_page(*url, Theme::Dark));
    // The template's own script ends and attribute quotes, and no more.
    if (count(page, "</script") != count(baseline, "</script"))
        __builtin_trap();
    for (const char* anchor : {"id=\"reload\" href=\"", "id=\"retry\" href=\""}) {
        const auto start = page.find(anchor);
        if (start == std::string::npos)
            __builtin_trap();
        const auto value = start + std::string(anchor).size();
        const auto end = page.find('"', value);
        // The attribute ends where the template ends it: right before ">".
        if (end == std::string::npos || page.compare(end, 2, "\">") != 0)
            __builtin_trap();
        if (page.substr(value, end - value).find_first_of("<>") != std::string::npos)
            __builtin_trap();
    }
    return 0;
}
