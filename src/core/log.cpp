#include "core/log.hpp"

#include <cstdio>

namespace corvanta {

std::string log_file_entry(std::chrono::system_clock::time_point at, std::string_view line) {
    using namespace std::chrono;
    const auto milliseconds_since_1970 = floor<milliseconds>(at);
    const auto day = floor<days>(milliseconds_since_1970);
    const year_month_day date{day};
    const hh_mm_ss time{milliseconds_since_1970 - day};
    char stamp[40];
    std::snprintf(
        stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    std::string entry(stamp);
    entry.reserve(entry.size() + line.size() + 1);
    for (char c : line) {
        const auto code = static_cast<unsigned char>(c);
        entry += code < 0x20 || code == 0x7f ? ' ' : c;
    }
    entry += '\n';
    return entry;
}

} // namespace corvanta
