/*
 * Reads and writes the JSON text of a counter file. parse_counter_file leaves syntax and values to
 * parse_json, then runs a Scanner over the same text only to find byte offsets, so that a fault in
 * the content can be given a position. The Scanner depends on that earlier successful parse and
 * checks next to nothing itself. The first fault found is returned, and no partly filled file ever
 * is. serialize_counter_file builds the version 1 structure by hand.
 */
#include "core/json.hpp"
#include "counters/counter_store.hpp"

#include <limits>
#include <optional>
#include <vector>

namespace corvanta {

namespace {

// Where each member's value ends in a document already known to be valid JSON, so that a
// fault in the document's content can be reported at its place, as a syntax fault is.
struct MemberEnd {
    // The name with its escapes resolved, so it compares equal to the key in the parsed document.
    std::string name;
    // Byte offsets into the whole text; the end is the offset just after the value's last
    // character.
    std::size_t value_start;
    std::size_t value_end;
};

// A cursor that finds where tokens end without building values. Each scanning method starts at
// m_at and leaves it just past what it read, so the order of calls matters.
class Scanner {
  public:
    explicit Scanner(std::string_view text) : m_text(text) {}

    void skip_space() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                        m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    // Must be called with the cursor on the opening quote. The token returned keeps both quotes,
    // which lets members() hand it to parse_json as a complete JSON string.
    std::string_view string_token() {
        std::size_t start = m_at++;
        while (m_at < m_text.size() && m_text[m_at] != '"')
            m_at += m_text[m_at] == '\\' ? 2 : 1;
        ++m_at;
        return m_text.substr(start, m_at - start);
    }

    void skip_value() {
        skip_space();
        if (m_at >= m_text.size())
            return;
        char c = m_text[m_at];
        if (c == '"') {
            string_token();
        } else if (c == '{' || c == '[') {
            // One depth serves both kinds of bracket, since valid JSON pairs them correctly:
            // {"a":[1]} goes 1, 2, 1, 0 and stops after the last brace. Strings are skipped whole,
            // so brackets inside them do not count.
            int depth = 0;
            do {
                char d = m_text[m_at];
                if (d == '"') {
                    string_token();
                    continue;
                }
                if (d == '{' || d == '[')
                    ++depth;
                else if (d == '}' || d == ']')
                    --depth;
                ++m_at;
            } while (depth > 0 && m_at < m_text.size());
        } else {
            // A number, true, false or null has no closing mark and ends at the next delimiter or
            // space, which is left unread.
            while (m_at < m_text.size() && m_text[m_at] != ',' && m_text[m_at] != '}' &&
                   m_text[m_at] != ']' && m_text[m_at] != ' ' && m_text[m_at] != '\n' &&
                   m_text[m_at] != '\t' && m_text[m_at] != '\r')
                ++m_at;
        }
    }

    // The members of the object starting here, with where each value ends; leaves the scanner
    // after the closing brace.
    std::vector<MemberEnd> members() {
        std::vector<MemberEnd> found;
        skip_space();
        ++m_at; // '{'
        for (;;) {
            skip_space();
            if (m_at >= m_text.size() || m_text[m_at] == '}') {
                // Stepping over the brace makes at() the end of the object, the place
                // parse_counter_file reports for a missing field.
                ++m_at;
                return found;
            }
            if (m_text[m_at] == ',') {
                ++m_at;
                continue;
            }
            // The document is known to be valid, so this reads; if the scan ever lost its
            // way it stops here rather than throw.
            auto name = parse_json(string_token());
            if (!name || !name->is_string())
                return found;
            skip_space();
            ++m_at; // ':'
            skip_space();
            // Taken after the spaces, so that a nested object can be scanned later by seeking
            // straight to its opening brace.
            std::size_t start = m_at;
            skip_value();
            found.push_back({name->get<std::string>(), start, m_at});
        }
    }

    void seek(std::size_t at) { m_at = at; }
    [[nodiscard]] std::size_t at() const { return m_at; }

