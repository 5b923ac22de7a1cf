/*
 * Turns text into forms that fit HTML or a query, in one pass over the input, so the ampersand of
 * an entity just written is not escaped again.
 */
#include "html.h"

#include <QByteArray>

namespace numora::server::web::html {

std::string escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string encodeQueryValue(std::string_view value) {
    return QByteArray(value.data(), static_cast<qsizetype>(value.size()))
        .toPercentEncoding()
        .toStdString();
}

// Expects encoded to be ready for an address, since it goes in as it is. The first pair follows
// '?', later ones '&': page 2 of /results becomes /results?page=2, and one more pair would follow
// as &name=value.
Url& Url::add(std::string_view name, const std::string& encoded) {
    m_text += m_hasQuery ? '&' : '?';
    m_text += name;
    m_text += '=';
    m_text += encoded;
    m_hasQuery = true;
    return *this;
}

Html& Html::operator<<(std::string_view text) {
    m_out += escape(text);
    return *this;
}

}  // namespace numora::server::web::html
