// The print log's job and target filters: nothing of the caller's text may break a line.
#include "raw_printer/print_log.hpp"

#include <cstddef>
#include <cstdint>
#include <string>

// A trap makes the fuzzer keep the input that broke a rule; returning 0 means every check held.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvanta;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string job = print_log_job_text(text);
    if (job.size() > 128)
        __builtin_trap();
    for (char c : job)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == ':' || c == '_'))
            __builtin_trap();
    // The placeholder for an absent job is itself within the character set above.
    if (print_log_job_text(std::nullopt) != "-")
        __builtin_trap();
    const std::string target = print_log_target_text(text);
    if (target.size() > 64)
        __builtin_trap();
    // Where char is signed, bytes from 0x80 up are negative and the first test catches them; where
    // it is unsigned, the second does.
    for (char c : target)
        if (c <= ' ' || c >= 0x7f)
            __builtin_trap();
    return 0;
}