  private:
    std::string_view m_text;
    std::size_t m_at = 0;
};

// The last of duplicate names is the one the reader keeps.
const MemberEnd* find_member(const std::vector<MemberEnd>& members, std::string_view name) {
    const MemberEnd* found = nullptr;
    for (const auto& member : members)
        if (member.name == name)
            found = &member;
    return found;
}

// Gives 0 for a name that is not there, which places the fault at the start of the text.
std::size_t end_of(const std::vector<MemberEnd>& members, std::string_view name) {
    const MemberEnd* member = find_member(members, name);
    return member ? member->value_end : 0;
}

CounterError fault(std::string_view text, std::size_t offset, std::string description) {
    return CounterError::corrupt(description + text_position(text, offset));
}

// The reader's words for a value that is not an unsigned integer within `max`.
std::optional<std::string> unsigned_fault(const Json& value, std::uint64_t max,
                                          std::string_view expected) {
    if (value.is_number_unsigned() && value.get<std::uint64_t>() <= max)
        return std::nullopt;
    // An integer of the wrong size or sign is an invalid value, anything else an invalid type. For
    // u32, 4294967296 and -1 fall in the first group, 1.5 and "1" in the second.
    if (value.is_number_unsigned() || value.is_number_integer())
        return "invalid value: " + describe_unexpected(value) + ", expected " +
               std::string(expected);
    return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

} // namespace

Result<CounterFile, CounterError> parse_counter_file(std::string_view text) {
    auto document = parse_json(text);
    if (!document)
        return failure(CounterError::corrupt(document.error().description));
    const Json& root = *document;
    Scanner scanner(text);
    scanner.skip_space();
    if (!root.is_object()) {
        // Moves to the end of the root value, so the fault is placed there.
        scanner.skip_value();
        return failure(
            fault(text, scanner.at(),
                  "invalid type: " + describe_unexpected(root) + ", expected struct CounterFile"));
    }
    const std::vector<MemberEnd> top = scanner.members();
    const std::size_t object_end = scanner.at();

    auto version = root.find("version");
    if (version == root.end())
        return failure(fault(text, object_end, "missing field `version`"));
    // Only the type and range are checked here; which version it is gets decided after the
    // counters have been read.
    if (auto problem = unsigned_fault(*version, std::numeric_limits<std::uint32_t>::max(), "u32"))
        return failure(fault(text, end_of(top, "version"), *problem));

    auto counters = root.find("counters");
    if (counters == root.end())
        return failure(fault(text, object_end, "missing field `counters`"));
    if (!counters->is_object())
        return failure(
            fault(text, end_of(top, "counters"),
                  "invalid type: " + describe_unexpected(*counters) + ", expected a map"));

    CounterFile file;
    for (const auto& [key, value] : counters->items()) {
        if (auto problem =
                unsigned_fault(value, std::numeric_limits<std::uint64_t>::max(), "u64")) {
            // Offsets of the entries are worked out only once one is faulty. find_member picks the
            // last "counters", the same one whose values are being checked, and the new scanner
            // covers the whole text, so its offsets need no adjusting.
            const MemberEnd* entries_at = find_member(top, "counters");
            Scanner entries(text);
            entries.seek(entries_at ? entries_at->value_start : 0);
            return failure(fault(text, end_of(entries.members(), key), *problem));
        }
        file.counters.emplace(key, value.get<std::uint64_t>());
    }

    // Compared last, so a file of version 2 with a bad entry is reported for the entry, not for
    // its version.
    const auto number = version->get<std::uint64_t>();
    if (number != 1)
        return failure(
            CounterError::corrupt("unknown counter file version " + std::to_string(number)));
    return file;
}

// Entries come out in the map's own order, one to a line, and the text ends at the closing brace
// without a line feed.
std::string serialize_counter_file(const CounterFile& file) {
    std::string text = "{\n  \"version\": 1,\n  \"counters\": ";
    if (file.counters.empty()) {
        text += "{}";
    } else {
        text += "{\n";
        bool first = true;
        for (const auto& [key, value] : file.counters) {
            // The comma goes before every entry but the first, as JSON allows none after the last.
            if (!first)
                text += ",\n";
            first = false;
            text += "    " + json_string(key) + ": " + std::to_string(value);
        }
        text += "\n  }";
    }
    text += "\n}";
    return text;
}

} // namespace corvanta
