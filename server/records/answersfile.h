#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "appendqueue.h"
#include "gamehost.h"
#include "numora/files.h"

// The file that keeps every answer: one CSV row per player who took part in a
// question, appended as soon as the question is over, so that a game cut short
// keeps what was played. Written as results.csv is (UTF-8 by RFC 4180, a
// byte-order mark and the header at the start of a new file, each question's
// rows in one write, whole or not at all); its "game" column is the one of
// results.csv, so the two files join on it.
namespace numora::server::answers {

// The columns, in order. "points" is the change of the player's score from
// before the question was judged to after it and, on a roulette question,
// after every roulette of it (another player's roulette can take points too);
// "score" is the score after that. The point bonus, time corrections and rests
// a roulette gives are not points: they are in "roulette_change".
// "time_ms" and "ranked_time_ms" are empty for a time-out (files written before
// hold 100000 and more there). "right_choice" is the position 1..4 of the
// choice nearest to "result", the one judged right; it is the last column so
// that a file begun before it keeps its columns (its rows are then written
// without it).
const std::vector<std::string>& header();
// The columns of a class race's rows: header()'s, then "table", the row's
// table from 1. A file begun outside a class race has header()'s only.
const std::vector<std::string>& classHeader();
// Every column a row may fill: classHeader()'s, then "review", "1" for a
// question asked again from what the players missed before and empty for any
// other. Only the rows of a game played with the review setting on have it
// (their "table" is empty outside a class race), so a file begun by another
// game has the columns it always had; a file begun by such a game has them all.
const std::vector<std::string>& reviewHeader();

// One row per player of the question, by slot, in UTF-8. game: the game's
// start (a class race's, shared by its tables); table: the table in a class
// race, 0 (the default) outside one, where the rows are as they always were;
// review: the game was played with the review setting on.
std::vector<std::vector<std::string>> rows(const QuestionOver& question, const std::string& game,
                                           int table = 0, bool review = false);

// answers.csv for one server: the stamp of the game in progress, and the log
// line when the file cannot be written, said once a game so that a full disk
// does not flood the log; the next question tries again all the same.
class AnswersFile {
  public:
    using Log = std::function<void(const std::string& lineCp932)>;
    using WallClock = std::function<std::string()>;
    // wallClock gives each game its stamp (results::isoNow: the local time).
    AnswersFile(std::filesystem::path file, Files& files, Log log, WallClock wallClock);
    // Finishes the rows still on their way; the log hears of a failure.
    ~AnswersFile();
    AnswersFile(const AnswersFile&) = delete;
    AnswersFile& operator=(const AnswersFile&) = delete;

    // From now on each question's rows are appended on a thread of their own
    // (files must then be safe to use from it, as the disk is), and the log
    // hears of a failure on the next write or settle(). Without it the rows
    // are in the file when write() returns.
    void appendOnOwnThread();
    // Returns once every row written before is in the file (or failed, and
    // the log has heard of it). Called before anything reads the file back.
    void settle();

    // A new game: a new stamp, and the log may speak again.
    void gameStarted();
    // A new game of a class race, under the stamp its tables share.
    void gameStarted(const std::string& stamp);
    // The table whose answers this writes in a class race (from 1); 0, the
    // default, outside one.
    void setTable(int table) { m_table = table; }
    // The game in progress is played with the review setting on: its rows
    // have the review column.
    void setReview(bool on) { m_review = on; }
    int table() const { return m_table; }
    // The start of the game in progress (or the last one), ISO 8601 with the offset.
    const std::string& game() const { return m_game; }
    const std::filesystem::path& file() const { return m_file; }

    void write(const QuestionOver& question);

  private:
    struct Outcome {
        bool written = false;
        bool narrowed = false;  // written without the columns the file lacks
        std::string why;
    };
    Outcome append(const std::vector<std::vector<std::string>>& rows) const;
    void report(const Outcome& outcome);
    // What the appends on their own thread have come to since the last look.
    void reportDone();

    std::filesystem::path m_file;
    Files& m_files;
    Log m_log;
    WallClock m_wallClock;
    std::string m_game;
    int m_table = 0;
    bool m_review = false;
    bool m_said = false;  // a line about the file was logged in this game
    std::mutex m_doneLock;
    std::vector<Outcome> m_done;
    // Last, so that it finishes first: its appends use the members above.
    std::unique_ptr<records::AppendQueue> m_queue;
};

}  // namespace numora::server::answers
