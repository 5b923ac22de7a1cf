#include <algorithm>

#include "held.h"
#include "reviewread.h"
#include "rows.h"

namespace numora::server::records {

namespace {

// Every finished game of the name, by its first row.
void holdFinished(const Paths& files, const Limits& limits, std::string_view name,
                  PlayerReport& report, HeldGames& games) {
    ResultsRows rows(files, limits, report.notes);
    std::string id, run;
    std::uint64_t runAt = 0;
    Placing placing;
    Game details;
    while (rows.next(id, placing, details, {run, name, {}})) {
        if (id != run) {
            run = id;
            runAt = rows.offset();
        }
        // The same name twice in a game: its first row.
        if (placing.name != name || (!games.empty() && games.back().resultsAt == runAt))
            continue;
        hold(games, {hashOf(id), rows.idSeconds(), runAt, kNowhere}, limits);
    }
}

// The name's answers: summed over every game, on its map and in its review
// pool, and its games cut short held; the answers of finished games
// (games[0, finishedCount)) are only marked. The pool is the one readPools
// gives for the name alone, taken in the same reading of the file.
void holdAnswers(const Paths& files, const Limits& limits, std::string_view name,
                 PlayerReport& report, HeldGames& games, std::size_t finishedCount,
                 review::Pools& pool) {
    AnswerRows rows(files, limits, report.notes);
    Answer answer;
    std::string last;
    auto wanted = [&](std::string_view, const std::string_view* n) { return !n || *n == name; };
    while (rows.next(answer, wanted, name)) {
        // Over every game of the name, without the missed questions.
        count(report.overall, answer, std::nullopt);
        report.map.add(answer);
        if (!pool.full()) {
            if (std::optional<review::Answer> taken = reviewAnswer(answer))
                pool.add(std::move(*taken));
        }
        if (answer.game == last)
            continue;
        last = answer.game;
        const std::uint64_t hash = hashOf(answer.game);
        if (Held* finished = findHeld(games, finishedCount, hash)) {
            finished->answersAt = std::min(finished->answersAt, rows.offset());
            continue;
        }
        hold(games, {hash, rows.gameSeconds(), kNowhere, rows.offset()}, limits);
    }
    report.overall.lastScore.reset();
}

// The name's placing in a finished game, read again from the game's first
// row, with the number of players at its table and, in a class race, of the
// class's ranked players.
void readPlacing(ResultsRows& results, const Held& held, const Limits& limits,
                 std::string_view name, PlayerGame& g) {
    results.seek(held.resultsAt);
    std::string id;
    Placing placing;
    Game details;
    std::vector<int> tables;  // of every row read, for the players at the name's table
    std::size_t rows = 0;
    while (results.next(id, placing, details)) {
        if (rows == 0)
            g.game.id = id;
        else if (id != g.game.id)
            break;
        if (!g.placing && placing.name == name) {
            g.placing = placing;
            details.id = g.game.id;
            g.game = details;
        }
        tables.push_back(placing.table);
        g.classSize += placing.classRank ? 1 : 0;
        const std::size_t most =
            placing.table > 0 ? limits.maxPlayersPerRace : limits.maxPlayersPerGame;
        if (++rows >= most)
            break;
    }
    // The count stands in the game's placings: their number is all the page needs.
    const int table = g.placing ? g.placing->table : 0;
    g.game.placings.resize(
        static_cast<std::size_t>(std::count(tables.begin(), tables.end(), table)));
    if (table > 0)
        g.game.tables = {table};
}

// The name's answers in one game, from the game's first answer.
void readFigures(AnswerRows& answers, const Held& held, std::string_view name, PlayerGame& g) {
    answers.seek(held.answersAt);
    Answer answer;
    std::string id = g.game.id;
    // The game's rows of the name, up to the first row of another game.
    auto wanted = [&](std::string_view game, const std::string_view* n) {
        return !n || *n == name || (!id.empty() && game != id);
    };
    while (answers.next(answer, wanted)) {
        if (id.empty())
            id = answer.game;
        else if (answer.game != id)
            break;
        g.game.hasAnswers = true;
        if (answer.table > 0 && g.game.tables.empty())
            g.game.tables = {answer.table};
        count(g.figures, answer, std::nullopt);
    }
    if (g.game.id.empty())
        g.game.id = id;
}

}  // namespace

PlayerReport playerReport(const Paths& files, const Limits& limits, std::string_view name, int page,
                          int perPage) {
    PlayerReport report;
    report.name = name;
    HeldGames games;
    holdFinished(files, limits, name, report, games);
    keepFirstOfEach(games, 0);
    const std::size_t finishedCount = games.size();
    review::Pools pool;
    holdAnswers(files, limits, name, report, games, finishedCount, pool);
    report.pool = pool.of(report.name);
    report.poolSize = report.pool.size();
    report.poolPartial = pool.full();
    if (report.pool.size() > limits.maxPoolShown)
        report.pool.resize(limits.maxPoolShown);
    const auto [from, to] = orderAndPage(games, finishedCount, page, perPage, report);
    FileNotes again;
    ResultsRows results(files, limits, again);
    AnswerRows answers(files, limits, again);
    for (std::size_t i = from; i < to; ++i) {
        const Held& held = games[i];
        PlayerGame g;
        if (held.resultsAt != kNowhere)
            readPlacing(results, held, limits, name, g);
        if (held.answersAt != kNowhere)
            readFigures(answers, held, name, g);
        g.game.sortKey = held.key;
        g.game.order = static_cast<std::size_t>(orderOf(held));
        report.games.push_back(std::move(g));
    }
    return report;
}

}  // namespace numora::server::records
