// Bridge argument decoding for all fifteen signatures, against the document path as the
// reference (tests/support/tree_decode.hpp): for arbitrary text the decoder that reads straight
// from the text must give the same values, or refuse in the same words; byte payloads too.
#include "commands/decode.hpp"
#include "commands/host_commands.hpp"
#include "core/json.hpp"
#include "tree_decode.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    using namespace corvanta;
    // The host's own table, read while compiling: this target links none of the bodies.
    const auto& signature = kCommandSignatures[data[0] % kCommandSignatures.size()];
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (auto refused = decode_byte_payload(signature.name, signature.args);
        refused ? refused->size() != 0 : refused.error().empty())
        __builtin_trap();
    const auto expected = tree_decode::decode_text(signature.name, signature.args, text);
    // Both ways of reading, whatever the command: the one for secrets must agree as well.
    for (const Secrecy secrecy : {Secrecy::None, Secrecy::CarriesSecret}) {
        const auto decoded = decode_json_arguments(signature.name, signature.args, text, secrecy);
        if (bool(decoded) != bool(expected))
            __builtin_trap();
        if (decoded) {
            if (decoded->size() != signature.args.size() || decoded->values() != expected->values())
                __builtin_trap();
        } else if (decoded.error().empty() || decoded.error() != expected.error()) {
            __builtin_trap();
        }
    }
    return 0;
}
