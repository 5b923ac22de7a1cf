#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cells.h"
#include "csvreader.h"
#include "figures.h"
#include "playermap.h"
#include "reviewpool.h"

// The games kept in results.csv and answers.csv, read back for the results
// pages. The files are read afresh for every page, from start to end in small
// pieces, and only what the page shows is kept: the files may hold tens of
// thousands of games, and whoever can write them is not to be trusted with the
// server's memory either.
namespace numora::server::records {

struct Limits {
    // A file beyond this is not read at all: the page says so instead.
    std::uint64_t maxResultsBytes = 64ull * 1024 * 1024;
    std::uint64_t maxAnswersBytes = 1024ull * 1024 * 1024;
    // No record of ours comes near this; a longer one is damage and is skipped.
    std::size_t maxRecordBytes = 64 * 1024;
    // Questions missed shown per player on a game's page.
    std::size_t maxMissedShown = 200;
    // Questions of a player's review pool shown on the player's page.
    std::size_t maxPoolShown = 100;
    // Players kept per game: a game has four places, a damaged file may say more.
    std::size_t maxPlayersPerGame = 16;
    // Players kept per class race: ten tables of four places, and room for damage.
    std::size_t maxPlayersPerRace = 64;
    // Games a page keeps in mind while it reads (32 bytes each): the list
    // knows every game, a player's page every game of the name. A record
    // with more is not read to its end (Unfinished).
    std::size_t maxGamesHeld = 200000;
    // Asked between pieces of the files: true stops the reading (Unfinished),
    // when the page's asker is gone or its time is up.
    std::function<bool()> stop;
};

// A player's row of results.csv.
struct Placing {
    std::string name;
    int rank = 0;  // at the player's table
    bool cpu = false;
    long long score = 0;
    int right = 0;
    int wrong = 0;
    int timeOuts = 0;
    std::string meanRightSeconds;
    int table = 0;                 // 1.. in a class race; 0 outside one
    std::optional<int> classRank;  // a human player's rank in the class race
};

// A game, or a class race: the games of several tables that started together
// under one id, each row with its table.
struct Game {
    // The game's start as answers.csv names it; for a row of a file begun
    // before that column, the moment it finished. Its address on the pages.
    std::string id;
    std::string finished;  // empty when the game did not finish (answers only)
    std::string seed;
    std::string levels;
    std::string questionsPerLevel;
    // By rank; in a class race by table, then rank. Empty for a game cut short.
    std::vector<Placing> placings;
    // For a game cut short: who played, in the order first seen, with their
    // last score.
    std::vector<std::pair<std::string, long long>> cutShort;
    // The tables of a class race, in order; empty outside one.
    std::vector<int> tables;
    bool hasAnswers = false;
    bool finishedGame() const { return !placings.empty(); }
    bool classRace() const { return !tables.empty(); }
    long long sortKey = 0;
    std::size_t order = 0;  // where it was found, for games that start together
};

// Something about one of the files that the pages tell their reader.
struct FileProblem {
    enum class Kind {
        TooLarge,       // not read: size beyond limit
        Unreadable,     // could not be opened
        ForeignHeader,  // its first line is no header of ours: not read
        DamagedRows,    // rows left out for damage
    };
    enum class File { Results, Answers };
    Kind kind = Kind::Unreadable;
    File file = File::Results;
    std::string fileName;
    std::uint64_t size = 0;   // TooLarge
    std::uint64_t limit = 0;  // TooLarge
    int rows = 0;             // DamagedRows
    bool operator==(const FileProblem&) const = default;
};

// What the pages say about the files themselves.
struct FileNotes {
    bool resultsMissing = false;
    bool answersMissing = false;
    std::vector<FileProblem> problems;
};

struct Paths {
    std::filesystem::path results;
    std::filesystem::path answers;
};

struct GameList {
    FileNotes notes;
    std::size_t total = 0;
    int page = 1;
    int pages = 1;
    std::vector<Game> games;  // the page's games (a class race is one), newest first
};

// The games newest first, perPage a page; page counts from 1. A page past the
// last gives an empty list (total and pages still said).
GameList listGames(const Paths& files, const Limits& limits, int page, int perPage);

struct PlayerInGame {
    std::string name;
    std::optional<Placing> placing;
    Figures figures;
    int table = 0;  // in a class race
};

struct GameReport {
    FileNotes notes;
    std::optional<Game> game;  // nothing: no such game
    // By rank, then the others as first seen; in a class race by table first.
    std::vector<PlayerInGame> players;
};

GameReport gameReport(const Paths& files, const Limits& limits, std::string_view id);

struct PlayerGame {
    // Its placings are those of the player's table (for the number of players).
    Game game;
    std::optional<Placing> placing;
    Figures figures;    // without the missed questions
    int classSize = 0;  // the humans ranked in the class race, in one
};

struct PlayerReport {
    FileNotes notes;
    std::string name;
    std::size_t total = 0;
    int page = 1;
    int pages = 1;
    std::vector<PlayerGame> games;  // newest first
    Figures overall;                // over every game of the name, without the missed questions
    PlayerMap map;                  // over every game of the name
    // The questions now in the name's review pool, most missed first: the
    // first maxPoolShown of poolSize.
    std::vector<review::PoolEntry> pool;
    std::size_t poolSize = 0;
    // The pool was counted from the first part of the name's answers only
    // (more than a pool takes).
    bool poolPartial = false;
};

PlayerReport playerReport(const Paths& files, const Limits& limits, std::string_view name, int page,
                          int perPage);

// Every player with questions in their review pool, largest pool first.
struct ReviewList {
    FileNotes notes;
    std::size_t total = 0;
    int page = 1;
    int pages = 1;
    std::vector<std::pair<std::string, std::size_t>> players;  // the page's: name, pool size
    // The pools were counted from the first part of answers.csv only.
    bool partial = false;
};

// The players with a review pool, perPage a page; page counts from 1. A page
// past the last gives an empty list (total and pages still said).
ReviewList reviewList(const Paths& files, const Limits& limits, int page, int perPage);

}  // namespace numora::server::records
