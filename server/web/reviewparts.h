#pragma once

#include "recordparts.h"

// The parts of the results pages that show where a player is weak: the map
// of right answers by operation and level, and the questions of the
// player's review pool; and the page of every player's pool.
namespace numora::server::web::records {

inline constexpr int kPupilsPerPage = 100;

// The map over every game of the name: one row an operation, one column a
// level, each cell its right answers in percent and the median time of
// the right ones, coloured by the percent.
Html playerMap(const PlayerMap& map);
// The questions now in the name's review pool, most missed first.
Html poolList(const PlayerReport& report);
// The formula of a pool's question, as the game asks it.
std::string formulaText(const review::Item& item);

// /results/review: the players with a review pool, largest first, a page at
// a time; nothing for a page past the last.
std::optional<Page> reviewPage(int page, const Paths& files, const Limits& limits);

}  // namespace numora::server::web::records
