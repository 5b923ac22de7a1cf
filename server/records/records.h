#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// The games kept in results.csv and answers.csv, read back for the results
// pages. The files are read afresh for every page, from start to end in small
// pieces, and only what the page shows is kept: the files may hold tens of
// thousands of games, and whoever can write them is not to be trusted with the
// server's memory either.
namespace numora::server::web::records {

struct Limits {
    // A file beyond this is not read at all: the page says so instead.
    std::uint64_t maxResultsBytes = 64ull * 1024 * 1024;
    std::uint64_t maxAnswersBytes = 1024ull * 1024 * 1024;
    // No record of ours comes near this; a longer one is damage and is skipped.
    std::size_t maxRecordBytes = 64 * 1024;
    // Questions missed shown per player on a game's page.
    std::size_t maxMissedShown = 200;
    // Players kept per game: a game has four places, a damaged file may say more.
    std::size_t maxPlayersPerGame = 16;
    // Games a page keeps in mind while it reads (32 bytes each): the list
    // knows every game, a player's page every game of the name. A record
    // with more is not read to its end (Unfinished).
    std::size_t maxGamesHeld = 200000;
    // Asked between pieces of the files: true stops the reading (Unfinished),
    // when the page's asker is gone or its time is up.
    std::function<bool()> stop;
};

// A page that could not be made within its limits: more games than a page
// keeps in mind, or reading stopped by Limits::stop.
class Unfinished : public std::runtime_error {
  public:
    Unfinished() : std::runtime_error("record too large to read in time") {}
};

// Reads a CSV file as RFC 4180 writes it, one field at a time, in bounded
// memory. A record counts only when a line break ends it: the last line of a
// file cut short is not taken.
class CsvReader {
  public:
    enum class State { Open, Missing, TooLarge, Unreadable };

    // stop, when given, is asked before every piece read; true throws Unfinished.
    CsvReader(const std::filesystem::path& file, std::uint64_t maxBytes, std::size_t maxRecord,
              std::function<bool()> stop = {});
    ~CsvReader();
    CsvReader(const CsvReader&) = delete;
    CsvReader& operator=(const CsvReader&) = delete;

    State state() const { return m_state; }
    std::uint64_t size() const { return m_size; }

    // Moves to the next record; false at the end of the file.
    bool nextRecord();
    // The current record as it stands in the file, when nothing of it has
    // been read yet, it lies whole in what is buffered and holds no quote (so
    // its commas and line end are what they seem); nothing otherwise. Without
    // its line break. A reader may look at it to pass a record over quickly.
    std::optional<std::string_view> rawLine() const;
    // Where the current record begins in the file (after nextRecord()).
    std::uint64_t recordOffset() const { return m_recordOffset; }
    // Reading goes on from a record's offset, as recordOffset() gave it.
    void seek(std::uint64_t offset);
    // The record's next field into out; false when the record has no more.
    bool nextField(std::string& out);
    // Passes over what is left of the record. True when the record was whole:
    // ended by a line break and within the record limit.
    bool endRecord();
    // Records left out for damage (too long, or cut short at the end).
    int damaged() const { return m_damaged; }

  private:
    int peek();
    int get();
    bool fill();
    // The rest of the line, quotes or not: where reading starts again after damage.
    void skipLine();
    // One byte of a field (out null: passed over); false when the record is too long.
    bool take(std::string* out, int c);
    // midField: the field began before (no quote opens it here).
    bool readField(std::string* out, bool midField = false);
    // What is left of the record, at memchr's pace where no quote is in the way.
    void skipRest();

