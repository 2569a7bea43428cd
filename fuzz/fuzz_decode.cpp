// Bridge argument decoding for all fifteen signatures: arbitrary JSON text and byte payloads.
#include "commands/decode.hpp"
#include "commands/host_commands.hpp"
#include "core/json.hpp"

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
    (void)decode_byte_payload(signature.name, signature.args);
    auto parsed = parse_json(text);
    if (!parsed)
        return 0;
    auto decoded = decode_arguments(signature.name, signature.args, *parsed);
    if (decoded) {
        // What decoded must have the signature's shape.
        if (decoded->size() != signature.args.size())
            __builtin_trap();
    } else if (decoded.error().empty()) {
        __builtin_trap();
    }
    return 0;
}
