/*
 * Parses version text strictly and puts versions in semantic-version order. parse() peels the text
 * from the back: build metadata, then the pre-release, then the three numbers, refusing the whole
 * text at the first bad piece. The comparison relies on what parse() let through, above all that
 * an all-digit identifier fits in 64 bits.
 */
#include "updater/version.hpp"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace corvanta {

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view text) {
    // No leading zeros, as the rules of semantic versions say.
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    // Digits alone may still overflow: 18446744073709551616 is one past the largest value, and
    // from_chars reports it as out of range, so it is refused.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const auto end = text.find(separator, start);
        // Empty pieces are kept so that callers can refuse them: "1..2" gives "1", "" and "2". For
        // the last piece end is npos, and substr cuts the too large length to what is left.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

bool identifier_chars(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               c == '-';
    });
}

} // namespace

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    // Cut first, as metadata may hold dashes: in "1.0.0+a-b" the dash starts no pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (std::string_view part : split(text.substr(plus + 1), '.'))
            if (!identifier_chars(part))
                return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        // An empty pre would later read as a plain release, so "1.0.0-" is refused here.
        if (pre.empty())
            return std::nullopt;
    }
    const auto core = split(text, '.');
    if (core.size() != 3)
        return std::nullopt;
    auto major = number(core[0]);
    auto minor = number(core[1]);
    auto patch = number(core[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    SemanticVersion version{*major, *minor, *patch, {}};
    if (!pre.empty()) {
        for (std::string_view part : split(pre, '.')) {
            // Refuses "rc.01" and digits beyond 64 bits, so that the comparison can dereference
            // number() for what parse() stored.
            if (!identifier_chars(part) || (all_digits(part) && !number(part)))
                return std::nullopt;
            version.pre_release.emplace_back(part);
        }
    }
    return version;
}

std::strong_ordering SemanticVersion::operator<=>(const SemanticVersion& other) const {
    if (auto order =
            std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
        order != 0)
        return order;
    // A release is newer than any of its pre-releases.
    if (pre_release.empty() || other.pre_release.empty())
        return pre_release.empty() <=> other.pre_release.empty();
    const std::size_t common = std::min(pre_release.size(), other.pre_release.size());
    for (std::size_t i = 0; i < common; ++i) {
        const std::string& a = pre_release[i];
        const std::string& b = other.pre_release[i];
        const bool a_number = all_digits(a);
        const bool b_number = all_digits(b);
        if (a_number && b_number) {
            // As numbers, rc.9 is older than rc.10; as text it would be newer.
            if (auto order = *number(a) <=> *number(b); order != 0)
                return order;
        } else if (a_number != b_number) {
            // Numeric identifiers come before alphanumeric ones.
            return a_number ? std::strong_ordering::less : std::strong_ordering::greater;
        } else if (auto order = a.compare(b) <=> 0; order != 0) {
            return order;
        }
    }
    // With all shared identifiers equal, the longer list is newer: rc comes before rc.1.
    return pre_release.size() <=> other.pre_release.size();
}

} // namespace corvanta
