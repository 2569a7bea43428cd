#include "core/json.hpp"

#include "core/text.hpp"
#include "core/wipe.hpp"

#include <charconv>
#include <cmath>

namespace corvanta {

namespace {

// The library's parser, reporting to JsonEvents, with what every read here adds to it: the depth
// limit, faults described with our positions, and string scratch wiped.
class LimitedReader {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    LimitedReader(JsonEvents& events, std::string_view text, std::size_t max_depth)
        : m_events(events), m_text(text), m_max_depth(max_depth) {}

    bool null() {
        m_events.null();
        return true;
    }
    bool boolean(bool value) {
        m_events.boolean(value);
        return true;
    }
    bool number_integer(number_integer_t value) {
        m_events.number_integer(value);
        return true;
    }
    bool number_unsigned(number_unsigned_t value) {
        m_events.number_unsigned(value);
        return true;
    }
    bool number_float(number_float_t value, const string_t& /*raw*/) {
        m_events.number_float(value);
        return true;
    }
    // The reader hands over each string in a scratch buffer of its own and leaves the text
    // there when it moves on. Whoever keeps it has taken a copy; the scratch one is wiped. Only
    // the string's own bytes: longer ones that used the buffer before were wiped in their turn.
    bool string(string_t& text) {
        m_events.string(text);
        wipe_memory(text.data(), text.size());
        return true;
    }
    bool binary(binary_t& /*bytes*/) { return true; } // JSON text has none
    bool start_object(std::size_t /*length*/) {
        if (++m_depth > m_max_depth)
            return fail_depth();
        m_events.start_object();
        return true;
    }
    bool key(string_t& name) {
        m_events.key(name);
        return true;
    }
    bool end_object() {
        --m_depth;
        m_events.end_object();
        return true;
    }
    bool start_array(std::size_t /*length*/) {
        if (++m_depth > m_max_depth)
            return fail_depth();
        m_events.start_array();
        return true;
    }
    bool end_array() {
        --m_depth;
        m_events.end_array();
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& /*token*/, const Exception& error) {
        m_fault = describe(error.what(), position);
        m_fault_position = position;
        m_errored = true;
        return false;
    }

    [[nodiscard]] bool is_errored() const { return m_errored; }
    [[nodiscard]] const std::string& fault() const { return m_fault; }
    // Where the reader stopped at its fault: the byte count read up to and including it.
    [[nodiscard]] std::size_t fault_position() const { return m_fault_position; }

  private:
    bool fail_depth() {
        m_fault = "recursion limit exceeded";
        m_fault_position = 0;
        return false;
    }

    std::string describe(std::string_view what, std::size_t position) const {
        // The library's text reads "[json.exception.parse_error.101] parse error at line 1,
        // column 2: <reason>"; keep the reason and give the position in our own form.
        std::string_view reason = what;
        if (auto colon = what.find(": "); colon != std::string_view::npos)
            reason = what.substr(colon + 2);
        return std::string(reason) + text_position(m_text, position);
    }

    JsonEvents& m_events;
    std::string_view m_text;
    std::size_t m_max_depth;
    std::size_t m_depth = 0;
    bool m_errored = false;
    std::string m_fault;
    std::size_t m_fault_position = 0;
};

// Builds the document from the reader's report.
class DocumentBuilder final : public JsonEvents {
  public:
    explicit DocumentBuilder(Json& result) : m_dom(result, /*allow_exceptions=*/false) {}

    void null() override { m_dom.null(); }
    void boolean(bool value) override { m_dom.boolean(value); }
    void number_integer(std::int64_t value) override { m_dom.number_integer(value); }
    void number_unsigned(std::uint64_t value) override { m_dom.number_unsigned(value); }
    void number_float(double value) override { m_dom.number_float(value, m_no_raw); }
    void string(std::string& text) override { m_dom.string(text); }
    void start_object() override { m_dom.start_object(static_cast<std::size_t>(-1)); }
    void key(std::string& name) override { m_dom.key(name); }
    void end_object() override { m_dom.end_object(); }
    void start_array() override { m_dom.start_array(static_cast<std::size_t>(-1)); }
    void end_array() override { m_dom.end_array(); }

  private:
    nlohmann::detail::json_sax_dom_parser<Json> m_dom;
    const std::string m_no_raw;
};

std::string format_float(double value) {
    if (!std::isfinite(value))
        return value > 0 ? "inf" : (value < 0 ? "-inf" : "NaN");
    char buffer[64];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, error == std::errc() ? end : buffer);
    if (text.find_first_of(".eE") == std::string::npos)
        text += ".0";
    return text;
}

} // namespace

