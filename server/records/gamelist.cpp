#include <algorithm>

#include "held.h"
#include "rows.h"

namespace numora::server::records {

namespace {

// Every game of results.csv, by its first row.
void holdFinished(const Paths& files, const Limits& limits, FileNotes& notes, HeldGames& games) {
    ResultsRows rows(files, limits, notes);
    std::string id, last;
    Placing placing;
    Game details;
    while (rows.next(id, placing, details, {last, {}, {}})) {
        if (id == last)
            continue;
        last = id;
        hold(games, {hashOf(id), rows.idSeconds(), rows.offset(), kNowhere}, limits);
    }
}

// The games cut short, known by their first whole row of answers.csv; the
// answers of finished games (games[0, finishedCount)) are only marked.
void holdCutShort(const Paths& files, const Limits& limits, FileNotes& notes, HeldGames& games,
                  std::size_t finishedCount) {
    AnswerRows rows(files, limits, notes);
    Answer answer;
    std::string last;  // the game whose rows are being passed over
    auto wanted = [&](std::string_view game, const std::string_view* name) {
        if (name)
            return true;
        if (game == last)
            return false;
        Held* finished = findHeld(games, finishedCount, hashOf(game));
        if (!finished)
            return true;
        finished->answersAt = std::min(finished->answersAt, rows.offset());
        last = game;
        return false;
    };
    while (rows.next(answer, wanted)) {
        last = answer.game;
        hold(games, {hashOf(answer.game), rows.gameSeconds(), kNowhere, rows.offset()}, limits);
    }
}

// A finished game (or class race) read again from its first row.
void readFinished(ResultsRows& results, const Held& held, const Limits& limits, Game& game) {
    results.seek(held.resultsAt);
    std::string id;
    Placing placing;
    Game details;
    std::size_t most = limits.maxPlayersPerGame;
    while (results.next(id, placing, details)) {
        if (game.id.empty()) {
            details.id = id;
            game = details;
            if (placing.table > 0)
                most = limits.maxPlayersPerRace;
        } else if (id != game.id) {
            break;
        }
        if (game.placings.size() >= most)
            break;
        game.placings.push_back(placing);
    }
    sortPlacings(game.placings);
    game.tables = tablesOf(game.placings);
}

// A game cut short read again from its first answer: who played, with their
// last score.
void readCutShort(AnswerRows& answers, const Held& held, const Limits& limits, Game& game) {
    answers.seek(held.answersAt);
    Answer answer;
    std::size_t most = limits.maxPlayersPerGame;
    auto any = [](std::string_view, const std::string_view*) { return true; };
    while (answers.next(answer, any)) {
        if (game.id.empty())
            game.id = answer.game;
        else if (answer.game != game.id)
            break;
        if (answer.table > 0) {
            addTable(game.tables, answer.table);
            most = limits.maxPlayersPerRace;
        }
        auto& players = game.cutShort;
        auto player = std::find_if(players.begin(), players.end(),
                                   [&](const auto& p) { return p.first == answer.name; });
        if (player != players.end())
            player->second = answer.score;
        else if (players.size() < most)
            players.emplace_back(answer.name, answer.score);
    }
}

}  // namespace

// The rows of a game come together in both files (one game runs at a time;
// the tables of a class race share its id): the games are known by their
// first rows only, and the page's games are read again from there. Memory is
// Limits::maxGamesHeld at most, whatever the files hold.
GameList listGames(const Paths& files, const Limits& limits, int page, int perPage) {
    GameList list;
    HeldGames games;
    holdFinished(files, limits, list.notes, games);
    keepFirstOfEach(games, 0);
    const std::size_t finishedCount = games.size();
    holdCutShort(files, limits, list.notes, games, finishedCount);
    const auto [from, to] = orderAndPage(games, finishedCount, page, perPage, list);
    // The page's games read again from their first rows; what the files say
    // of themselves was said.
    FileNotes again;
    ResultsRows results(files, limits, again);
    AnswerRows answers(files, limits, again);
    for (std::size_t i = from; i < to; ++i) {
        const Held& held = games[i];
        Game game;
        if (held.resultsAt != kNowhere)
            readFinished(results, held, limits, game);
        else
            readCutShort(answers, held, limits, game);
        game.sortKey = held.key;
        game.order = static_cast<std::size_t>(orderOf(held));
        game.hasAnswers = held.answersAt != kNowhere;
        list.games.push_back(std::move(game));
    }
    return list;
}

}  // namespace numora::server::records
