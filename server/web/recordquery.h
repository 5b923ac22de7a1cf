#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The queries of the results pages, read strictly: a query that is not
// exactly one of a page's is no request of ours.
namespace numora::server::web::records {

using Query = std::map<std::string, std::string>;

// The query's parameters, percent-decoded, each named once and only those
// the page takes; nothing for any other query.
std::optional<Query> parseQuery(std::string_view query,
                                std::initializer_list<std::string_view> allowed);

// A page number: plain digits from 1 on; 1 when the query has none; nothing
// for any other text.
std::optional<int> pageNumber(const Query& query);

// A name as the files may hold it: UTF-8 without control characters.
bool plainUtf8(std::string_view text);

}  // namespace numora::server::web::records