std::string text_position(std::string_view text, std::size_t end) {
    std::size_t line = 1;
    std::size_t column = 0;
    end = std::min(end, text.size());
    for (std::size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 0;
        } else {
            ++column;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<void, JsonFault> read_json(std::string_view text, JsonEvents& events,
                                  std::size_t max_depth) {
    // The library's lexer skips a leading byte-order mark without a word; refuse it where the
    // library would refuse any other byte that cannot start a value.
    if (text.starts_with("\xEF\xBB\xBF"))
        return failure(JsonFault{"syntax error while parsing value - unexpected byte-order mark; "
                                 "expected '[', '{', or a literal" +
                                 text_position(text, 1)});
    // The lexer also takes a NUL byte for the end of the input, as a C string ends, and would
    // accept a document followed by a NUL and anything at all. JSON has no raw NUL anywhere:
    // read the text before the first one, and unless that fails earlier, the NUL is the fault.
    const std::size_t nul = text.find('\0');
    const std::string_view readable = text.substr(0, nul);
    LimitedReader reader(events, readable, max_depth);
    const bool ok = Json::sax_parse(readable.begin(), readable.end(), &reader,
                                    Json::input_format_t::json, /*strict=*/true) &&
                    !reader.is_errored();
    if (!ok && (nul == std::string_view::npos || reader.fault_position() < nul))
        return failure(JsonFault{reader.fault().empty() ? "invalid JSON" : reader.fault()});
    if (nul != std::string_view::npos)
        return failure(JsonFault{std::string("syntax error while parsing value - unexpected NUL "
                                             "byte; ") +
                                 (ok ? "expected end of input" : "expected a JSON text") +
                                 text_position(text, nul + 1)});
    return {};
}

Result<Json, JsonFault> parse_json(std::string_view text, std::size_t max_depth) {
    Json result;
    DocumentBuilder builder(result);
    if (auto read = read_json(text, builder, max_depth); !read)
        return failure(std::move(read.error()));
    return result;
}

namespace {

// Reads the one shape a page gives a secret command's arguments, an object whose members are all
// strings ({"key":"…","value":"…"}), without the general reader: its lexer keeps the raw
// characters of each token in scratch buffers of its own and frees them unwiped, and a page's
// secret is usually plain text, spelled in the request as it is. Each string is unescaped straight
// into a buffer of its final capacity, handed to the events and wiped. Accepts nothing the general
// reader would refuse and reports what it accepts as that one does; anything else, well-formed
// or not, is left to the general reader.
class StringMembersReader {
  public:
    StringMembersReader(std::string_view text, JsonEvents& events)
        : m_text(text), m_events(events) {}

    bool read() {
        // Whole-text check first: the general reader refuses ill-formed UTF-8 in strings.
        return is_utf8(m_text) && read_members();
    }

  private:
    bool read_members() {
        skip_space();
        if (!take('{'))
            return false;
        m_events.start_object();
        skip_space();
        if (!take('}')) {
            do {
                skip_space();
                // Names are not secrets: a short one stays inside its string object, where
                // it takes no block that a secret's freed copy might have used before.
                std::string name;
                if (!read_string(name, /*secret=*/false))
                    return false;
                skip_space();
                if (!take(':'))
                    return false;
                skip_space();
                std::string value;
                if (!read_string(value, /*secret=*/true))
                    return false;
                m_events.key(name);
                m_events.string(value);
                wipe(value);
                skip_space();
            } while (take(','));
            if (!take('}'))
                return false;
        }
        m_events.end_object();
        skip_space();
        return m_at == m_text.size();
    }

    // The string at the reader's position; on a fault, what was read of it is wiped. A secret
    // goes into an allocated buffer (see allocated_string), which later moves hand over whole.
    bool read_string(std::string& out, bool secret) {
        if (!take('"'))
            return false;
        // The raw text up to the closing quote is never shorter than what it stands for.
        std::size_t end = m_at;
        while (end < m_text.size() && m_text[end] != '"')
            end += m_text[end] == '\\' ? 2 : 1;
        if (end >= m_text.size())
            return false;
        if (secret)
            out = allocated_string(end - m_at);
        else
            out.reserve(end - m_at);
        while (m_at < end) {
            const char c = m_text[m_at++];
            const bool taken =
                c == '\\' ? read_escape(out, end) : static_cast<unsigned char>(c) >= 0x20;
            if (!taken) {
                wipe(out);
                return false;
            }
            if (c != '\\')
                out += c;
        }
        ++m_at;
        return true;
    }

    bool read_escape(std::string& out, std::size_t end) {
        switch (m_text[m_at++]) {
        case '"':
            out += '"';
            return true;
        case '\\':
            out += '\\';
            return true;
        case '/':
            out += '/';
            return true;
        case 'b':
            out += '\b';
            return true;
        case 'f':
            out += '\f';
            return true;
        case 'n':
            out += '\n';
            return true;
        case 'r':
            out += '\r';
            return true;
        case 't':
            out += '\t';
            return true;
        case 'u':
            break;
        default:
            return false;
        }
        char32_t code = 0;
        if (!read_hex(code, end) || (code >= 0xdc00 && code <= 0xdfff))
            return false;
        if (code >= 0xd800 && code <= 0xdbff) {
            char32_t low = 0;
            if (m_at + 2 > end || m_text[m_at] != '\\' || m_text[m_at + 1] != 'u')
                return false;
            m_at += 2;
            if (!read_hex(low, end) || low < 0xdc00 || low > 0xdfff)
                return false;
            code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
        }
        append_utf8(out, code);
        return true;
    }

    bool read_hex(char32_t& code, std::size_t end) {
        if (m_at + 4 > end)
            return false;
        for (std::size_t i = 0; i < 4; ++i) {
            const char c = m_text[m_at++];
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            if (digit < 0)
                return false;
            code = (code << 4) | static_cast<char32_t>(digit);
        }
        return true;
    }

    static void append_utf8(std::string& out, char32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xc0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xe0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        } else {
            out += static_cast<char>(0xf0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
            out += static_cast<char>(0x80 | (code & 0x3f));
        }
    }

    void skip_space() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                        m_text[m_at] == '\n' || m_text[m_at] == '\r'))
            ++m_at;
    }

    bool take(char c) {
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    std::string_view m_text;
    JsonEvents& m_events;
    std::size_t m_at = 0;
};

} // namespace

