#include "core/json.hpp"

#include <charconv>
#include <cmath>

namespace corvanta {

namespace {

class LimitedDomParser : public nlohmann::detail::json_sax_dom_parser<Json> {
  public:
    LimitedDomParser(Json& result, std::size_t max_depth)
        : json_sax_dom_parser(result, /*allow_exceptions=*/false), m_max_depth(max_depth) {}

    bool start_object(std::size_t length) {
        if (++m_depth > m_max_depth)
            return fail_depth();
        return json_sax_dom_parser::start_object(length);
    }
    bool end_object() {
        --m_depth;
        return json_sax_dom_parser::end_object();
    }
    bool start_array(std::size_t length) {
        if (++m_depth > m_max_depth)
            return fail_depth();
        return json_sax_dom_parser::start_array(length);
    }
    bool end_array() {
        --m_depth;
        return json_sax_dom_parser::end_array();
    }

    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
        m_fault = describe(error.what(), position);
        m_fault_position = position;
        return json_sax_dom_parser::parse_error(position, token, error);
    }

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

  public:
    std::string_view m_text;

  private:
    std::size_t m_max_depth;
    std::size_t m_depth = 0;
    std::string m_fault;
    std::size_t m_fault_position = 0;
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

Result<Json, JsonFault> parse_json(std::string_view text, std::size_t max_depth) {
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
    Json result;
    LimitedDomParser parser(result, max_depth);
    parser.m_text = readable;
    const bool ok = Json::sax_parse(readable.begin(), readable.end(), &parser,
                                    Json::input_format_t::json, /*strict=*/true) &&
                    !parser.is_errored();
    if (!ok && (nul == std::string_view::npos || parser.fault_position() < nul))
        return failure(JsonFault{parser.fault().empty() ? "invalid JSON" : parser.fault()});
    if (nul != std::string_view::npos)
        return failure(JsonFault{std::string("syntax error while parsing value - unexpected NUL "
                                             "byte; ") +
                                 (ok ? "expected end of input" : "expected a JSON text") +
                                 text_position(text, nul + 1)});
    return result;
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
