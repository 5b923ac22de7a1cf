/*
 * Holds games as small fixed-size entries, and sorts, searches and pages them. The order of calls
 * matters: keepFirstOfEach sorts by hash, findHeld searches by that order, and newestFirst
 * replaces it with the order of the list. The helpers at the end keep placings and table numbers
 * sorted.
 */
#include "held.h"

#include <algorithm>
#include <functional>

namespace numora::server::records {

// Held games are told apart by this value alone. std::hash promises the same result only within
// one run of the program, so it must not be stored.
std::uint64_t hashOf(std::string_view id) {
    return std::hash<std::string_view>{}(id);
}

void hold(HeldGames& games, const Held& game, const Limits& limits) {
    if (games.size() >= limits.maxGamesHeld)
        throw Unfinished();
    games.push_back(game);
}

void keepFirstOfEach(HeldGames& games, std::size_t from) {
    // Within one hash the lowest offset comes first, and that is the entry std::unique keeps.
    // kNowhere is the largest value, so a known offset goes before it.
    const auto byId = [](const Held& a, const Held& b) {
        return a.hash != b.hash             ? a.hash < b.hash
               : a.resultsAt != b.resultsAt ? a.resultsAt < b.resultsAt
                                            : a.answersAt < b.answersAt;
    };
    std::sort(games.begin() + static_cast<std::ptrdiff_t>(from), games.end(), byId);
    games.erase(std::unique(games.begin() + static_cast<std::ptrdiff_t>(from), games.end(),
                            [](const Held& a, const Held& b) { return a.hash == b.hash; }),
                games.end());
}

Held* findHeld(HeldGames& games, std::size_t end, std::uint64_t hash) {
    const auto last = games.begin() + static_cast<std::ptrdiff_t>(end);
    const auto it = std::lower_bound(games.begin(), last, hash,
                                     [](const Held& g, std::uint64_t h) { return g.hash < h; });
    return it != last && it->hash == hash ? &*it : nullptr;
}

std::uint64_t orderOf(const Held& g) {
    // The added 2^62 puts a game cut short after the finished ones: one at offset 500 gets 2^62 +
    // 500.
    return g.resultsAt != kNowhere ? g.resultsAt : (std::uint64_t{1} << 62) + g.answersAt;
}

void newestFirst(HeldGames& games) {
    std::sort(games.begin(), games.end(), [](const Held& a, const Held& b) {
        return a.key != b.key ? a.key > b.key : orderOf(a) > orderOf(b);
    });
}

void pageOf(std::size_t total, int perPage, int& page, int& pages) {
    perPage = std::max(1, perPage);
    // Rounds up: 41 games at 20 a page give (41 + 19) / 20 = 3 pages, and no games still give one.
    pages = std::max<int>(1, static_cast<int>((total + static_cast<std::size_t>(perPage) - 1) /
                                              static_cast<std::size_t>(perPage)));
    page = std::max(1, page);
}

std::pair<std::size_t, std::size_t> pageRange(std::size_t total, int page, int perPage) {
    // Pages count from 1, and page must be at least that, or the subtraction would wrap. Page 3 of
    // 45 games at 20 a page is [40, 45).
    const std::size_t from = static_cast<std::size_t>(page - 1) * static_cast<std::size_t>(perPage);
    return {std::min(from, total), std::min(from + static_cast<std::size_t>(perPage), total)};
}

void sortPlacings(std::vector<Placing>& placings) {
    std::stable_sort(placings.begin(), placings.end(), [](const Placing& a, const Placing& b) {
        return a.table != b.table ? a.table < b.table : a.rank < b.rank;
    });
}

void addTable(std::vector<int>& tables, int table) {
    // The list must already be sorted; inserting at the lower bound keeps it so.
    const auto at = std::lower_bound(tables.begin(), tables.end(), table);
    if (at == tables.end() || *at != table)
        tables.insert(at, table);
}

std::vector<int> tablesOf(const std::vector<Placing>& placings) {
    std::vector<int> tables;
    for (const Placing& p : placings) {
        if (p.table > 0)
            addTable(tables, p.table);
    }
    return tables;
}

}  // namespace numora::server::records