bool read_string_members(std::string_view text, JsonEvents& events) {
    return StringMembersReader(text, events).read();
}

std::string write_json(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string write_json(const OrderedJson& value) {
    return value.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string json_string(std::string_view text) {
    return write_json(Json(text));
}

namespace {

// What write_json writes for a byte of well-formed UTF-8 text: the byte itself, or its escape.
std::string_view escape_of(char c, char (&buffer)[6]) {
    switch (c) {
    case '"':
        return "\\\"";
    case '\\':
        return "\\\\";
    case '\b':
        return "\\b";
    case '\f':
        return "\\f";
    case '\n':
        return "\\n";
    case '\r':
        return "\\r";
    case '\t':
        return "\\t";
    default:
        break;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20) {
        constexpr char kHex[] = "0123456789abcdef";
        buffer[0] = '\\', buffer[1] = 'u', buffer[2] = '0', buffer[3] = '0';
        buffer[4] = kHex[byte >> 4], buffer[5] = kHex[byte & 0xf];
        return {buffer, 6};
    }
    buffer[0] = c;
    return {buffer, 1};
}

} // namespace

std::string secret_json_string(std::string_view text) {
    // The credential stores hand back well-formed text only. Anything else takes the writer's
    // own way, which replaces the bad bytes, at the price of copies that are not wiped.
    if (!is_utf8(text))
        return json_string(text);
    char buffer[6];
    std::size_t size = 2;
    for (char c : text)
        size += escape_of(c, buffer).size();
    std::string out = allocated_string(size);
    out += '"';
    for (char c : text)
        out += escape_of(c, buffer);
    out += '"';
    wipe_memory(buffer, sizeof buffer);
    return out;
}

void wipe_string_values(Json& document) {
    switch (document.type()) {
    case Json::value_t::string:
        wipe(document.get_ref<std::string&>());
        return;
    case Json::value_t::object:
    case Json::value_t::array:
        for (auto& element : document)
            wipe_string_values(element);
        return;
    default:
        return;
    }
}

std::string describe_unexpected(const Json& value) {
    constexpr std::size_t kShownChars = 64;
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
        return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_unsigned:
        return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_float:
        return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string: {
        const auto& text = value.get_ref<const std::string&>();
        if (text.size() <= kShownChars)
            return "string " + json_string(text);
        std::size_t cut = kShownChars;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        return "string " + json_string(std::string_view(text).substr(0, cut)) + "... (" +
               std::to_string(text.size()) + " bytes)";
    }
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
        return "bytes";
    case Json::value_t::discarded:
        return "nothing";
    }
    return "unknown";
}

} // namespace corvanta
