/*
 * Builds the report of one game from two passes over the files: placings first, then answers. The
 * placed players are entered between the passes, so that each answer finds its player by name and
 * table; a player known only from answers is appended. When neither pass finds a row, the report
 * goes back without a game.
 */
#include <algorithm>

#include "held.h"
#include "rows.h"

namespace numora::server::records {

namespace {

// The game's rows of results.csv into game; false when it has none.
bool readPlacings(const Paths& files, const Limits& limits, std::string_view id, GameReport& report,
                  Game& game) {
    ResultsRows rows(files, limits, report.notes);
    std::string rowId;
    Placing placing;
    Game details;
    bool found = false;
    while (rows.next(rowId, placing, details, {{}, {}, id})) {
        if (rowId != id)
            continue;
        if (!found) {
            // The first row's details replace the whole game, so the id and sort key set by the
            // caller are carried over first.
            details.id = game.id;
            details.sortKey = game.sortKey;
            game = details;
            found = true;
        }
        const std::size_t most =
            placing.table > 0 ? limits.maxPlayersPerRace : limits.maxPlayersPerGame;
        if (game.placings.size() < most)
            game.placings.push_back(placing);
    }
    sortPlacings(game.placings);
    game.tables = tablesOf(game.placings);
    return found;
}

// The game's answers, counted to each player; false when it has none.
bool readAnswers(const Paths& files, const Limits& limits, std::string_view id, GameReport& report,
                 Game& game) {
    AnswerRows rows(files, limits, report.notes);
    Answer answer;
    bool found = false;
    auto wanted = [&](std::string_view game, const std::string_view*) { return game == id; };
    while (rows.next(answer, wanted, id)) {
        found = true;
        game.hasAnswers = true;
        auto& players = report.players;
        // A name alone is not enough: in a class race the same name may sit at two tables.
        auto player = std::find_if(players.begin(), players.end(), [&](const PlayerInGame& p) {
            return p.name == answer.name && p.table == answer.table;
        });
        if (player == players.end()) {
            // The limit counts the placed players too. Once it is reached, a new name is passed
            // over, while answers of players already listed are still counted.
            const std::size_t most =
                answer.table > 0 ? limits.maxPlayersPerRace : limits.maxPlayersPerGame;
            if (players.size() >= most)
                continue;
            players.push_back({answer.name, std::nullopt, {}, answer.table});
            // push_back may move the vector's elements, so the iterator is taken anew.
            player = players.end() - 1;
            if (answer.table > 0)
                addTable(game.tables, answer.table);
        }
        count(player->figures, answer, limits.maxMissedShown);
    }
    return found;
}

}  // namespace

GameReport gameReport(const Paths& files, const Limits& limits, std::string_view id) {
    GameReport report;
    const auto key = stampSeconds(id);
    if (!key)
        return report;
    Game game;
    game.id = id;
    game.sortKey = *key;
    bool found = readPlacings(files, limits, id, report, game);
    for (const Placing& p : game.placings)
        report.players.push_back({p.name, p, {}, p.table});
    // The call stands before the || on purpose: the other way round, a game with placings would
    // never have its answers read.
    found = readAnswers(files, limits, id, report, game) || found;
    if (!found) {
        report.players.clear();
        return report;
    }
    // The list holds the placed players by table and rank, then those from answers alone; only a
    // stable sort keeps that order within each table.
    if (game.classRace()) {
        // Each table's players together, those without a placing after the ranked.
        std::stable_sort(
            report.players.begin(), report.players.end(),
            [](const PlayerInGame& a, const PlayerInGame& b) { return a.table < b.table; });
    }
    if (!game.finishedGame()) {
        for (const PlayerInGame& p : report.players)
            game.cutShort.emplace_back(p.name, p.figures.lastScore.value_or(0));
    }
    report.game = std::move(game);
    return report;
}

}  // namespace numora::server::records
