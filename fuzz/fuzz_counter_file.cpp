// The counters.json reader: whatever another program left in the file.
#include "counters/counter_store.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanta;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto file = parse_counter_file(text);
    if (!file)
        return 0;
    // What the reader accepts, the writer writes back to the same numbers.
    auto again = parse_counter_file(serialize_counter_file(*file));
    if (!again || again->counters != file->counters)
        __builtin_trap();
    return 0;
}
