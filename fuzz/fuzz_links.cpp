// Sign-in links and the navigation policy on arbitrary URL texts.
#include "navigation/navigation.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanta;
    static const Url app_url = *Url::parse("https://pos.corvanta.ai/home/pos-start");
    const std::string text(reinterpret_cast<const char*>(data), size);
    for (SchemeForm form : {SchemeForm::OwnName, SchemeForm::HttpLocalhost})
        (void)navigation_decision(text, app_url.origin(), form);
    if (auto target = auth_callback_target(text, app_url)) {
        // A target is always the application's own callback page.
        const std::string prefix = "https://pos.corvanta.ai/auth/callback?";
        if (target->compare(0, prefix.size(), prefix) != 0)
            __builtin_trap();
        if (navigation_decision(*target, app_url.origin(), SchemeForm::OwnName) !=
            NavigationDecision::Allow)
            __builtin_trap();
        // Re-encoded pairs: nothing that could end the query or the URL early.
        for (char c : target->substr(prefix.size()))
            if (c == '#' || c == ' ' || static_cast<unsigned char>(c) < 0x21 ||
                static_cast<unsigned char>(c) >= 0x7f)
                __builtin_trap();
    }
    if (auto payload = read_deep_link_payload(text))
        (void)first_callback_target(*payload, app_url);
    if (form_decode(form_encode(text)) != text)
        __builtin_trap();
    return 0;
}
