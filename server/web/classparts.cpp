/*
 * Renders a race played at several tables as HTML: a cell for the list of games, the ranking over
 * the class, a ranking for each table and a short note beside a player. The placings are collected
 * as pointers into the caller's records, then filtered and sorted by class rank, so those records
 * must outlive the rendering. The list cell and the class ranking both test for a race without
 * class ranks first and then show something else in its place.
 */
#include "classparts.h"

#include <algorithm>

namespace numora::server::web::records {

namespace {

// Players shown in a class race's cell of the list.
constexpr std::size_t kListedInCell = 10;

// The race's ranked placings by class rank (ties keep the file's order).
std::vector<const Placing*> byClassRank(const std::vector<const Placing*>& placings) {
    std::vector<const Placing*> ranked;
    for (const Placing* p : placings) {
        // Placings without a class rank are left out here, which is what allows the comparison
        // below to dereference the rank unchecked.
        if (p->classRank)
            ranked.push_back(p);
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const Placing* a, const Placing* b) {
        return *a->classRank < *b->classRank;
    });
    return ranked;
}

std::vector<const Placing*> placingsOf(const std::vector<PlayerInGame>& players) {
    std::vector<const Placing*> out;
    for (const PlayerInGame& p : players) {
        // Points into the given vector, so the result is valid only while that vector is neither
        // changed nor destroyed.
        if (p.placing)
            out.push_back(&*p.placing);
    }
    return out;
}

// A review race's tables each drew their own questions from their players'
// misses, so the race ranks no one across the class: its humans have a place
// at their table and no class rank. A race of CPU players alone is not one.
bool rankedNoOne(const std::vector<const Placing*>& placings) {
    // A single class rank settles it as false. Without one, at least one human is needed: two
    // unranked CPU players give false, the same two with a human give true, and an empty list
    // gives false.
    bool human = false;
    for (const Placing* p : placings) {
        if (p->classRank)
            return false;
        human = human || !p->cpu;
    }
    return human;
}

Html tableLabel(int table) {
    Html h;
    h << "<span class=\"table\">" << table << "卓</span>";
    return h;
}

}  // namespace

Html classListCell(const Game& race) {
    Html h;
    h << "<p class=\"class-race\">クラス対抗 " << race.tables.size()
      << "卓</p><ol class=\"ranking\">";
    // A race that was cut short has no ranks to show, so its names and scores are listed with a
    // dash in the rank's place.
    if (!race.finishedGame()) {
        for (const auto& [name, score] : race.cutShort)
            h << "<li><span class=\"rank\">—</span>" << nameLink(name) << "<span class=\"score\">"
              << score << "</span></li>";
        return h << "</ol>";
    }
    std::vector<const Placing*> all;
    for (const Placing& p : race.placings)
        all.push_back(&p);
    if (rankedNoOne(all)) {
        // Each table's winner instead.
        h << "<li class=\"left-out\">復習（クラス順位なし）</li>";
        for (const Placing* p : all) {
            // Players who share first place at a table each get a line.
            if (p->rank == 1)
                h << "<li><span class=\"rank\">1位</span>" << nameLink(p->name)
                  << tableLabel(p->table) << "<span class=\"score\">" << p->score << "</span></li>";
        }
        return h << "</ol>";
    }
    const std::vector<const Placing*> ranked = byClassRank(all);
    // At most ten lines: with 12 ranked players the cell shows 10 and then says 2 more; with
    // exactly 10 the extra line is absent.
    for (std::size_t i = 0; i < ranked.size() && i < kListedInCell; ++i)
        h << "<li><span class=\"rank\">" << *ranked[i]->classRank << "位</span>"
          << nameLink(ranked[i]->name) << tableLabel(ranked[i]->table) << "<span class=\"score\">"
          << ranked[i]->score << "</span></li>";
    if (ranked.size() > kListedInCell)
        h << "<li class=\"more\">ほか " << ranked.size() - kListedInCell << "人</li>";
    return h << "</ol>";
}

Html classRanking(const GameReport& report) {
    Html h;
    const std::vector<const Placing*> placings = placingsOf(report.players);
    const std::vector<const Placing*> ranked = byClassRank(placings);
    h << "<h2>クラス順位</h2>\n";
    // Has to come before the check for an empty ranking, because a review race has no ranked
    // players either and would get the wrong sentence.
    if (rankedNoOne(placings))
        return h << "<p class=\"quiet left-out\">この回は各卓がそれぞれの復習問題で競ったので、"
                    "クラス順位は付けていません。</p>\n";
    if (ranked.empty())
        return h << "<p class=\"quiet\">クラス順位の記録はありません。</p>\n";
    h << "<table class=\"ranking-table class-ranking\">\n<thead><tr><th>順位</th><th>名前</th>"
         "<th>卓</th><th>得点</th><th>正解</th><th>不正解</th><th>時間切れ</th></tr></thead>\n"
         "<tbody>\n";
    for (const Placing* p : ranked)
        h << "<tr><td>" << *p->classRank << "位</td><td>" << nameLink(p->name) << "</td><td>"
          << p->table << "卓</td><td>" << p->score << "</td><td>" << p->right << "</td><td>"
          << p->wrong << "</td><td>" << p->timeOuts << "</td></tr>\n";
    h << "</tbody>\n</table>\n<p class=\"quiet\">全 " << ranked.size() << " 人</p>\n";
    return h;
}

Html tableRankings(const GameReport& report) {
    Html h;
    // Reads the tables through report.game, which must therefore be set. Sections follow the order
    // of that list, and players at a table missing from it appear in none.
    for (const int table : report.game->tables) {
        std::vector<PlayerInGame> players;
        for (const PlayerInGame& p : report.players) {
            if (p.table == table)
                players.push_back(p);
        }
        h << "<section class=\"panel table-ranking\" data-table=\"" << table << "\">\n<h2>" << table
          << "卓の順位</h2>\n"
          << rankingTable(players) << "</section>\n";
    }
    return h;
}

// Gives an empty fragment when the player has no placing or no class rank, so a caller can add it
// without checking. Rank 3 in a class of 28 reads "クラス 3位 / 28人".
Html classRankNote(const PlayerGame& g) {
    Html h;
    if (g.placing && g.placing->classRank)
        h << "<small class=\"class-rank\">クラス " << *g.placing->classRank << "位 / "
          << g.classSize << "人</small>";
    return h;
}

}  // namespace numora::server::web::records
