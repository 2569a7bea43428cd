#pragma once

#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::testing {

// One field of every line of a print.log text, in order ("" for a line without it). The line's
// whole format is checked once, by the print log's own table; tests of the paths that print
// look only at what their path decides: a line per job, its outcome, the target it names.
inline std::vector<std::string> print_log_fields(const std::string& log, std::string_view key) {
    std::vector<std::string> fields;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::string value;
        std::istringstream words(line);
        for (std::string word; words >> word;)
            if (word.size() > key.size() && word.compare(0, key.size(), key) == 0 &&
                word[key.size()] == '=')
                value = word.substr(key.size() + 1);
        fields.push_back(value);
    }
    return fields;
}

} // namespace corvanta::testing
