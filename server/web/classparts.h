#pragma once

#include "recordparts.h"

// The parts of the results pages that show a class race: the games of
// several tables started together, one class ranking over their players.
namespace numora::server::web::records {

// The list's cell of a class race: its tables and the top of its ranking.
Html classListCell(const Game& race);
// The class ranking: every ranked player of the race by class rank.
Html classRanking(const GameReport& report);
// Each table's own ranking, a section each.
Html tableRankings(const GameReport& report);
// Beside a player's place at the table: the place in the class.
Html classRankNote(const PlayerGame& game);

}  // namespace numora::server::web::records
