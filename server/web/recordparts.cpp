/*
 * Builds the pieces that the results pages are put together from. Each function returns its own
 * Html or Url, and the caller nests it in a larger part, so text is escaped once, where it first
 * goes in. A page starts with begin() and finishes with end(), as the first leaves elements open
 * that the second closes. The error pages here are complete pages that do both themselves. The
 * tables share one way of writing a tally, which keeps their columns alike.
 */
#include "recordparts.h"

#include <array>

namespace numora::server::web::records {

namespace {

// In the order of Figures::byOperation, which operationTable walks with the same index.
const std::array<const char*, 4> kOperations = {"＋", "－", "×", "÷"};

Html figuresHead() {
    Html h;
    h << "<thead><tr><th>計算</th><th>正解</th><th>不正解</th>"
         "<th>時間切れ</th><th>正解の平均時間</th></tr></thead>\n<tbody>\n";
    return h;
}

// The choice that was right, and beside it the exact result when that
// differs (the players pick the choice nearest to the result, which is seldom
// the result itself); the result alone when the right choice is not known.
Html rightAnswerCell(const Missed& m) {
    Html h;
    // With 7 as the right choice and 7.2 as the result, the cell shows 7 and then the 7.2 in
    // brackets. When both are 7, or the choice is empty, a single value is shown.
    if (m.right.empty() || m.right == m.result)
        return h << (m.right.empty() ? m.result : m.right);
    return h << m.right << "<span class=\"exact\">（計算結果 " << m.result << "）</span>";
}

}  // namespace

Url gameUrl(std::string_view id) {
    // query() returns a reference to the temporary Url. The move makes the returned value out of
    // it before the temporary is gone.
    return std::move(Url("/results/game").query("id", id));
}

Url playerUrl(std::string_view name) {
    return std::move(Url("/results/player").query("name", name));
}

// Leaves body and main open for the page's content; end() has to follow. The title and heading are
// escaped here, so callers pass plain text.
Html begin(std::string_view title, std::string_view heading) {
    Html h;
    h << "<!DOCTYPE html>\n<html lang=\"ja\">\n<head>\n<meta charset=\"utf-8\">\n"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>"
      << title
      << " — Numora</title>\n<link rel=\"stylesheet\" href=\"/results.css\">\n</head>\n"
         "<body class=\"records\">\n<header id=\"top\">\n"
         "<a id=\"brand\" href=\"/\">Numora 観戦画面</a>\n<div id=\"banner\">"
      << heading
      << "</div>\n<a id=\"all\" href=\"/results\">ゲーム一覧</a>\n</header>\n<main "
         "class=\"sheet\">\n";
    return h;
}

Html end() {
    Html h;
    h << "</main>\n</body>\n</html>\n";
    return h;
}

Html nameLink(std::string_view name) {
    Html h;
    // The name goes in twice, in two forms: percent-encoded within the address and escaped as the
    // text of the link. A name such as A&B thus stays one query value, A%26B.
    h << "<a class=\"name\" href=\"" << playerUrl(name) << "\">" << name << "</a>";
    return h;
}

Html notes(const FileNotes& notes) {
    Html h;
    for (const FileProblem& problem : notes.problems)
        h << "<p class=\"note\">" << problemSentence(problem) << "</p>\n";
    return h;
}

Html pager(int page, int pages, Url base) {
    Html h;
    if (pages <= 1)
        return h;
    // Page 1 is the base address itself, as a missing page number means 1. The lambda returns a
    // Url by value, so base stays unchanged for the other link and nothing refers to the
    // temporary.
    auto link = [&](int to) { return to > 1 ? Url(base).query("page", to) : base; };
    h << "<nav class=\"pager\">";
    if (page > 1)
        h << "<a rel=\"prev\" href=\"" << link(page - 1) << "\">← 新しい方へ</a>";
    else
        h << "<span></span>";
    // An empty span replaces a missing link, so the nav has three children on the first and last
    // page too, with the position in the middle.
    h << "<span class=\"where\">" << page << " / " << pages << " ページ</span>";
    if (page < pages)
        h << "<a rel=\"next\" href=\"" << link(page + 1) << "\">古い方へ →</a>";
    else
        h << "<span></span>";
    h << "</nav>\n";
    return h;
}

Page errorPage(int status, std::string_view message) {
    // Only 400 and 503 have titles of their own; every other status is titled as not found, so a
    // new kind of error needs a case here.
    Html h = begin(status == 400   ? "正しくない指定"
                   : status == 503 ? "読み切れません"
                                   : "見つかりません",
                   "成績");
    h << "<section class=\"panel\">\n<h1 class=\"error\" data-status=\"" << status << "\">"
      << message << "</h1>\n<p><a href=\"/results\">ゲーム一覧へ</a></p>\n</section>\n"
      << end();
    return {status, h.take()};
}

// The second parameter cannot be called notes, as it is in the header: it would hide the function
// notes() called below. The status is 200, unlike that of errorPage.
Page unreadPage(const std::string& title, const FileNotes& fileNotes) {
    Html h = begin(title, "成績");
    h << "<section class=\"panel\">\n<h1>" << title << "</h1>\n"
      << notes(fileNotes)
      << "<p class=\"quiet\">読めた記録の中にはありませんでした。</p>\n"
         "<p><a href=\"/results\">ゲーム一覧へ</a></p>\n</section>\n"
      << end();
    return {200, h.take()};
}

Html tallyCells(const Tally& t) {
    Html h;
    h << "<td class=\"right\">" << t.right << "</td><td class=\"wrong\">" << t.wrong
      << "</td><td class=\"timeout\">" << t.timeOuts << "</td><td class=\"mean\">" << meanText(t)
      << "</td>";
    return h;
}

Html operationTable(const Figures& f) {
    Html h;
    h << "<table class=\"figures ops\">\n" << figuresHead();
    for (std::size_t i = 0; i < 4; ++i)
        h << "<tr data-op=\"" << kOperations[i] << "\"><th>" << kOperations[i] << "</th>"
          << tallyCells(f.byOperation[i]) << "</tr>\n";
    // The sum row shows the total kept in the figures; it is not added up from the four rows
    // above.
    h << "<tr class=\"sum\" data-op=\"計\"><th>計</th>" << tallyCells(f.total) << "</tr>\n"
      << "</tbody>\n</table>\n";
    return h;
}

Html levelTable(const Figures& f) {
    Html h;
    // Without any level there is no table at all, not even its head, and the caller's markup
    // simply closes around nothing.
    if (f.byLevel.empty())
        return h;
    h << "<table class=\"figures levels\">\n<thead><tr><th>レベル</th><th>正解</th><th>不正解</th>"
         "<th>時間切れ</th><th>正解の平均時間</th></tr></thead>\n<tbody>\n";
    for (const auto& [level, tally] : f.byLevel)
        h << "<tr data-level=\"" << level << "\"><th>Lv" << level << "</th>" << tallyCells(tally)
          << "</tr>\n";
    h << "</tbody>\n</table>\n";
    return h;
}

Html missedTable(const Figures& f) {
    Html h;
    // The sentence that nothing was missed needs at least one answer behind it. A player with no
    // answers gets an empty part instead of praise.
    if (f.missed.empty()) {
        if (f.total.answered() > 0)
            h << "<p class=\"quiet\">間違えた問題はありません。</p>\n";
        return h;
    }
    h << "<table class=\"missed\">\n<thead><tr><th>レベル</th><th>問</th><th>問題</th>"
         "<th>選んだ答え</th><th>正しい答え</th></tr></thead>\n<tbody>\n";
    for (const Missed& m : f.missed) {
        h << "<tr class=\"" << (m.timeOut ? "timeout" : "wrong") << "\"><td>Lv" << m.level
          << "</td><td>" << m.number << "</td><td>" << m.question << "</td><td class=\"taken\">";
        if (m.timeOut)
            h << "時間切れ";
        else
            h << m.taken;
        h << "</td><td class=\"result\">" << rightAnswerCell(m) << "</td></tr>\n";
    }
    h << "</tbody>\n</table>\n";
    // The list may hold only some of the missed questions; the count of those left out is given so
    // that the table is not taken for all of them.
    if (f.missedNotShown > 0)
        h << "<p class=\"quiet\">ほかに " << f.missedNotShown
          << " 問（多いので省きました）。</p>\n";
    return h;
}

namespace {

// Both forms must fill the seven columns of rankingTable's head. A placed player's row is written
// from the placing; otherwise there are three cells here and the four of tallyCells.
Html rankingRow(const PlayerInGame& p) {
    Html h;
    if (p.placing) {
        const Placing& r = *p.placing;
        h << "<tr><td>" << r.rank << "位</td><td>" << nameLink(r.name);
        if (r.cpu)
            h << "<span class=\"badge\">CPU</span>";
        h << "</td><td>" << r.score << "</td><td>" << r.right << "</td><td>" << r.wrong
          << "</td><td>" << r.timeOuts << "</td><td>";
        if (r.meanRightSeconds.empty())
            h << "—";
        else
            h << r.meanRightSeconds << "秒";
        return h << "</td></tr>\n";
    }
    const Figures& f = p.figures;
    h << "<tr><td>—</td><td>" << nameLink(p.name);
    if (f.cpu)
        h << "<span class=\"badge\">CPU</span>";
    h << "</td><td>";
    // Tests whether a score is known, not its value: a last score of 0 is shown as 0, and the dash
    // means there is none.
    if (f.lastScore)
        h << *f.lastScore;
    else
        h << "—";
    return h << "</td>" << tallyCells(f.total) << "</tr>\n";
}

}  // namespace

Html rankingTable(const std::vector<PlayerInGame>& players) {
    Html h;
    h << "<table class=\"ranking-table\">\n<thead><tr><th>順位</th><th>名前</th>"
         "<th>得点</th><th>正解</th><th>不正解</th><th>時間切れ</th><th>正解の平均時間</th>"
         "</tr></thead>\n<tbody>\n";
    // Rows keep the order of the vector; nothing is sorted here, so the caller hands the players
    // over in ranking order.
    for (const PlayerInGame& p : players)
        h << rankingRow(p);
    h << "</tbody>\n</table>\n";
    return h;
}

}  // namespace numora::server::web::records