    int m_fd = -1;
    State m_state = State::Missing;
    std::uint64_t m_size = 0;
    std::uint64_t m_read = 0;
    std::size_t m_maxRecord;
    std::vector<char> m_buffer;
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
    bool m_eof = false;
    bool m_inRecord = false;
    bool m_recordEnded = false;  // the line break of the record was read
    bool m_fieldsDone = false;   // no more fields in this record
    bool m_tooLong = false;
    std::size_t m_recordBytes = 0;
    std::uint64_t m_recordOffset = 0;
    int m_damaged = 0;
    std::function<bool()> m_stop;
};

// A cell as the writer meant it: a leading apostrophe that kept a
// spreadsheet from running the text as a formula comes off.
std::string_view unescapeCell(std::string_view cell);

// Seconds since 1970 of an ISO 8601 stamp with its offset, as the server
// writes them ("2026-12-15T22:30:14+09:00"); nothing for any other text.
std::optional<long long> stampSeconds(std::string_view stamp);

// The operation of a question text ("12　＋　5　＝ ？"): 0 ＋, 1 －, 2 ×, 3 ÷,
// or -1.
int operationOf(std::string_view question);

// The choice judged right, from answers.csv's "right_choice" column (1..4)
// or, for a file written before that column, the choice nearest to the
// result; empty when neither can be read.
std::string rightChoice(std::string_view column, const std::array<std::string_view, 4>& choices,
                        std::string_view result);

struct Tally {
    int right = 0;
    int wrong = 0;
    int timeOuts = 0;
    long long rightMs = 0;  // summed over the right answers
    int answered() const { return right + wrong + timeOuts; }
    // Mean time of the right answers in ms; nothing without one.
    std::optional<long long> meanRightMs() const;
    void add(const Tally& other);
};

struct Missed {
    int level = 0;
    int number = 0;
    std::string question;
    std::string result;  // the exact result
    std::string right;   // the choice judged right; empty when it cannot be told
    std::string taken;   // the value chosen; empty for a time-out
    bool timeOut = false;
};

// One player's answers in one game (or in several, summed).
struct Figures {
    std::array<Tally, 4> byOperation;
    std::map<int, Tally> byLevel;
    Tally total;
    std::vector<Missed> missed;
    int missedNotShown = 0;
    int questions = 0;
    std::optional<long long> lastScore;
    bool cpu = false;  // answered as a CPU player
};

// A player's row of results.csv.
struct Placing {
    std::string name;
    int rank = 0;
    bool cpu = false;
    long long score = 0;
    int right = 0;
    int wrong = 0;
    int timeOuts = 0;
    std::string meanRightSeconds;
};

struct Game {
    // The game's start as answers.csv names it; for a row of a file begun
    // before that column, the moment it finished. Its address on the pages.
    std::string id;
    std::string finished;  // empty when the game did not finish (answers only)
    std::string seed;
    std::string levels;
    std::string questionsPerLevel;
    std::vector<Placing> placings;  // by rank; empty for a game cut short
    // For a game cut short: who played, in the order first seen, with their
    // last score.
    std::vector<std::pair<std::string, long long>> cutShort;
    bool hasAnswers = false;
    bool finishedGame() const { return !placings.empty(); }
    long long sortKey = 0;
    std::size_t order = 0;  // where it was found, for games that start together
};

// What the pages say about the files themselves.
struct FileNotes {
    bool resultsMissing = false;
    bool answersMissing = false;
    std::vector<std::string> problems;  // Japanese sentences, shown as they are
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
    std::vector<Game> games;  // the page's games, newest first
};

// The games newest first, perPage a page; page counts from 1. A page past the
// last gives an empty list (total and pages still said).
GameList listGames(const Paths& files, const Limits& limits, int page, int perPage);

struct PlayerInGame {
    std::string name;
    std::optional<Placing> placing;
    Figures figures;
};

struct GameReport {
    FileNotes notes;
    std::optional<Game> game;          // nothing: no such game
    std::vector<PlayerInGame> players;  // by rank, then the others as first seen
};

GameReport gameReport(const Paths& files, const Limits& limits, std::string_view id);

struct PlayerGame {
    Game game;  // its placings are everyone's (for the number of players)
    std::optional<Placing> placing;
    Figures figures;  // without the missed questions
};

struct PlayerReport {
    FileNotes notes;
    std::string name;
    std::size_t total = 0;
    int page = 1;
    int pages = 1;
    std::vector<PlayerGame> games;  // newest first
    Figures overall;  // over every game of the name, without the missed questions
};

PlayerReport playerReport(const Paths& files, const Limits& limits, std::string_view name,
                          int page, int perPage);

}  // namespace numora::server::web::records
