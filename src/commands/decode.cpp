#include "commands/decode.hpp"

#include "core/json.hpp"

#include <cstddef>
#include <limits>
#include <optional>

namespace corvanta {

namespace {

std::string invalid_type(const Json& value, std::string_view expected) {
    return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// What the decoder holds for one argument: nothing yet, its value, or why it is refused.
struct Slot {
    enum class State { Absent, Value, Refused };
    State state = State::Absent;
    ArgValue value;
    std::string refusal; // the reader's description of the mismatch
};

// An integer within [0, max], or the reader's description of why not. Only integers written
// with a minus sign come as number_integer, so any such one is out of range.
bool read_unsigned(const Json& value, std::uint64_t max, std::string_view expected,
                   std::uint64_t& number, std::string& refusal) {
    if (value.is_number_unsigned()) {
        number = value.get<std::uint64_t>();
        if (number <= max)
            return true;
        refusal = invalid_value(value, expected);
    } else if (value.is_number_integer()) {
        refusal = invalid_value(value, expected);
    } else {
        refusal = invalid_type(value, expected);
    }
    return false;
}

// Decodes the top-level object's members as the reader reports them. A member whose key is one
// of the specs is converted as it is read (a byte array element by element, into its bytes);
// anything else is only followed, to know where it ends. A value that is refused keeps the
// description of its first mismatch, and a later member of the same key replaces it, as in a
// document built whole, where the last one stays.
class ArgumentsReader final : public JsonEvents {
  public:
    ArgumentsReader(std::span<const ArgSpec> specs, Secrecy secrecy)
        : m_specs(specs), m_slots(specs.size()), m_secret(secrecy == Secrecy::CarriesSecret) {}

    ArgumentsReader(const ArgumentsReader&) = delete;
    ArgumentsReader& operator=(const ArgumentsReader&) = delete;

    ~ArgumentsReader() {
        if (m_secret)
            for (Slot& slot : m_slots)
                wipe_value(slot);
    }

    // The arguments in declaration order, or the rejection text of the first that fails.
    Result<DecodedArgs, std::string> finish(std::string_view command) {
        for (std::size_t i = 0; i < m_specs.size(); ++i) {
            const ArgSpec& spec = m_specs[i];
            const Slot& slot = m_slots[i];
            if (slot.state == Slot::State::Absent && spec.presence == Presence::Required)
                return failure("command " + std::string(command) + " missing required key " +
                               std::string(spec.key));
            if (slot.state == Slot::State::Refused)
                return failure("invalid args `" + std::string(spec.key) + "` for command `" +
                               std::string(command) + "`: " + slot.refusal);
        }
        std::vector<ArgValue> values;
        values.reserve(m_slots.size());
        for (Slot& slot : m_slots)
            values.push_back(std::move(slot.value)); // an absent optional one holds monostate
        return DecodedArgs(std::move(values));
    }

    void null() override { scalar(Json(nullptr)); }
    void boolean(bool value) override { scalar(Json(value)); }
    void number_integer(std::int64_t value) override { scalar(Json(value)); }
    void number_unsigned(std::uint64_t value) override {
        // The elements of a byte array: the one hot path.
        if (in_bytes() && !m_bytes_refused && value <= 255) {
            m_bytes.push_back(static_cast<std::uint8_t>(value));
            return;
        }
        scalar(Json(value));
    }
    void number_float(double value) override { scalar(Json(value)); }

    void string(std::string& text) override {
        if (m_member != kNone && m_specs[m_member].type == ArgType::String) {
            // Any text argument may be a secret (a terminal secret's value). The copy lives in
            // an allocated buffer, so the moves that carry it on to the command leave nothing
            // behind, and the command wipes it where it ends.
            settle(std::exchange(m_member, kNone), ArgValue{secret_copy(text)});
            return;
        }
        if (m_member == kNone && !(in_bytes() && !m_bytes_refused))
            return; // nothing the command reads
        Json value(text);
        scalar(value);
        if (m_secret)
            wipe_string_values(value);
    }

    void start_object() override { open(Json::value_t::object); }
    void end_object() override { close(); }
    void start_array() override { open(Json::value_t::array); }
    void end_array() override { close(); }

    void key(std::string& name) override {
        if (m_depth != 1 || !m_top_is_object)
            return;
        m_member = kNone;
        for (std::size_t i = 0; i < m_specs.size(); ++i)
            if (m_specs[i].key == name)
                m_member = i;
    }

  private:
    static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

    // Whether the reader is among the elements of a byte array argument.
    [[nodiscard]] bool in_bytes() const { return m_bytes_member != kNone && m_depth == 2; }

    // A value that is no string and no container.
    void scalar(const Json& value) {
        if (m_member != kNone) {
            const std::size_t index = std::exchange(m_member, kNone);
            convert(index, value);
        } else if (in_bytes() && !m_bytes_refused) {
            std::uint64_t number = 0;
            std::string refusal;
            if (read_unsigned(value, 255, "u8", number, refusal))
                m_bytes.push_back(static_cast<std::uint8_t>(number));
            else
                refuse_bytes(std::move(refusal));
        }
    }

    void open(Json::value_t kind) {
        if (m_depth == 0) {
            m_top_is_object = kind == Json::value_t::object;
        } else if (m_member != kNone) {
            const std::size_t index = std::exchange(m_member, kNone);
            if (kind == Json::value_t::array && m_specs[index].type == ArgType::Bytes) {
                m_bytes_member = index;
                m_bytes.clear();
                m_bytes_refused = false;
            } else {
                convert(index, Json(kind));
            }
        } else if (in_bytes() && !m_bytes_refused) {
            refuse_bytes(invalid_type(Json(kind), "u8"));
        }
        ++m_depth;
    }

    void close() {
        --m_depth;
        if (m_bytes_member != kNone && m_depth == 1) {
            const std::size_t index = std::exchange(m_bytes_member, kNone);
            if (m_bytes_refused)
                refuse(index, std::move(m_bytes_refusal));
            else
                settle(index, ArgValue{std::move(m_bytes)});
            m_bytes = {};
        }
    }

    // A member's value other than a string argument's string or a byte array.
    void convert(std::size_t index, const Json& value) {
        const ArgSpec& spec = m_specs[index];
        if (value.is_null() && spec.presence == Presence::Optional) {
            settle(index, ArgValue{});
            return;
        }
        std::uint64_t number = 0;
        std::string refusal;
        switch (spec.type) {
        case ArgType::String: // its strings do not come here
        case ArgType::Bytes:  // nor its arrays
            refuse(index, invalid_type(value, argument_type_text(spec.type)));
            return;
        case ArgType::Port:
            if (read_unsigned(value, std::numeric_limits<std::uint16_t>::max(), "u16", number,
                              refusal))
                settle(index, ArgValue{static_cast<std::uint16_t>(number)});
            else
                refuse(index, std::move(refusal));
            return;
        case ArgType::UnsignedInteger:
            if (read_unsigned(value, std::numeric_limits<std::uint64_t>::max(), "u64", number,
                              refusal))
                settle(index, ArgValue{number});
            else
                refuse(index, std::move(refusal));
            return;
        case ArgType::Boolean:
            if (value.is_boolean())
                settle(index, ArgValue{value.get<bool>()});
            else
                refuse(index, invalid_type(value, argument_type_text(spec.type)));
            return;
        }
    }

    void refuse_bytes(std::string refusal) {
        m_bytes_refused = true;
        m_bytes_refusal = std::move(refusal);
    }

    void settle(std::size_t index, ArgValue value) {
        Slot& slot = m_slots[index];
        wipe_value(slot);
        slot.state = Slot::State::Value;
        slot.value = std::move(value);
    }

    void refuse(std::size_t index, std::string refusal) {
        Slot& slot = m_slots[index];
        wipe_value(slot);
        slot.state = Slot::State::Refused;
        slot.value = std::monostate{};
        slot.refusal = std::move(refusal);
    }

    // A value that is replaced or dropped: wiped, when it may be a secret.
    void wipe_value(Slot& slot) const {
        if (auto* text = std::get_if<std::string>(&slot.value); text != nullptr && m_secret)
            wipe(*text);
    }

    std::span<const ArgSpec> m_specs;
    std::vector<Slot> m_slots;
    bool m_secret;

    std::size_t m_depth = 0; // containers open around the reader's position
    bool m_top_is_object = false;
    std::size_t m_member = kNone;       // the spec whose value comes next
    std::size_t m_bytes_member = kNone; // the spec whose byte array is being read
    std::vector<std::uint8_t> m_bytes;
    bool m_bytes_refused = false;
    std::string m_bytes_refusal;
};

// The shape nearly every call has: an object of plain members, a byte array written as bare
// small integers. Read by hand, since the library's number lexing dominates the time for a long
// byte array, and reported as the same events the library's reader gives for it, so that the
// decoder above takes every decision (types, duplicates, missing arguments, texts) either way.
// Only text whose events are certain is taken: printable ASCII strings without escapes,
// integers without sign, fraction, exponent or leading zero that fit 64 bits, the three
// literals, and containers of them a few levels deep. Anything else (a fault of the text
// included) answers false, and the text is read again by the library's reader from the start.
// Not for secret arguments: their texts take the path that wipes what it leaves behind.
class PlainReader {
  public:
    PlainReader(std::string_view text, JsonEvents& events)
        : m_at(text.data()), m_end(text.data() + text.size()), m_events(events) {}

    bool read() && {
        skip_space();
        if (peek() != '{' || !value(0))
            return false;
        skip_space();
        return m_at == m_end;
    }

  private:
    // Far below the reader's own limit, which is then never the one that answers.
    static constexpr int kMaxDepth = 8;

    [[nodiscard]] char peek() const { return m_at != m_end ? *m_at : '\0'; }

    bool take(char c) {
        if (peek() != c)
            return false;
        ++m_at;
        return true;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    void skip_space() {
        while (m_at != m_end && (*m_at == ' ' || *m_at == '\t' || *m_at == '\n' || *m_at == '\r'))
            ++m_at;
    }

    bool literal(std::string_view word) {
        if (static_cast<std::size_t>(m_end - m_at) < word.size() ||
            std::string_view(m_at, word.size()) != word)
            return false;
        m_at += word.size();
        return true;
    }

    // A string of printable ASCII without escapes, into the scratch text.
    bool plain_string() {
        if (!take('"'))
            return false;
        const char* begin = m_at;
        while (m_at != m_end && *m_at != '"') {
            const auto c = static_cast<unsigned char>(*m_at);
            if (c < 0x20 || c > 0x7E || c == '\\')
                return false;
            ++m_at;
        }
        if (m_at == m_end)
            return false;
        m_scratch.assign(begin, m_at);
        ++m_at;
        return true;
    }

    // A non-negative integer without sign, fraction, exponent or leading zero that fits 64 bits
    // (a longer one the library reads as a floating-point number).
    bool plain_unsigned(std::uint64_t& number) {
        constexpr auto max = std::numeric_limits<std::uint64_t>::max();
        if (!is_digit(peek()))
            return false;
        number = static_cast<std::uint64_t>(*m_at++ - '0');
        if (number != 0) {
            while (is_digit(peek())) {
                const auto digit = static_cast<std::uint64_t>(*m_at++ - '0');
                if (number > (max - digit) / 10)
                    return false;
                number = number * 10 + digit;
            }
        }
        const char c = peek();
        return !is_digit(c) && c != '.' && c != 'e' && c != 'E';
    }

    bool value(int depth) {
        const char c = peek();
        if (c == '"') {
            if (!plain_string())
                return false;
            m_events.string(m_scratch);
            return true;
        }
        if (is_digit(c)) {
            std::uint64_t number = 0;
            if (!plain_unsigned(number))
                return false;
            m_events.number_unsigned(number);
            return true;
        }
        if (literal("true")) {
            m_events.boolean(true);
            return true;
        }
        if (literal("false")) {
            m_events.boolean(false);
            return true;
        }
        if (literal("null")) {
            m_events.null();
            return true;
        }
        if ((c != '[' && c != '{') || depth == kMaxDepth)
            return false;
        const bool object = c == '{';
        const char close = object ? '}' : ']';
        ++m_at;
        if (object)
            m_events.start_object();
        else
            m_events.start_array();
        skip_space();
        if (!take(close)) {
            for (;;) {
                skip_space();
                if (object) {
                    if (!plain_string())
                        return false;
                    m_events.key(m_scratch);
                    skip_space();
                    if (!take(':'))
                        return false;
                    skip_space();
                }
                if (!value(depth + 1))
                    return false;
                skip_space();
                if (take(','))
                    continue;
                if (take(close))
                    break;
                return false;
            }
        }
        if (object)
            m_events.end_object();
        else
            m_events.end_array();
        return true;
    }

    const char* m_at;
    const char* m_end;
    JsonEvents& m_events;
    std::string m_scratch;
};

} // namespace

std::string_view argument_type_text(ArgType type) {
    switch (type) {
    case ArgType::String:
        return "a string";
    case ArgType::Port:
        return "u16";
    case ArgType::UnsignedInteger:
        return "u64";
    case ArgType::Bytes:
        return "a sequence";
    case ArgType::Boolean:
        return "a boolean";
    }
    return "a value";
}

Result<DecodedArgs, std::string> decode_json_arguments(std::string_view command,
                                                       std::span<const ArgSpec> specs,
                                                       std::string_view text, Secrecy secrecy) {
    if (text.empty())
        text = "{}";
    if (secrecy == Secrecy::None) {
        ArgumentsReader plain(specs, secrecy);
        if (PlainReader(text, plain).read())
            return plain.finish(command);
    }
    if (secrecy == Secrecy::CarriesSecret) {
        ArgumentsReader members(specs, secrecy);
        if (read_string_members(text, members))
            return members.finish(command);
    }
    ArgumentsReader reader(specs, secrecy);
    if (auto read = read_json(text, reader); !read)
        return failure("invalid args for command `" + std::string(command) +
                       "`: " + read.error().description);
    return reader.finish(command);
}

Result<DecodedArgs, std::string> decode_byte_payload(std::string_view command,
                                                     std::span<const ArgSpec> specs) {
    if (specs.empty())
        return DecodedArgs({});
    return failure("command " + std::string(command) + " expected a value for key " +
                   std::string(specs.front().key) + " but the IPC call used a bytes payload");
}

} // namespace corvanta
