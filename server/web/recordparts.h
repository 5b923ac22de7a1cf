#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "html.h"
#include "recordpages.h"
#include "recordtexts.h"

// The parts the results pages share.
namespace numora::server::web::records {

using html::Html;
using html::Url;

Url gameUrl(std::string_view id);
Url playerUrl(std::string_view name);

// The page's head and header, and its end.
Html begin(std::string_view title, std::string_view heading);
Html end();

// A name as a link to its page.
Html nameLink(std::string_view name);
// What the files say of themselves.
Html notes(const FileNotes& notes);
// Links to the pages before and after, when there is more than one.
Html pager(int page, int pages, Url base);

Page errorPage(int status, std::string_view message);
// Nothing found, but a file could not be read: the page says why, as the
// list does, rather than that there is no such record.
Page unreadPage(const std::string& title, const FileNotes& notes);

// The right / wrong / time-out cells of a tally, with its mean right time.
Html tallyCells(const Tally& tally);
Html operationTable(const Figures& figures);
Html levelTable(const Figures& figures);
Html missedTable(const Figures& figures);
// A game's (or a table's) ranking: the ranked players, then the others.
Html rankingTable(const std::vector<PlayerInGame>& players);

}  // namespace numora::server::web::records
