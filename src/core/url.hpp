#pragma once

#include "core/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// A URL's origin: scheme, host and port, the scheme's default port applied.
struct Origin {
    std::string scheme;
    std::string host;
    std::optional<std::uint16_t> port;

    // ASCII serialisation: scheme "://" host, and ":" port only when it is not the scheme's
    // default. No trailing slash.
    [[nodiscard]] std::string serialize() const;
    bool operator==(const Origin&) const = default;
};

// An absolute URL, parsed and normalised.
class Url {
  public:
    [[nodiscard]] static Result<Url, std::string> parse(std::string_view text);

    // Standard resolution of `reference` against this URL: an absolute path replaces path,
    // query and fragment.
    [[nodiscard]] Result<Url, std::string> join(std::string_view reference) const;
    [[nodiscard]] Result<Url, std::string> with_query(std::string_view query) const;

    [[nodiscard]] const std::string& text() const { return m_text; }
    [[nodiscard]] const std::string& scheme() const { return m_scheme; }
    [[nodiscard]] const std::string& host() const { return m_host; }
    [[nodiscard]] std::optional<std::uint16_t> port() const { return m_port; }
    [[nodiscard]] Origin origin() const;
    [[nodiscard]] const std::string& path() const { return m_path; }
    // The query and fragment as written (still percent-encoded), without "?" and "#"; absent
    // when the URL has none.
    [[nodiscard]] const std::optional<std::string>& query() const { return m_query; }
    [[nodiscard]] const std::optional<std::string>& fragment() const { return m_fragment; }
    [[nodiscard]] bool has_credentials() const { return m_has_credentials; }
    [[nodiscard]] bool has_explicit_port() const { return m_explicit_port; }

    bool operator==(const Url& other) const { return m_text == other.m_text; }

  private:
    // Reads the parts of a libcurl URL handle (a CURLU*, kept opaque here).
    static Result<Url, std::string> from_handle(void* handle);

    std::string m_text;
    std::string m_scheme;
    std::string m_host;
    std::optional<std::uint16_t> m_port; // explicit or the scheme's default
    std::string m_path;
    std::optional<std::string> m_query;
    std::optional<std::string> m_fragment;
    bool m_has_credentials = false;
    bool m_explicit_port = false;
};

[[nodiscard]] std::optional<std::uint16_t> default_port_for_scheme(std::string_view scheme);

} // namespace corvanta
