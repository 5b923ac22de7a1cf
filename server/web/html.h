#pragma once

#include <concepts>
#include <cstddef>
#include <string>
#include <string_view>

// Pages built so that no text can go in as markup by mistake: the page's own
// markup goes in only as string literals, put in as they are; every other
// text (names and cells from the files, anything from a request) is escaped
// by its type as it goes in, and so are numbers and addresses. Addresses are
// built apart (Url), their values percent-encoded, and escaped once more
// where they go into an attribute.
namespace numora::server::web::html {

// Text as it may stand in an element or a quoted attribute.
std::string escape(std::string_view text);

// A value percent-encoded for a query: everything but letters, digits and
// "-._~" as %XX.
std::string encodeQueryValue(std::string_view value);

// An address of the server's own pages with its query.
class Url {
  public:
    template <std::size_t N>
    explicit Url(const char (&path)[N]) : m_text(path, N - 1) {}
    // Adds name=value; the name is the page's own, the value is encoded.
    template <std::size_t N>
    Url& query(const char (&name)[N], std::string_view value) {
        return add(std::string_view(name, N - 1), encodeQueryValue(value));
    }
    template <std::size_t N>
    Url& query(const char (&name)[N], long long value) {
        return add(std::string_view(name, N - 1), std::to_string(value));
    }
    const std::string& text() const { return m_text; }

  private:
    Url& add(std::string_view name, const std::string& encoded);
    std::string m_text;
    bool m_hasQuery = false;
};

class Html {
  public:
    // The page's own markup: a string literal, as it is.
    template <std::size_t N>
    Html& operator<<(const char (&markup)[N]) {
        m_out.append(markup, N - 1);
        return *this;
    }
    // Any other text: escaped.
    Html& operator<<(std::string_view text);
    Html& operator<<(const Url& url) { return *this << std::string_view(url.text()); }
    // A part built the same way.
    Html& operator<<(const Html& part) {
        m_out += part.m_out;
        return *this;
    }
    template <std::integral Number>
    requires(!std::same_as<Number, bool> && !std::same_as<Number, char>) Html& operator<<(
        Number value) {
        m_out += std::to_string(value);
        return *this;
    }

    bool empty() const { return m_out.empty(); }
    const std::string& text() const { return m_out; }
    std::string take() { return std::move(m_out); }

  private:
    std::string m_out;
};

}  // namespace numora::server::web::html
