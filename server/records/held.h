#pragma once

#include <cstdint>
#include <deque>
#include <string_view>
#include <utility>

#include "records.h"

// The games a page keeps in mind while it reads the files: where their rows
// begin in each file, and no text. A game's id is read again from there for
// the games the page shows.
namespace numora::server::records {

struct Held {
    std::uint64_t hash = 0;  // of the id
    long long key = 0;       // the id's seconds
    std::uint64_t resultsAt = 0;
    std::uint64_t answersAt = 0;
};
static_assert(sizeof(Held) == 32);
inline constexpr std::uint64_t kNowhere = ~std::uint64_t{0};
using HeldGames = std::deque<Held>;

std::uint64_t hashOf(std::string_view id);

// Adds a game; more than the limits allow throws Unfinished.
void hold(HeldGames& games, const Held& game, const Limits& limits);

// Sorts games[from, end) by id, and keeps of each id its first rows.
void keepFirstOfEach(HeldGames& games, std::size_t from);

// In games[0, end), sorted by keepFirstOfEach.
Held* findHeld(HeldGames& games, std::size_t end, std::uint64_t hash);

// Finished games in the order results.csv has them, then the games cut short
// in the order answers.csv has them: the order of games that start together.
std::uint64_t orderOf(const Held& game);

// Puts the held games in the list's order (newest first) and pages them: the
// total, the page (brought into range) and the number of pages are set, and
// the range of the page's games is given back. games[0, finishedCount) are
// those of results.csv, already kept first of each.
template <typename Listing>
std::pair<std::size_t, std::size_t> orderAndPage(HeldGames& games, std::size_t finishedCount,
                                                 int page, int perPage, Listing& listing);

void newestFirst(HeldGames& games);
void pageOf(std::size_t total, int perPage, int& page, int& pages);
std::pair<std::size_t, std::size_t> pageRange(std::size_t total, int page, int perPage);

template <typename Listing>
std::pair<std::size_t, std::size_t> orderAndPage(HeldGames& games, std::size_t finishedCount,
                                                 int page, int perPage, Listing& listing) {
    keepFirstOfEach(games, finishedCount);
    newestFirst(games);
    listing.total = games.size();
    listing.page = page;
    pageOf(listing.total, perPage, listing.page, listing.pages);
    return pageRange(games.size(), listing.page, perPage);
}

// Placings by rank; in a class race by table, then rank.
void sortPlacings(std::vector<Placing>& placings);
// The tables the placings name, in order.
std::vector<int> tablesOf(const std::vector<Placing>& placings);
// Adds the table to the sorted list when it is not there.
void addTable(std::vector<int>& tables, int table);

}  // namespace numora::server::records
