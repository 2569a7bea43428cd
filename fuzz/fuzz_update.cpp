// The update server's inputs: the release manifest, versions, minisign keys and signatures.
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/version.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanta;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto release = read_release_manifest(text)) {
        if (release->version.empty() || release->url.empty() || release->signature.empty())
            __builtin_trap();
        (void)SemanticVersion::parse(release->version);
    }
    // Two versions split at the first space: the order must be a total order.
    const auto space = text.find(' ');
    auto a = SemanticVersion::parse(text.substr(0, space));
    auto b = space == std::string_view::npos ? a : SemanticVersion::parse(text.substr(space + 1));
    if (a && b) {
        const auto ab = *a <=> *b;
        const auto ba = *b <=> *a;
        if ((ab < 0) != (ba > 0) || (ab == 0) != (ba == 0))
            __builtin_trap();
    }
    static const MinisignKey key = *parse_minisign_key(
        "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODJDQzY4RURCODJCODhDMQpSV1RCaUN1NDdX"
        "ak1nbFhNTEo5b2lCUGFrTytjaXNHcTlkLzVpeVJ3dmtWdVhob0drcGgvWmFaNAo=");
    (void)parse_minisign_key(text);
    if (auto signature = parse_minisign_signature(text)) {
        // Nobody holds the secret key to this public key's signature over these bytes.
        if (verify_minisign(key, *signature, std::span(data, size)))
            __builtin_trap();
    }
    return 0;
}
