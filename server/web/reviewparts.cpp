/*
 * Writes the HTML that shows where players are weak: a table of right answers by operation and
 * level, a list of questions to review, and a paged list of players by pool size. The first two
 * only render figures handed to them and come back empty when there are no answers. The page has
 * its list gathered from the files, then puts it in the frame of the results pages.
 */
#include "reviewparts.h"

#include <array>

namespace numora::server::web::records {

namespace {

// Indexed by the operation's number, 0 to 3, both for the map's rows and for the formulas, so the
// order has to stay.
const std::array<const char*, 4> kOperations = {"＋", "－", "×", "÷"};

// How a cell is coloured, by its right answers in percent: a weak cell
// stands out, and its figures say the same without the colour.
const char* shareClass(int percent) {
    // Tested from the top down, so each bound belongs to the better class: 75 is fair, 74 is weak.
    if (percent >= 90)
        return "cell good";
    if (percent >= 75)
        return "cell fair";
    if (percent >= 50)
        return "cell weak";
    return "cell poor";
}

Html mapCell(const MapCell* cell, int level) {
    Html h;
    // A missing cell and a cell without a percentage look the same. Past the return below, cell is
    // not null, since a percentage can only come from a cell.
    const std::optional<int> percent = cell ? cell->rightPercent() : std::nullopt;
    if (!percent)
        return h << "<td class=\"cell none\" data-level=\"" << level << "\">解答なし</td>";
    h << "<td class=\"" << std::string_view(shareClass(*percent)) << "\" data-level=\"" << level
      << "\" data-percent=\"" << *percent << "\"><b class=\"share\">" << *percent
      << "%</b><span class=\"count\">" << cell->tally.right << " / " << cell->tally.answered()
      << " 問</span><small class=\"median\">";
    // A cell can have answers but none of them right; it then has a percentage and no median.
    if (const std::optional<long long> median = cell->rightTimes.median())
        h << "中央値 " << seconds(*median);
    else
        h << "正解なし";
    return h << "</small></td>";
}

}  // namespace

Html playerMap(const PlayerMap& map) {
    Html h;
    if (map.empty())
        return h;
    const std::vector<int> levels = map.levels();
    h << "<h2>計算とレベルごとの正答率</h2>\n<p "
         "class=\"quiet\">すべてのゲームで。各マス：正解した割合"
         "（正解 / 解答数）と正解にかかった時間の中央値。割合の低いマスほど赤くなります。</p>\n"
         "<table class=\"map\">\n<thead><tr><th>計算</th>";
    for (const int level : levels)
        h << "<th>Lv" << level << "</th>";
    h << "</tr></thead>\n<tbody>\n";
    for (int op = 0; op < 4; ++op) {
        const auto symbol = std::string_view(kOperations[static_cast<std::size_t>(op)]);
        h << "<tr data-op=\"" << symbol << "\"><th>" << symbol << "</th>";
        // The same levels in the same order as the heading, so the columns line up; a null from
        // the map still gets its cell.
        for (const int level : levels)
            h << mapCell(map.at(op, level), level);
        h << "</tr>\n";
    }
    h << "</tbody>\n</table>\n";
    return h;
}

std::string formulaText(const review::Item& item) {
    // A number outside the table falls back to 0, the plus sign; a negative one turns huge in the
    // cast and falls back as well.
    const std::size_t op = static_cast<std::size_t>(item.operation) < kOperations.size()
                               ? static_cast<std::size_t>(item.operation)
                               : 0;
    return std::to_string(item.operandA) + "　" + kOperations[op] + "　" +
           std::to_string(item.operandB) + "　＝ ？";
}

Html poolList(const PlayerReport& report) {
    Html h;
    // Without answers there is no section at all, while a player with answers and an empty pool
    // gets a sentence saying so.
    if (report.overall.total.answered() == 0)
        return h;
    h << "<h2>復習する問題</h2>\n";
    if (report.poolPartial)
        h << "<p class=\"note\">解答がとても多いので、復習する問題は初めの "
          << static_cast<long long>(review::Pools::kMaxAnswers)
          << " 件の解答から数えました。</p>\n";
    if (report.poolSize == 0)
        return h << "<p class=\"quiet\" id=\"pool-empty\">いま復習する問題はありません。</p>\n";
    h << "<p class=\"quiet\"><b id=\"pool-size\">" << report.poolSize
      << "</b> 問（間違えた・時間切れ・いつもの1.5倍より遅かった回数の多い順）。"
         "復習で2日正解すると外れます。</p>\n"
         "<table class=\"pool\">\n<thead><tr><th>レベル</th><th>問題</th><th>回数</th></tr>"
         "</thead>\n<tbody>\n";
    for (const review::PoolEntry& e : report.pool)
        h << "<tr data-misses=\"" << e.misses << "\"><td>Lv" << e.item.level << "</td><td>"
          << formulaText(e.item) << "</td><td class=\"misses\">" << e.misses << "回</td></tr>\n";
    h << "</tbody>\n</table>\n";
    // The report may list fewer questions than the pool holds: with 120 in the pool and 100
    // listed, this says 20 more. The comparison also keeps the subtraction from going below zero.
    if (report.poolSize > report.pool.size())
        h << "<p class=\"quiet\" id=\"pool-more\">ほかに " << report.poolSize - report.pool.size()
          << " 問（多いので省きました）。</p>\n";
    return h;
}

std::optional<Page> reviewPage(int page, const Paths& files, const Limits& limits) {
    const ReviewList list = reviewList(files, limits, page, kPupilsPerPage);
    // The number of pages is known only once the list is made, so a page too high is turned down
    // here.
    if (page > list.pages)
        return std::nullopt;
    Html h = begin("復習する問題", "成績");
    h << "<section class=\"panel\">\n<h1>復習する問題</h1>\n"
      << "<p class=\"summary\"><b id=\"pupils\">" << list.total
      << "</b> 人（復習する問題の多い順）</p>\n"
      << notes(list.notes);
    if (list.partial)
        h << "<p class=\"note\">解答ファイルが長いので、初めの "
          << static_cast<long long>(review::Pools::kMaxAnswers) << " 件の解答（"
          << static_cast<long long>(review::Pools::kMaxPlayers)
          << " 人まで）から数えました。</p>\n";
    // With problems in the files, an empty list speaks only for the answers that could be read, so
    // the wording differs.
    if (list.total == 0 && !list.notes.problems.empty()) {
        h << "<p class=\"quiet\">読めた解答の中に、復習する問題のある人はいませんでした。</p>\n";
    } else if (list.total == 0) {
        h << "<p class=\"quiet\">いま復習する問題のある人はいません。</p>\n";
    } else {
        const Html paging = pager(list.page, list.pages, Url("/results/review"));
        h << paging
          << "<table "
             "class=\"review\">\n<thead><tr><th>名前</th><th>復習する問題</th></tr></thead>\n"
             "<tbody>\n";
        for (const auto& [name, size] : list.players)
            h << "<tr class=\"pupil\" data-name=\"" << name << "\" data-size=\"" << size
              << "\"><td>" << nameLink(name) << "</td><td class=\"size\">" << size
              << " 問</td></tr>\n";
        h << "</tbody>\n</table>\n" << paging;
    }
    h << "</section>\n" << end();
    return Page{200, h.take()};
}

}  // namespace numora::server::web::records
