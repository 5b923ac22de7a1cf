/*
 * Answers a request for a results page with one whole HTML page. The path picks a page function;
 * its query is parsed against the names that page takes, and its values are checked before any
 * record file is read, a bad one giving a 400. The function then has the files read into a report,
 * answers 404 when the report lacks what was asked for, and otherwise writes the report out as
 * nested Html parts. Unfinished may be thrown while files are read; it passes through the page
 * functions up to respond(), which turns it into a 503.
 */
#include "recordpages.h"

#include <algorithm>

#include "classparts.h"
#include "recordparts.h"
#include "recordquery.h"
#include "reviewparts.h"

namespace numora::server::web::records {

namespace {

// Url is built from string literals only, so the links spell these paths out again (listPage here,
// gameUrl and playerUrl in the shared parts). A path changed here has to be changed there too.
constexpr std::string_view kListPath = "/results";
constexpr std::string_view kGamePath = "/results/game";
constexpr std::string_view kPlayerPath = "/results/player";
constexpr std::string_view kReviewPath = "/results/review";
// Names are short in the game; a longer query value is no name of its files.
constexpr std::size_t kMaxNameBytes = 256;

// A finished game lists its placings with their ranks. One cut short has no ranks to show, so its
// names and scores come from cutShort, with a dash in place of the rank.
Html playersCell(const Game& game) {
    Html h;
    h << "<ol class=\"ranking\">";
    if (game.finishedGame()) {
        for (const Placing& p : game.placings)
            h << "<li><span class=\"rank\">" << p.rank << "位</span>" << nameLink(p.name)
              << "<span class=\"score\">" << p.score << "</span></li>";
    } else {
        for (const auto& [name, score] : game.cutShort)
            h << "<li><span class=\"rank\">—</span>" << nameLink(name) << "<span class=\"score\">"
              << score << "</span></li>";
    }
    h << "</ol>";
    return h;
}

Html listRow(const Game& game) {
    Html h;
    h << "<tr class=\"game\" data-id=\"" << game.id << "\"><td>" << shortStamp(game.id)
      << "</td><td>";
    if (game.finishedGame())
        h << shortStamp(game.finished);
    else
        h << "<span class=\"cut\">中断</span>";
    // A class race fills the same single cell with its own summary, so both kinds of game keep the
    // five columns of the list's header.
    h << "</td><td>" << (game.classRace() ? classListCell(game) : playersCell(game)) << "</td><td>"
      << game.levels << "</td><td><a class=\"open\" href=\"" << gameUrl(game.id)
      << "\">詳しく</a></td></tr>\n";
    return h;
}

Page listPage(const Query& query, const Paths& files, const Limits& limits) {
    const auto page = pageNumber(query);
    if (!page)
        return errorPage(400, "ページの番号が正しくありません。");
    GameList list = listGames(files, limits, *page, kGamesPerPage);
    // The number of pages is known only once the files are read, so this check cannot join the one
    // above. With 3 pages, page=4 is a well-formed number but gets a 404, not a 400.
    if (*page > list.pages)
        return errorPage(
            404, "そのページはありません（全 " + std::to_string(list.pages) + " ページ）。");
    Html h = begin("ゲームの記録", "成績");
    h << "<section class=\"panel\">\n<h1>ゲームの記録</h1>\n"
      << "<p class=\"summary\">全 <b id=\"total\">" << list.total << "</b> ゲーム（新しい順）"
      << "<a id=\"review-link\" href=\"" << Url("/results/review")
      << "\">復習する問題の一覧</a></p>\n"
      << notes(list.notes);
    if (list.total == 0) {
        h << "<p class=\"quiet\">まだ記録されたゲームはありません。</p>\n";
    } else {
        // Built once and put in above and below the table. As an Html part it goes in as it is;
        // passed on as text it would be escaped a second time.
        const Html paging = pager(list.page, list.pages, Url("/results"));
        h << paging
          << "<table class=\"games\">\n<thead><tr><th>開始</th><th>終了</th><th>順位と得点</th>"
             "<th>レベル</th><th></th></tr></thead>\n<tbody>\n";
        for (const Game& game : list.games)
            h << listRow(game);
        h << "</tbody>\n</table>\n" << paging;
    }
    h << "</section>\n" << end();
    // take() moves the text out, so h must not be used after it.
    return {200, h.take()};
}

// The end of the game is stated in either case; each other fact appears only when the record has
// it, so no label stands beside an empty value.
Html gameFacts(const Game& game) {
    Html h;
    h << "<dl class=\"facts\"><dt>終了</dt><dd>";
    if (game.finishedGame())
        h << longStamp(game.finished);
    else
        h << "<span class=\"cut\">中断（結果はありません）</span>";
    h << "</dd>";
    if (!game.levels.empty())
        h << "<dt>レベル</dt><dd>" << game.levels << "</dd>";
    if (!game.questionsPerLevel.empty())
        h << "<dt>1レベルの問題数</dt><dd>" << game.questionsPerLevel << "</dd>";
    if (!game.seed.empty())
        h << "<dt>乱数の種</dt><dd>" << game.seed << "</dd>";
    if (game.classRace())
        h << "<dt>クラス対抗</dt><dd>" << game.tables.size() << "卓</dd>";
    h << "</dl>\n";
    return h;
}

// The players' sections: their figures and missed questions.
Html playerSections(const GameReport& report) {
    Html h;
    const bool anyAnswers =
        std::any_of(report.players.begin(), report.players.end(),
                    [](const PlayerInGame& p) { return p.figures.total.answered() > 0; });
    // The loop below skips players without answers. When that would skip them all, this sentence
    // stands in their place.
    if (!anyAnswers)
        h << "<section class=\"panel\"><p "
             "class=\"quiet\">このゲームの解答の記録はありません。</p></section>\n";
    for (const PlayerInGame& p : report.players) {
        if (p.figures.total.answered() == 0)
            continue;
        h << "<section class=\"panel player\" data-player=\"" << p.name << "\"";
        // Table numbers start at 1. A table of 0 means there is none to show, so both the
        // attribute and the label in the heading are left out.
        if (p.table > 0)
            h << " data-table=\"" << p.table << "\"";
        h << ">\n<h2>" << nameLink(p.name);
        if (p.table > 0)
            h << "<span class=\"table\">" << p.table << "卓</span>";
        h << "</h2>\n<div class=\"pair\">\n"
          << operationTable(p.figures) << levelTable(p.figures) << "</div>\n<h3>間違えた問題</h3>\n"
          << missedTable(p.figures) << "</section>\n";
    }
    return h;
}

Page gamePage(const Query& query, const Paths& files, const Limits& limits) {
    const auto id = query.find("id");
    // The id must be a stamp that stampSeconds accepts. The || matters: without an id the iterator
    // is end() and must not be read.
    if (id == query.end() || !stampSeconds(id->second))
        return errorPage(400, "ゲームの指定が正しくありません。");
    GameReport report = gameReport(files, limits, id->second);
    // Comes before the plain 404: when a file had problems, the game may be in the part that was
    // not read, and a 404 would deny it outright.
    if (!report.game && !report.notes.problems.empty())
        return unreadPage("ゲーム " + longStamp(id->second), report.notes);
    if (!report.game)
        return errorPage(404, "そのゲームは記録にありません。");
    // Refers into report, which has to stay alive and unchanged until the page is written.
    const Game& game = *report.game;
    Html h = begin("ゲーム " + longStamp(game.id), "成績");
    h << "<section class=\"panel\">\n<h1>ゲーム " << longStamp(game.id) << " 開始</h1>\n"
      << gameFacts(game) << notes(report.notes);
    // Both branches close the panel opened above. In a class race the class ranking stays inside
    // it and the rankings of the tables follow as parts of their own.
    if (game.classRace()) {
        h << classRanking(report) << "</section>\n" << tableRankings(report);
    } else {
        h << "<h2>順位</h2>\n" << rankingTable(report.players) << "</section>\n";
    }
    h << playerSections(report) << end();
    return {200, h.take()};
}

Html operationCell(const Tally& t) {
    Html h;
    if (t.answered() == 0)
        return h << "<td class=\"op none\">—</td>";
    // Right, wrong and time-outs in this order, as the line above the table on the player's page
    // explains: 3 right, 1 wrong and no time-out read 3・1・0, with the mean time after them.
    h << "<td class=\"op\"><span class=\"right\">" << t.right << "</span>・<span class=\"wrong\">"
      << t.wrong << "</span>・<span class=\"timeout\">" << t.timeOuts << "</span><small>"
      << meanText(t) << "</small></td>";
    return h;
}

Html trendRow(const PlayerGame& g) {
    Html h;
    h << "<tr class=\"game\" data-id=\"" << g.game.id << "\"><td>" << shortStamp(g.game.id)
      << "</td><td>";
    // Without a placing the game counts as cut short for this player. With one, rank 2 among 4
    // placings reads 2位 / 4人.
    if (g.placing)
        h << g.placing->rank << "位 / " << g.game.placings.size() << "人" << classRankNote(g);
    else
        h << "<span class=\"cut\">中断</span>";
    h << "</td><td>";
    // The final score comes first, then the last score known from the answers. With neither, the
    // cell stays empty but is still written, so the columns do not shift.
    if (g.placing)
        h << g.placing->score;
    else if (g.figures.lastScore)
        h << *g.figures.lastScore;
    h << "</td>";
    // The index is the operation, in the order of the ＋ － × ÷ headings in playerPageBody. Changing
    // one order without the other would put figures under the wrong sign.
    for (std::size_t i = 0; i < 4; ++i)
        h << operationCell(g.figures.byOperation[i]);
    h << "<td class=\"mean\">";
    // The mean worked out from the answers is preferred. A game with no recorded answers falls
    // back on the mean noted in its placing, which is text without a unit, so 秒 is added here; a
    // dash means neither is there.
    if (g.figures.total.answered() > 0)
        h << meanText(g.figures.total);
    else if (g.placing && !g.placing->meanRightSeconds.empty())
        h << g.placing->meanRightSeconds << "秒";
    else
        h << "—";
    h << "</td><td><a class=\"open\" href=\"" << gameUrl(g.game.id) << "\">詳しく</a></td></tr>\n";
    return h;
}

Html playerPageBody(const PlayerReport& report) {
    Html h;
    h << "<section class=\"panel\">\n<h1><span class=\"who\">" << report.name
      << "</span> の成績</h1>\n<p class=\"summary\"><b id=\"games\">" << report.total
      << "</b> ゲーム（新しい順）</p>\n"
      << notes(report.notes) << playerMap(report.map) << poolList(report);
    // The totals over all games are left out when no answer is on record; the table of games below
    // is shown regardless.
    if (report.overall.total.answered() > 0)
        h << "<h2>すべてのゲームで</h2>\n<div class=\"pair\">\n"
          << operationTable(report.overall) << levelTable(report.overall) << "</div>\n";
    h << "<h2>ゲームごと</h2>\n<p class=\"quiet\">各計算：正解・不正解・時間切れ "
         "と正解の平均時間</p>\n";
    // The base already carries the name, so the pager's number joins it with '&', as in
    // ?name=A&page=2. Without the name in the base, the links would lead to a 400.
    const Html paging = pager(report.page, report.pages, playerUrl(report.name));
    h << paging
      << "<table class=\"trend\">\n<thead><tr><th>開始</th><th>順位</th><th>得点</th>"
         "<th>＋</th><th>－</th><th>×</th><th>÷</th><th>正解の平均時間</th><th></th></tr></thead>\n"
         "<tbody>\n";
    for (const PlayerGame& g : report.games)
        h << trendRow(g);
    h << "</tbody>\n</table>\n" << paging << "</section>\n";
    return h;
}

Page playerPage(const Query& query, const Paths& files, const Limits& limits) {
    const auto name = query.find("name");
    // Runs before the files are read. The limit counts bytes of the decoded name, so a name in
    // Japanese reaches it with far fewer characters.
    if (name == query.end() || name->second.empty() || name->second.size() > kMaxNameBytes ||
        !plainUtf8(name->second))
        return errorPage(400, "名前の指定が正しくありません。");
    const auto page = pageNumber(query);
    if (!page)
        return errorPage(400, "ページの番号が正しくありません。");
    PlayerReport report = playerReport(files, limits, name->second, *page, kGamesPerPage);
    // The three checks go from the widest to the narrowest: nothing found though a file had
    // problems, nothing found at all, then a page past the last one. The first must precede the
    // second, or an unreadable file would look like an unknown name.
    if (report.total == 0 && !report.notes.problems.empty())
        return unreadPage(report.name + " の成績", report.notes);
    if (report.total == 0)
        return errorPage(404, "その名前の記録はありません。");
    if (*page > report.pages)
        return errorPage(
            404, "そのページはありません（全 " + std::to_string(report.pages) + " ページ）。");
    Html h = begin(report.name + " の成績", "成績");
    h << playerPageBody(report) << end();
    return {200, h.take()};
}

}  // namespace

// Compares whole paths, so /results/ with a slash at its end is not one of them. A page added to
// respondWithin() has to be added here as well.
bool isRecordsPath(std::string_view path) {
    return path == kListPath || path == kGamePath || path == kPlayerPath || path == kReviewPath;
}

std::string escapeHtml(std::string_view text) {
    return html::escape(text);
}

std::string encodeQueryValue(std::string_view text) {
    return html::encodeQueryValue(text);
}

// A const at namespace scope is private to its file by default; the extern declaration in the
// header is what lets other files link to this one.
const char* const kUnfinishedText = "記録が大きすぎて、時間内に読み切れませんでした。";

Page respond(std::string_view path, std::string_view query, const Paths& files,
             const Limits& limits) {
    try {
        // The page is built as a whole before it is returned, so an Unfinished halfway through
        // leaves no partial page behind. Other exceptions are not caught here.
        return respondWithin(path, query, files, limits);
    } catch (const Unfinished&) {
        return errorPage(503, kUnfinishedText);
    }
}

// Each branch names the query keys its page takes; parseQuery refuses any other key, a repeated
// one or a malformed query, and that becomes a 400. An empty query passes, so a missing id or name
// is left to the page function to refuse.
Page respondWithin(std::string_view path, std::string_view query, const Paths& files,
                   const Limits& limits) {
    if (path == kListPath) {
        const auto parsed = parseQuery(query, {"page"});
        return parsed ? listPage(*parsed, files, limits)
                      : errorPage(400, "ページの指定が正しくありません。");
    }
    if (path == kGamePath) {
        const auto parsed = parseQuery(query, {"id"});
        return parsed ? gamePage(*parsed, files, limits)
                      : errorPage(400, "ゲームの指定が正しくありません。");
    }
    if (path == kPlayerPath) {
        const auto parsed = parseQuery(query, {"name", "page"});
        return parsed ? playerPage(*parsed, files, limits)
                      : errorPage(400, "名前の指定が正しくありません。");
    }
    if (path == kReviewPath) {
        const auto parsed = parseQuery(query, {"page"});
        // Folds two refusals into one: a query that does not parse and a page that is no number
        // from 1 up both end as an empty page. A query without a page gives 1.
        const auto page = parsed ? pageNumber(*parsed) : std::nullopt;
        if (!page)
            return errorPage(400, "ページの指定が正しくありません。");
        // An empty result means there is no such page; only then is the 404 built.
        std::optional<Page> shown = reviewPage(*page, files, limits);
        return shown ? std::move(*shown) : errorPage(404, "そのページはありません。");
    }
    return errorPage(404, "そのページはありません。");
}

}  // namespace numora::server::web::records
