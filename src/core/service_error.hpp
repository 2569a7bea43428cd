#pragma once

#include "core/text.hpp"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>

namespace corvanta {

// What a service error's message shows of its payload, between the row's two fixed texts.
enum class ErrorPayload {
    None,
    Text,       // as given: a system's detail or a fixed reason
    QuotedText, // quoted and escaped: whatever the caller gave (a host, a name, a media type)
    Number,
};

// One kind of a service error: the code the web application branches on and the message
// around the payload.
template <typename Kind> struct ErrorRow {
    Kind kind;
    std::string_view code;
    std::string_view before; // the whole message when no payload is shown
    ErrorPayload payload = ErrorPayload::None;
    std::string_view after = {};
    // The texts a Text payload is always one of, where the service has a fixed set.
    std::span<const std::string_view> payload_values = {};
};

// The error value of a service: one of a fixed set of kinds, each with its code and message,
// and a payload (a text or a number) that the message shows. A service declares its kinds
// (an enum), its name as the web application's reference shows it (`kTypeName`), their rows
// in the same order (`static constexpr ErrorRow<Kind> kRows[]`) and one factory per kind;
// everything else comes from here:
//
//     enum class FooErrorKind { Busy, Io };
//     class FooError : public ServiceError<FooError, FooErrorKind> {
//       public:
//         static constexpr std::string_view kTypeName = "FooError";
//         static constexpr ErrorRow<Kind> kRows[] = {
//             {Kind::Busy, "busy", "the foo is busy"},
//             {Kind::Io, "io_error", "foo storage error: ", ErrorPayload::Text},
//         };
//         static FooError busy() { return make<Kind::Busy>(); }
//         static FooError io(std::string detail) { return make<Kind::Io>(std::move(detail)); }
//       private:
//         using ServiceError::ServiceError; // as protected as the base's: for make only
//     };
//
// Values are made only by the factories, and each factory names its kind at compile time: a
// kind without its row, a row out of order, or a payload the row does not show is a build
// error, never a wrong answer.
template <typename Self, typename KindType> class ServiceError {
  public:
    using Kind = KindType;

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The payload; empty or 0 for the kinds that do not carry it.
    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] std::uint64_t number() const { return m_number; }

    [[nodiscard]] std::string_view code() const { return row().code; }

    [[nodiscard]] std::string message() const {
        const ErrorRow<Kind>& described = row();
        std::string message(described.before);
        switch (described.payload) {
        case ErrorPayload::None:
            break;
        case ErrorPayload::Text:
            message += m_text;
            break;
        case ErrorPayload::QuotedText:
            message += debug_quoted(m_text);
            break;
        case ErrorPayload::Number:
            message += std::to_string(m_number);
            break;
        }
        message += described.after;
        return message;
    }

    bool operator==(const ServiceError&) const = default;

  protected:
    ServiceError(Kind kind, std::string text, std::uint64_t number)
        : m_kind(kind), m_text(std::move(text)), m_number(number) {}

    template <Kind kind> static Self make() {
        static_assert(shows<kind>(ErrorPayload::None), "this kind's message shows a payload");
        return Self(kind, {}, 0);
    }
    template <Kind kind> static Self make(std::string text) {
        static_assert(shows<kind>(ErrorPayload::Text) || shows<kind>(ErrorPayload::QuotedText),
                      "this kind's message shows no text");
        return Self(kind, std::move(text), 0);
    }
    template <Kind kind> static Self make(std::uint64_t number) {
        static_assert(shows<kind>(ErrorPayload::Number), "this kind's message shows no number");
        return Self(kind, {}, number);
    }

  private:
    static constexpr std::size_t index(Kind kind) { return static_cast<std::size_t>(kind); }

    // Whether `kind` has its row, in its place, showing `payload`.
    template <Kind kind> static constexpr bool shows(ErrorPayload payload) {
        static_assert(index(kind) < std::size(Self::kRows), "a kind has no row");
        static_assert(Self::kRows[index(kind)].kind == kind, "the rows are not in kind order");
        return Self::kRows[index(kind)].payload == payload;
    }

    [[nodiscard]] const ErrorRow<Kind>& row() const { return Self::kRows[index(m_kind)]; }

    Kind m_kind;
    std::string m_text;
    std::uint64_t m_number;
};

} // namespace corvanta
