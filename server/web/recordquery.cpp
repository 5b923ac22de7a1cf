#include "recordquery.h"

#include <QByteArray>
#include <QList>
#include <QStringDecoder>
#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace numora::server::web::records {

namespace {

// A page number beyond this many digits is no page of ours.
constexpr std::size_t kMaxPageDigits = 6;

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// QUrlQuery takes any query: a pair without "=", an empty pair or a "%" not
// followed by two hex digits pass it unremarked (Qt 6.4). Such a query is no
// page's: this is that check.
bool wellFormed(std::string_view query) {
    std::size_t from = 0;
    while (from <= query.size()) {
        const std::size_t end = std::min(query.find('&', from), query.size());
        if (query.substr(from, end - from).find('=') == std::string_view::npos)
            return false;
        from = end + 1;
    }
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (query[i] == '%' &&
            (i + 2 >= query.size() || !isHex(query[i + 1]) || !isHex(query[i + 2])))
            return false;
    }
    return true;
}

std::string decoded(const QString& encoded) {
    return QByteArray::fromPercentEncoding(encoded.toLatin1()).toStdString();
}

}  // namespace

std::optional<Query> parseQuery(std::string_view query,
                                std::initializer_list<std::string_view> allowed) {
    Query out;
    if (query.empty())
        return out;
    if (!wellFormed(query))
        return std::nullopt;
    // A query is ASCII as browsers send it; raw bytes beyond it must at least
    // be UTF-8, as a name of the files is.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(QByteArrayView(query.data(), static_cast<qsizetype>(query.size())));
    if (utf8.hasError())
        return std::nullopt;
    const QUrlQuery pairs(text);
    for (const auto& [key, value] : pairs.queryItems(QUrl::FullyEncoded)) {
        std::string name = decoded(key);
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end() ||
            !out.emplace(std::move(name), decoded(value)).second)
            return std::nullopt;
    }
    return out;
}

std::optional<int> pageNumber(const Query& query) {
    const auto it = query.find("page");
    if (it == query.end())
        return 1;
    const std::string& text = it->second;
    if (text.empty() || text.size() > kMaxPageDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const int value = std::stoi(text);
    return value >= 1 ? std::optional<int>(value) : std::nullopt;
}

bool plainUtf8(std::string_view text) {
    if (std::any_of(text.begin(), text.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
        return false;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString unused = utf8(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return !utf8.hasError();
}

}  // namespace numora::server::web::records
