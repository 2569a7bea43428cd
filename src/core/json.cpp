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
        return json_sax_dom_parser::parse_error(position, token, error);
    }

    [[nodiscard]] const std::string& fault() const { return m_fault; }

  private:
    bool fail_depth() {
        m_fault = "recursion limit exceeded";
        return false;
    }

    std::string describe(std::string_view what, std::size_t position) const {
        // The library's text reads "[json.exception.parse_error.101] parse error at line 1,
        // column 2: <reason>"; keep the reason and give the position in our own form.
        std::string_view reason = what;
        if (auto colon = what.find(": "); colon != std::string_view::npos)
            reason = what.substr(colon + 2);
        std::size_t line = 1;
        std::size_t column = 0;
        std::size_t end = std::min(position, m_text.size());
        for (std::size_t i = 0; i < end; ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        return std::string(reason) + " at line " + std::to_string(line) + " column " +
               std::to_string(column);
    }

  public:
    std::string_view m_text;

  private:
    std::size_t m_max_depth;
    std::size_t m_depth = 0;
    std::string m_fault;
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

Result<Json, JsonFault> parse_json(std::string_view text, std::size_t max_depth) {
    Json result;
    LimitedDomParser parser(result, max_depth);
    parser.m_text = text;
    bool ok = Json::sax_parse(text.begin(), text.end(), &parser, Json::input_format_t::json,
                              /*strict=*/true);
    if (!ok || parser.is_errored())
        return failure(JsonFault{parser.fault().empty() ? "invalid JSON" : parser.fault()});
    return result;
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
            return "string " + Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
        std::size_t cut = kShownChars;
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        return "string " +
               Json(text.substr(0, cut)).dump(-1, ' ', false, Json::error_handler_t::replace) +
               "... (" + std::to_string(text.size()) + " bytes)";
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
