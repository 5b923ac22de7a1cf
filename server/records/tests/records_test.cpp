/*
 * Writes results.csv and answers.csv into scratch folders and checks what the readers, reports and
 * HTML pages make of them, from a few rows to millions. The helpers placing and answer build rows,
 * file joins them under a header, and the Records fixture stores them; tests then call the report
 * functions directly or ask respond for a page. Rows of the two files belong together when they
 * carry the same game stamp. The limits are a fixture member that tests change before a call.
 * Global new and delete are replaced for the whole program, so that peakGrowth can measure a
 * page's memory.
 */
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <set>

#include <unistd.h>

#include "answersfile.h"
#include "html.h"
#include "numora/scratch.h"
#include "recordpages.h"
#include "records.h"
#include "recordtexts.h"
#include "resultsfile.h"
#include "reviewread.h"

using namespace numora;
using namespace numora::server::web::records;
namespace results = numora::server::results;
namespace answers = numora::server::answers;
namespace review = numora::server::review;
namespace html = numora::server::web::html;

// The test's own allocations, counted, for the pages' memory.
namespace {
// Bytes in blocks now held, and the highest that sum has been since the last reset. Both are
// constant-initialised, so they are ready before the global strings below allocate, and atomic
// because any thread may allocate.
std::atomic<std::size_t> gLiveBytes{0};
std::atomic<std::size_t> gPeakBytes{0};

void* counted(std::size_t size) {
    // malloc may return null for a size of zero, which would look like a failure here, while
    // operator new must return a real pointer; so one byte is asked for.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    // The usable size is counted, not the requested one, because it can be asked again when the
    // block is freed. The two sums then cancel exactly. The value comes from this very addition,
    // so another thread's change can't slip in between.
    const std::size_t live = gLiveBytes += malloc_usable_size(p);
    std::size_t peak = gPeakBytes.load();
    // A failed exchange reloads peak, and the loop ends once somebody has recorded at least as
    // much. With live at 500 and peak at 300, 500 is stored; if another thread has just stored
    // 600, nothing is left to do.
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void uncounted(void* p) {
    // Deleting a null pointer is allowed and must not touch the count.
    if (!p)
        return;
    // The size has to be asked before the block is freed; afterwards the pointer may no longer be
    // passed to the allocator.
    gLiveBytes -= malloc_usable_size(p);
    std::free(p);
}
}  // namespace

// The forms below are replaced together: a block taken with malloc here must be given back with
// free, and counted on both ways. Leaving one form to the library could mix the two or make the
// sum drift.
void* operator new(std::size_t size) {
    return counted(size);
}
void* operator new[](std::size_t size) {
    return counted(size);
}
void operator delete(void* p) noexcept {
    uncounted(p);
}
void operator delete[](void* p) noexcept {
    uncounted(p);
}
// The size the compiler passes is ignored, since it is the object's size and not the usable size
// that was added.
void operator delete(void* p, std::size_t) noexcept {
    uncounted(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    uncounted(p);
}
// The library's temporary buffers (std::stable_sort's) come from the nothrow
// forms: counted too, and freed by the same hand that took them.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    // This form promises not to throw, and an exception leaving a noexcept function ends the
    // program, so a failed allocation is turned into the null its callers test for.
    try {
        return counted(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
// Called when a constructor throws inside a nothrow new expression; the block was counted there
// and has to be taken off again.
void operator delete(void* p, const std::nothrow_t&) noexcept {
    uncounted(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    uncounted(p);
}

namespace {

// The most the test's allocations grew by while f ran.
template <typename F>
std::size_t peakGrowth(F f) {
    // The peak is set back to what is held now, so earlier heights don't count. With 1000 bytes
    // held before and a peak of 5000 during f, the result is 4000. It can't be negative, and
    // whatever f leaves allocated is included.
    const std::size_t before = gLiveBytes.load();
    gPeakBytes = before;
    f();
    return gPeakBytes.load() - before;
}

constexpr const char* kBom = "\xEF\xBB\xBF";

// A row of results.csv as the server writes it.
std::vector<std::string> placing(const std::string& game, const std::string& finished, int rank,
                                 const std::string& name, int score, int right, int wrong,
                                 int timeOuts, bool cpu = false) {
    // Sixteen cells in the order of the header, with the game stamp last; the tests rely on that
    // when they pop it or overwrite it. The mean time is empty without a right answer, and a CPU
    // player has its name repeated after its kind. Levels are in the old form "1-2", which the
    // reader still takes.
    return {finished,
            "7",
            "1-2",
            "3",
            std::to_string(rank),
            name,
            cpu ? "cpu" : "human",
            cpu ? name : "",
            std::to_string(score),
            std::to_string(right),
            std::to_string(wrong),
            std::to_string(timeOuts),
            right > 0 ? "1.500" : "",
            "0",
            "0",
            game};
}

// The result has to be a whole number in text, since answer converts it to make the four choices.
struct Asked {
    int level;
    int number;
    const char* question;  // as the game writes it
    const char* result;
};

// A row of answers.csv: choice 1..4 or 0 for a time-out; choices are
// result, result+1, result+2, result+3, so choice 1 is always right.
std::vector<std::string> answer(const std::string& game, const Asked& q, const std::string& name,
                                int choice, int timeMs, int score, bool cpu = false) {
    const int result = std::stoi(q.result);
    std::vector<std::string> row = {game, std::to_string(q.level), std::to_string(q.number),
                                    q.question, q.result};
    // For a result of 17 the choices are 17, 18, 19 and 20, so a player with choice 2 took 18. The
    // tests of missed questions count on these values.
    for (int i = 0; i < 4; ++i)
        row.push_back(std::to_string(result + i));
    const char* outcome = choice == 0 ? "time-out" : choice == 1 ? "right" : "wrong";
    // Thirteen cells follow the nine before them, 22 in all. The same time goes in as taken and as
    // ranked, the points are "0" whatever the score, the four roulette cells are empty, and the
    // last cell names choice 1 as right.
    for (const std::string& cell :
         {name, std::string(cpu ? "cpu" : "human"),
          choice == 0 ? std::string() : std::to_string(choice), std::string(outcome),
          std::to_string(timeMs), std::to_string(timeMs), std::string("0"), std::to_string(score),
          std::string(), std::string(), std::string(), std::string(), std::string("1")})
        row.push_back(cell);
    return row;
}

std::string file(const std::vector<std::string>& header,
                 const std::vector<std::vector<std::string>>& rows) {
    // The byte-order mark goes in once, before the header. Each record brings its own line end, so
    // plain concatenation makes a whole file.
    std::string text = kBom + results::record(header);
    for (const auto& row : rows)
        text += results::record(row);
    return text;
}

// A game is known by its start stamp. These three rise in time, so newest first means C, B, A.
const std::string kGameA = "2026-12-15T10:00:00+09:00";
const std::string kGameB = "2026-12-15T11:00:00+09:00";
const std::string kGameC = "2026-12-15T12:00:00+09:00";  // cut short: answers only
// The four operations in the order the reader numbers them from 0 to 3, the first two at level 1
// and the others at level 2. Their signs and spaces are full-width, as operationOf expects.
const Asked kAdd{1, 1, "12　＋　5　＝ ？", "17"};
const Asked kSub{1, 2, "20　－　8　＝ ？", "12"};
const Asked kMul{2, 3, "6　×　7　＝ ？", "42"};
const Asked kDiv{2, 4, "81　÷　9　＝ ？", "9"};

class Records : public ::testing::Test {
  protected:
    // Declared before the paths because their initialisers use it; members are built in the order
    // of declaration.
    testsupport::ScratchFolder dir{"records"};
    Paths files{dir / "results.csv", dir / "answers.csv"};
    Limits limits;

    // Replaces both files, so a test can call it again to start from other rows. An empty list
    // still leaves a file with its header, which is not the same as a missing file.
    void write(const std::vector<std::vector<std::string>>& resultRows,
               const std::vector<std::vector<std::string>>& answerRows) {
        dir.write("results.csv", file(results::header(), resultRows));
        dir.write("answers.csv", file(answers::header(), answerRows));
    }

    // Two finished games and one cut short.
    void writeThreeGames() {
        // The results and answers agree: in game A ken's placing says 3 right and 1 wrong, and his
        // four answers say the same. 達人 is a CPU player in the results but is written as a human
        // in the answers, and the review tests depend on that. Game C has answers only.
        write(
            {placing(kGameA, "2026-12-15T10:05:00+09:00", 1, "ken", 300, 3, 1, 0),
             placing(kGameA, "2026-12-15T10:05:00+09:00", 2, "amy", 100, 1, 2, 1),
             placing(kGameB, "2026-12-15T11:05:00+09:00", 1, "amy", 500, 4, 0, 0),
             placing(kGameB, "2026-12-15T11:05:00+09:00", 2, "達人", 400, 3, 1, 0, true),
             placing(kGameB, "2026-12-15T11:05:00+09:00", 3, "ken", 0, 1, 1, 2)},
            {answer(kGameA, kAdd, "ken", 1, 1200, 100),  answer(kGameA, kAdd, "amy", 2, 900, 0),
             answer(kGameA, kSub, "ken", 1, 1800, 200),  answer(kGameA, kSub, "amy", 0, 10000, 0),
             answer(kGameA, kMul, "ken", 3, 2500, 200),  answer(kGameA, kMul, "amy", 1, 3000, 100),
             answer(kGameA, kDiv, "ken", 1, 3000, 300),  answer(kGameA, kDiv, "amy", 4, 2000, 100),
             answer(kGameB, kAdd, "amy", 1, 1000, 100),  answer(kGameB, kAdd, "達人", 1, 2000, 100),
             answer(kGameB, kAdd, "ken", 0, 10000, 0),   answer(kGameB, kSub, "amy", 1, 1100, 200),
             answer(kGameB, kSub, "達人", 2, 2000, 100), answer(kGameB, kSub, "ken", 1, 4000, 100),
             answer(kGameB, kMul, "amy", 1, 2000, 300),  answer(kGameB, kMul, "達人", 1, 2000, 200),
             answer(kGameB, kMul, "ken", 0, 10000, 100), answer(kGameB, kDiv, "amy", 1, 2500, 500),
             answer(kGameB, kDiv, "達人", 1, 2000, 400), answer(kGameB, kDiv, "ken", 2, 3000, 0),
             answer(kGameC, kAdd, "ken", 1, 700, 100),   answer(kGameC, kAdd, "bob", 3, 800, -20)});
    }
};

std::vector<std::string> idsOf(const std::vector<Game>& games) {
    std::vector<std::string> ids;
    for (const Game& g : games)
        ids.push_back(g.id);
    return ids;
}

// What the pages say of the files' problems.
std::vector<std::string> sentences(const FileNotes& notes) {
    std::vector<std::string> out;
    for (const FileProblem& problem : notes.problems)
        out.push_back(problemSentence(problem));
    return out;
}

// One text such as "3/1/0" for right, wrong and time-outs, so a failed comparison shows all of
// them together.
std::string counts(const Tally& t) {
    return std::to_string(t.right) + "/" + std::to_string(t.wrong) + "/" +
           std::to_string(t.timeOuts);
}

}  // namespace

TEST_F(Records, GamesOfBothFilesAreListedNewestFirstWithTheirRanking) {
    writeThreeGames();
    const GameList list = listGames(files, limits, 1, 50);
    EXPECT_TRUE(list.notes.problems.empty());
    EXPECT_EQ(list.total, 3u);
    EXPECT_EQ(list.pages, 1);
    ASSERT_EQ(idsOf(list.games), (std::vector<std::string>{kGameC, kGameB, kGameA}));
    const Game& cut = list.games[0];
    EXPECT_FALSE(cut.finishedGame());
    // With no placings to rank, the list takes each player's score from the answers; a score below
    // zero is kept as it is.
    EXPECT_EQ(cut.cutShort,
              (std::vector<std::pair<std::string, long long>>{{"ken", 100}, {"bob", -20}}));
    const Game& b = list.games[1];
    ASSERT_EQ(b.placings.size(), 3u);
    EXPECT_EQ(b.placings[1].name, "達人");
    EXPECT_TRUE(b.placings[1].cpu);
    // ken's 0 is a real score and must come through as one, not as a missing value.
    EXPECT_EQ(b.placings[2].score, 0);
    EXPECT_EQ(b.finished, "2026-12-15T11:05:00+09:00");
    EXPECT_TRUE(b.hasAnswers);
}

// Uses game A because each of its two players answers every operation once, so each figure can be
// followed back to a single row.
TEST_F(Records, AGameCountsEachPlayersAnswersByOperationAndLevel) {
    writeThreeGames();
    const GameReport report = gameReport(files, limits, kGameA);
    ASSERT_TRUE(report.game);
    ASSERT_EQ(report.players.size(), 2u);
    const PlayerInGame& ken = report.players[0];
    const PlayerInGame& amy = report.players[1];
    EXPECT_EQ(ken.name, "ken");
    ASSERT_TRUE(ken.placing);
    EXPECT_EQ(ken.placing->rank, 1);
    // ken: ＋ right 1200, － right 1800, × wrong, ÷ right 3000.
    EXPECT_EQ(counts(ken.figures.byOperation[0]), "1/0/0");
    EXPECT_EQ(counts(ken.figures.byOperation[2]), "0/1/0");
    EXPECT_EQ(counts(ken.figures.total), "3/1/0");
    // Only right answers count: (1200 + 1800 + 3000) / 3 = 2000. The 2500 ms of the wrong × answer
    // would make it 2125.
    EXPECT_EQ(ken.figures.total.meanRightMs(), 2000);
    // At level 1 both answers were right, (1200 + 1800) / 2 = 1500; at level 2 the only right one
    // took 3000.
    EXPECT_EQ(ken.figures.byLevel.at(1).meanRightMs(), 1500);
    EXPECT_EQ(ken.figures.byLevel.at(2).meanRightMs(), 3000);
    EXPECT_EQ(counts(ken.figures.byLevel.at(2)), "1/1/0");
    // amy: ＋ wrong (took 18), － time-out, × right 3000, ÷ wrong (took 12).
    EXPECT_EQ(counts(amy.figures.byOperation[1]), "0/0/1");
    EXPECT_EQ(counts(amy.figures.byOperation[3]), "0/1/0");
    // A wrong answer and a time-out leave nothing to average, so there is no mean at all, which is
    // not the same as a mean of 0.
    EXPECT_FALSE(amy.figures.byLevel.at(1).meanRightMs());
    // A wrong choice and a time-out both count as missed, and they are kept in the order they were
    // played.
    ASSERT_EQ(amy.figures.missed.size(), 3u);
    const Missed& first = amy.figures.missed[0];
    EXPECT_EQ((std::tuple(first.level, first.number, first.question, first.taken, first.result,
                          first.timeOut)),
              (std::tuple(1, 1, std::string(kAdd.question), std::string("18"), std::string("17"),
                          false)));
    EXPECT_TRUE(amy.figures.missed[1].timeOut);
    // Nobody chose anything in a time-out, so there is no value to show as taken.
    EXPECT_EQ(amy.figures.missed[1].taken, "");
    // Choice 4 of a question whose result is 9 is 9 + 3 = 12.
    EXPECT_EQ(amy.figures.missed[2].taken, "12");
    EXPECT_EQ(amy.figures.lastScore, 100);
}

TEST_F(Records, AGameCutShortHasItsAnswersButNoRanking) {
    writeThreeGames();
    const GameReport report = gameReport(files, limits, kGameC);
    ASSERT_TRUE(report.game);
    EXPECT_FALSE(report.game->finishedGame());
    ASSERT_EQ(report.players.size(), 2u);
    EXPECT_FALSE(report.players[1].placing);
    EXPECT_EQ(counts(report.players[1].figures.total), "0/1/0");
    // A proper stamp that no row carries and a text that is no stamp end the same way here, with
    // no game. The pages tell the two apart by status, as the table of requests further down
    // shows.
    EXPECT_FALSE(gameReport(files, limits, "2026-12-15T13:00:00+09:00").game);
    EXPECT_FALSE(gameReport(files, limits, "../results.csv").game);
}

TEST_F(Records, APlayersGamesAreSummedNewestFirst) {
    writeThreeGames();
    // Page 1 with 50 games a page; total counts all the player's games, games holds only those of
    // the page.
    const PlayerReport ken = playerReport(files, limits, "ken", 1, 50);
    EXPECT_EQ(ken.total, 3u);
    ASSERT_EQ(ken.games.size(), 3u);
    EXPECT_EQ(ken.games[0].game.id, kGameC);
    EXPECT_FALSE(ken.games[0].placing);
    // In game B ken came third of three, so the index 1 here is the middle game by time, not by
    // rank.
    EXPECT_EQ(ken.games[1].placing->rank, 3);
    EXPECT_EQ(ken.games[1].game.placings.size(), 3u) << "players of the game";
    EXPECT_EQ(counts(ken.games[1].figures.total), "1/1/2");
    EXPECT_EQ(counts(ken.games[2].figures.byOperation[3]), "1/0/0");
    // Summed over the games C, B and A: right 1 + 1 + 3, wrong 0 + 1 + 1, time-outs 0 + 2 + 0.
    EXPECT_EQ(counts(ken.overall.total), "5/2/2");
    EXPECT_EQ(counts(ken.overall.byOperation[0]), "2/0/1");
    // The two right ＋ answers took 1200 and 700 ms, a mean of 950; the time-out in game B is left
    // out.
    EXPECT_EQ(ken.overall.byOperation[0].meanRightMs(), 950);
    EXPECT_TRUE(ken.games[1].figures.missed.empty()) << "the trend needs no questions";

    EXPECT_EQ(playerReport(files, limits, "達人", 1, 50).total, 1u);
    EXPECT_EQ(playerReport(files, limits, "nobody", 1, 50).total, 0u);
}

TEST_F(Records, OldResultsWithoutTheGameColumnAreGamesWithoutAnswers) {
    // A file begun before the game column: fifteen columns in its header and rows.
    const std::vector<std::string> old(results::header().begin(), results::header().end() - 1);
    // Builds a full row and takes off its last cell, so it has the fifteen columns of the old
    // header. Rows with one finish stamp then have to be recognised as one game.
    auto row = [](const char* finished, int rank, const char* name, int score) {
        auto r = placing("", finished, rank, name, score, 2, 1, 0);
        r.pop_back();
        return r;
    };
    dir.write("results.csv", file(old, {row("2026-01-02T09:00:00+09:00", 1, "ken", 200),
                                        row("2026-01-02T09:00:00+09:00", 2, "amy", 50),
                                        row("2026-01-03T09:00:00+09:00", 1, "amy", 80)}));
    const GameList list = listGames(files, limits, 1, 50);
    // An absent answers file is normal beside old results, so it is flagged separately and is not
    // counted among the problems.
    EXPECT_TRUE(list.notes.answersMissing);
    EXPECT_TRUE(list.notes.problems.empty());
    // Without a game column the finish stamp stands in as the id, and gameReport finds the game by
    // it below.
    ASSERT_EQ(idsOf(list.games),
              (std::vector<std::string>{"2026-01-03T09:00:00+09:00", "2026-01-02T09:00:00+09:00"}));
    EXPECT_EQ(list.games[1].placings.size(), 2u);
    const GameReport report = gameReport(files, limits, "2026-01-02T09:00:00+09:00");
    ASSERT_TRUE(report.game);
    ASSERT_EQ(report.players.size(), 2u);
    EXPECT_EQ(report.players[1].placing->score, 50);
    // The players come from the placings alone, so their figures exist but count nothing.
    EXPECT_EQ(report.players[1].figures.total.answered(), 0);
    EXPECT_EQ(playerReport(files, limits, "amy", 1, 50).total, 2u);
}

TEST_F(Records, NamesComeBackAsTheyWereWhateverTheWriterDidToThem) {
    // The first three need CSV quoting, for a comma, quotes and a line break. The others begin
    // with characters that a spreadsheet may take for a formula or that the writer's apostrophe
    // could be confused with. Reading has to undo exactly what writing did.
    const std::vector<std::string> names = {"a,b", "say \"hi\"", "two\r\nlines", "=HYPERLINK(1)",
                                            "-40", "'quoted",    "@home",        "+1.5"};
    std::vector<std::vector<std::string>> rows, answerRows;
    for (std::size_t i = 0; i < names.size(); ++i) {
        rows.push_back(placing(kGameA, kGameA, static_cast<int>(i + 1), names[i], 10, 1, 0, 0));
        answerRows.push_back(answer(kGameA, kAdd, names[i], 1, 1000, 10));
    }
    write(rows, answerRows);
    const GameReport report = gameReport(files, limits, kGameA);
    EXPECT_TRUE(report.notes.problems.empty());
    // Both files write the name in their own row. If one were read back differently, it would
    // count as another player and the report would have more than eight.
    ASSERT_EQ(report.players.size(), names.size()) << "each row's name matched its answers";
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(report.players[i].name, names[i]);
        EXPECT_EQ(report.players[i].figures.total.right, 1) << names[i];
        EXPECT_EQ(playerReport(files, limits, names[i], 1, 50).total, 1u) << names[i];
    }
}

TEST_F(Records, DamagedRowsAreLeftOutAndSaidAndTheRestIsRead) {
    // Each of the bad rows fails in its own way: too few cells, then stamps that are no dates. The
    // good row after them shows that reading goes on.
    std::string resultsText =
        file(results::header(), {placing(kGameA, kGameA, 1, "ken", 10, 1, 0, 0),
                                 {"not", "enough", "columns"},
                                 placing("yesterday", "noon", 2, "amy", 5, 0, 1, 0),
                                 placing(kGameB, kGameB, 1, "amy", 30, 1, 0, 0)});
    // The last row cut short by a crash: no line break after it.
    std::string cut = results::record(placing(kGameC, kGameC, 1, "bob", 99, 1, 0, 0));
    // Eight bytes come off the end, which takes the line break and part of the game stamp. Without
    // its line end a last row is treated as still being written and is left out.
    resultsText += cut.substr(0, cut.size() - 8);
    std::string answersText = file(answers::header(), {answer(kGameA, kAdd, "ken", 1, 1000, 10)});
    // An answer cut inside a quoted field: everything after it is that field.
    answersText += kGameB + ",1,1,\"12";
    dir.write("results.csv", resultsText);
    dir.write("answers.csv", answersText);

    const GameList list = listGames(files, limits, 1, 50);
    // Game C must not appear, although nearly all of its row is there.
    EXPECT_EQ(idsOf(list.games), (std::vector<std::string>{kGameB, kGameA}));
    // Three rows of the results and one of the answers, told in that order: the counts are kept
    // for each file.
    EXPECT_EQ(sentences(list.notes),
              (std::vector<std::string>{"結果ファイルの壊れた行を 3 行飛ばしました。",
                                        "解答ファイルの壊れた行を 1 行飛ばしました。"}));
    const GameReport report = gameReport(files, limits, kGameB);
    ASSERT_TRUE(report.game);
    // The broken answer carried game B's stamp, so B is listed from its placing but has no
    // answers.
    EXPECT_EQ(report.players.at(0).figures.total.answered(), 0);
}

TEST_F(Records, AnOverlongRecordIsSkippedAndReadingGoesOnAfterIt) {
    std::string answersText = file(answers::header(), {answer(kGameA, kAdd, "ken", 1, 1000, 10)});
    // An open quote that never closes, then ordinary rows.
    answersText += kGameA + ",1,1,\"" + std::string(5000, 'x') + "\r\n";
    answersText += results::record(answer(kGameA, kSub, "ken", 1, 2000, 20));
    dir.write("results.csv",
              file(results::header(), {placing(kGameA, kGameA, 1, "ken", 20, 2, 0, 0)}));
    dir.write("answers.csv", answersText);
    // Far above an ordinary row and far below the 5000 letters. The open quote would otherwise
    // swallow the rest of the file; at the limit the record is dropped, and the row after its line
    // is read.
    limits.maxRecordBytes = 1000;
    const GameReport report = gameReport(files, limits, kGameA);
    ASSERT_TRUE(report.game);
    // One right answer from before the damaged record and one from after it.
    EXPECT_EQ(counts(report.players.at(0).figures.total), "2/0/0");
    EXPECT_EQ(sentences(report.notes),
              (std::vector<std::string>{"解答ファイルの壊れた行を 1 行飛ばしました。"}));
}

TEST_F(Records, MissingEmptyForeignOrOversizedFilesGiveNoGamesAndSaySo) {
    struct Case {
        const char* what;
        // An empty optional leaves the file out altogether, while an empty string writes a file of
        // no bytes. Both are expected to count as missing and not as a problem.
        std::optional<std::string> results;  // nothing: no file
        std::uint64_t limit;
        std::vector<std::string> problems;
        bool missing;
    };
    const std::string oneGame =
        file(results::header(), {placing(kGameA, kGameA, 1, "ken", 1, 1, 0, 0)});
    // The third case differs from an empty file: a header alone is a proper file with no games
    // yet. In the last case both the file and its limit of 100 bytes are well under a megabyte,
    // and the sentence gives both as 1 MB.
    const std::vector<Case> cases = {
        {"no file", std::nullopt, 1 << 20, {}, true},
        {"an empty file", "", 1 << 20, {}, true},
        {"only a byte-order mark and header", file(results::header(), {}), 1 << 20, {}, false},
        {"someone else's CSV",
         "a,b,c\r\n1,2,3\r\n",
         1 << 20,
         {"結果ファイル（results."
          "csv）の1行目がこのサーバーの書く見出しではないので読みませんでした。"},
         false},
        {"beyond the limit",
         oneGame,
         100,
         {"結果ファイル（results.csv）は大きすぎるので読みませんでした（1 MB、読むのは 1 MB "
          "まで）。"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Takes away the file of the case before, or the case without a file would read it.
        // Removing a file that isn't there is no error.
        std::filesystem::remove(files.results);
        if (c.results)
            dir.write("results.csv", *c.results);
        limits.maxResultsBytes = c.limit;
        const GameList list = listGames(files, limits, 1, 50);
        EXPECT_EQ(list.total, 0u);
        EXPECT_EQ(sentences(list.notes), c.problems);
        EXPECT_EQ(list.notes.resultsMissing, c.missing);
        // None of these states is a failure of the request, so the page is still answered normally
        // and carries the note.
        EXPECT_EQ(respond("/results", "", files, limits).status, 200);
    }
}

TEST_F(Records, ThousandsOfGamesArePagedNewestFirst) {
    std::vector<std::vector<std::string>> rows;
    // Gives each i its own stamp, rising with i. The day starts again after 25 days, that is 600
    // hours, just when the month goes up; 1233 becomes March 2nd, 09:33. Sorting by time is
    // therefore sorting by i.
    auto stamp = [](int i) {
        char text[32];
        std::snprintf(text, sizeof text, "2026-%02d-%02dT%02d:%02d:00+09:00", 1 + i / 600,
                      1 + (i / 24) % 25, i % 24, i % 60);
        return std::string(text);
    };
    // Seven names take turns, so p3 has the games 3, 10, 17 and so on.
    for (int i = 0; i < 1234; ++i)
        rows.push_back(placing(stamp(i), stamp(i), 1, "p" + std::to_string(i % 7), i, 1, 0, 0));
    write(rows, {});
    const GameList first = listGames(files, limits, 1, 50);
    // 1234 games at 50 a page need 25 pages, since 24 pages hold only 1200.
    EXPECT_EQ((std::tuple(first.total, first.pages, first.games.size())),
              (std::tuple(std::size_t{1234}, 25, std::size_t{50})));
    EXPECT_EQ(first.games.front().id, stamp(1233));
    const GameList last = listGames(files, limits, 25, 50);
    // The last page has what is left, 1234 - 1200 = 34, and ends with the oldest game.
    ASSERT_EQ(last.games.size(), 34u);
    EXPECT_EQ(last.games.back().id, stamp(0));
    EXPECT_TRUE(listGames(files, limits, 26, 50).games.empty());

    // From 3 to 1228 in steps of 7 makes 176 games: three full pages and 26 on the fourth.
    const PlayerReport p3 = playerReport(files, limits, "p3", 4, 50);
    EXPECT_EQ((std::tuple(p3.total, p3.pages, p3.games.size())),
              (std::tuple(std::size_t{176}, 4, std::size_t{26})));
    EXPECT_EQ(p3.games.back().game.id, stamp(3));
}

TEST(RecordCells, StampsAndOperationsAreReadAsTheServerWritesThem) {
    // Nine in the morning at +09:00 is midnight UTC, where Unix time starts. The offset is
    // subtracted, so the same moment in another zone gives the same number, as the next check
    // shows.
    EXPECT_EQ(stampSeconds("1970-01-01T09:00:00+09:00"), 0);
    EXPECT_EQ(stampSeconds("2026-12-15T13:30:00+00:00"), stampSeconds("2026-12-15T22:30:00+09:00"));
    EXPECT_EQ(
        *stampSeconds("2024-03-01T00:00:00+00:00") - *stampSeconds("2024-02-28T00:00:00+00:00"),
        2 * 86400)
        << "a leap year";
    // Missing time or offset, a thirteenth month, a letter too many and a space for the T are
    // refused. The last text is as long as a stamp, so the length alone must not be enough.
    for (const char* bad :
         {"", "2026-12-15", "2026-12-15T22:30:14", "2026-13-15T22:30:14+09:00",
          "2026-12-15T22:30:14+09:00x", "2026-12-15 22:30:14+09:00", "../../etc/passwd........."})
        EXPECT_FALSE(stampSeconds(bad)) << bad;
    EXPECT_EQ(operationOf("12　＋　5　＝ ？"), 0);
    // The numbers carry ordinary minus signs; only the full-width sign between them decides the
    // operation.
    EXPECT_EQ(operationOf("-3　－　-5　＝ ？"), 1);
    EXPECT_EQ(operationOf("6　×　7　＝ ？"), 2);
    EXPECT_EQ(operationOf("81　÷　9　＝ ？"), 3);
    // ASCII signs are not the game's way of writing, and -1 says that no operation was recognised.
    EXPECT_EQ(operationOf("12 + 5"), -1);
    // The apostrophe is taken off only where the writer would have put one, before a formula. In
    // front of a number or a plain word it was part of the text and stays.
    EXPECT_EQ(unescapeCell("'=1+1"), "=1+1");
    EXPECT_EQ(unescapeCell("'-40"), "'-40")
        << "the writer never puts an apostrophe before a number";
    EXPECT_EQ(unescapeCell("'abc"), "'abc");
}

TEST_F(Records, RequestsOutsideThePagesAreTurnedAwayCleanly) {
    writeThreeGames();
    const std::string gameA = "id=" + encodeQueryValue(kGameA);
    struct Case {
        const char* path;
        std::string query;
        int status;
    };
    // A request that is badly formed gets 400: an unknown, doubled or missing parameter, a page
    // below 1 or too large for a number, broken percent codes, a name that is empty, too long, not
    // UTF-8 or holding a zero byte. One that is well formed but asks for something absent gets
    // 404. The three games fit on one page, so page 2 is absent.
    const std::vector<Case> cases = {
        {"/results", "", 200},
        {"/results", "page=1", 200},
        {"/results", "page=2", 404},
        {"/results", "page=0", 400},
        {"/results", "page=-1", 400},
        {"/results", "page=abc", 400},
        {"/results", "page=1.5", 400},
        {"/results", "page=99999999999999999999", 400},
        {"/results", "page=", 400},
        {"/results", "page=1&page=1", 400},
        {"/results", "other=1", 400},
        {"/results", "page", 400},
        {"/results", "page=%zz", 400},
        {"/results/game", gameA, 200},
        {"/results/game", "id=" + encodeQueryValue(kGameC), 200},
        {"/results/game", "id=2026-12-15T10%3A00%3A00%2B09%3A00", 200},
        {"/results/game", "id=" + encodeQueryValue("2025-01-01T00:00:00+09:00"), 404},
        {"/results/game", "", 400},
        {"/results/game", "id=..%2F..%2Fetc%2Fpasswd", 400},
        {"/results/game", "id=../results.csv", 400},
        {"/results/game", gameA + "&page=1", 400},
        {"/results/player", "name=ken", 200},
        {"/results/player", "name=%E9%81%94%E4%BA%BA", 200},
        {"/results/player", "name=ken&page=2", 404},
        {"/results/player", "name=nobody", 404},
        {"/results/player", "name=", 400},
        {"/results/player", "name=%FF%FE", 400},
        {"/results/player", "name=a%00b", 400},
        {"/results/player", "name=" + std::string(300, 'x'), 400},
        {"/results/player", "name=ken&page=x", 400},
        {"/results/review", "", 200},
        {"/results/review", "page=1", 200},
        {"/results/review", "page=2", 404},
        {"/results/review", "page=0", 400},
        {"/results/review", "page=x", 400},
        {"/results/review", "name=ken", 400},
        {"/results/review", "page=1&page=1", 400},
        {"/results/elsewhere", "", 404},
    };
    for (const Case& c : cases) {
        const Page page = respond(c.path, c.query, files, limits);
        EXPECT_EQ(page.status, c.status) << c.path << "?" << c.query;
        // Even a refusal is a complete HTML page, ending with its closing tag.
        EXPECT_NE(page.html.find("</html>"), std::string::npos);
    }
    EXPECT_TRUE(isRecordsPath("/results/game"));
    EXPECT_TRUE(isRecordsPath("/results/review"));
    // The trailing slash makes another path, and a name that merely begins the same is not a
    // records page.
    EXPECT_FALSE(isRecordsPath("/results/"));
    EXPECT_FALSE(isRecordsPath("/results.csv"));
}

TEST_F(Records, NamesAndCellsFromTheFilesAreNeverMarkup) {
    // Holds each of the five characters that escapeHtml replaces, both quotes among them, because
    // names also go into attributes.
    const std::string evil = "<script>alert(\"x\")</script>&'";
    // The first question carries markup inside its formula, and both answers are wrong, so the
    // questions are listed as missed and their text reaches the game page.
    write({placing(kGameA, kGameA, 1, evil, 10, 0, 1, 0)},
          {answer(kGameA, {1, 1, "<b>1</b>　＋　1　＝ ？", "2"}, evil, 2, 1000, 10),
           answer(kGameA, kAdd, evil, 2, 1000, 10)});
    const std::string escaped = escapeHtml(evil);
    EXPECT_EQ(escaped, "&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;&amp;&#39;");
    for (const auto& [path, query] : std::vector<std::pair<std::string, std::string>>{
             {"/results", ""},
             {"/results/game", "id=" + encodeQueryValue(kGameA)},
             {"/results/player", "name=" + encodeQueryValue(evil)},
             {"/results/review", ""}}) {
        const Page page = respond(path, query, files, limits);
        SCOPED_TRACE(path);
        EXPECT_EQ(page.status, 200);
        // Searches the whole page, so the pages may not have a script element of their own either.
        EXPECT_EQ(page.html.find("<script"), std::string::npos);
        EXPECT_EQ(page.html.find("<b>1"), std::string::npos);
        // Proves that the name is really shown on each page; without it the checks above would
        // pass on a page that dropped the name.
        EXPECT_NE(page.html.find(escaped), std::string::npos);
    }
}

TEST_F(Records, AGamePageShowsTheCountsItRead) {
    writeThreeGames();
    const Page page = respond("/results/game", "id=" + encodeQueryValue(kGameA), files, limits);
    ASSERT_EQ(page.status, 200);
    // amy's － row: one time-out, no right answer to time.
    const std::size_t amy = page.html.find("data-player=\"amy\"");
    ASSERT_NE(amy, std::string::npos);
    EXPECT_NE(page.html.find("<tr data-op=\"－\"><th>－</th><td class=\"right\">0</td>"
                             "<td class=\"wrong\">0</td><td class=\"timeout\">1</td>"
                             "<td class=\"mean\">—</td>",
                             amy),
              std::string::npos);
    EXPECT_NE(page.html.find("<td class=\"taken\">18</td><td class=\"result\">17</td>", amy),
              std::string::npos);
    // ken's mean over his three right answers.
    EXPECT_NE(page.html.find("<td class=\"mean\">2.00秒</td></tr>\n</tbody>"), std::string::npos);
}

TEST_F(Records, RowsPassedOverMayHoldLineBreaksAndQuotesInTheirFields) {
    // Game A's rows are passed over whole while game B is looked for; their
    // quoted fields hold line breaks that must not be taken for row ends.
    const std::string awkward = "x\r\n" + kGameB + ",\"y\"";
    // The second line of this question begins with game B's stamp and a comma, just as a row of
    // game B would. A reader that looked for row starts by line breaks alone would be taken in by
    // it.
    Asked quoted = kAdd;
    quoted.question =
        "1　＋　1　＝ ？\r\n"
        "2026-12-15T11:00:00+09:00,1,9";
    quoted.result = "2";
    write({placing(kGameA, kGameA, 1, awkward, 10, 1, 0, 0),
           placing(kGameB, kGameB, 1, "amy", 10, 1, 0, 0)},
          {answer(kGameA, quoted, awkward, 1, 1000, 10), answer(kGameA, kSub, awkward, 2, 1000, 10),
           answer(kGameB, kAdd, "amy", 1, 1000, 10)});
    // Looking for B passes over A's rows without reading their fields; looking for A reads them.
    // Both ways must find the same row ends.
    for (const GameReport& report :
         {gameReport(files, limits, kGameB), gameReport(files, limits, kGameA)}) {
        EXPECT_TRUE(report.notes.problems.empty());
        ASSERT_EQ(report.players.size(), 1u);
    }
    const GameReport b = gameReport(files, limits, kGameB);
    EXPECT_EQ(b.players[0].name, "amy");
    EXPECT_EQ(counts(b.players[0].figures.total), "1/0/0");
    const GameList list = listGames(files, limits, 1, 50);
    EXPECT_TRUE(list.notes.problems.empty());
    // The stamps inside the quoted name and question must not open further games or add to the
    // damage count.
    EXPECT_EQ(list.total, 2u) << "no game is made of a line inside a field";
    const PlayerReport amy = playerReport(files, limits, "amy", 1, 50);
    EXPECT_EQ(amy.total, 1u);
    EXPECT_TRUE(amy.notes.problems.empty());
}

// The right choice is what the page offers as the right answer, with the
// exact result beside it; answers.csv names it, and for a file written before
// it did, the reader takes the choice nearest to the result, as the game judged.
TEST_F(Records, TheRightChoiceIsShownWithTheExactResultFromNewAndOldFiles) {
    const Asked q{1, 1, "41　＋　82　＝ ？", "123"};
    // amy took 29; 107 is nearest to 123 (140 is 17 away).
    auto row = [&](bool oldForm) {
        // The cells up to the roulette columns, 21 in all, with amy's choice 1 and the choices 29,
        // 107, 140 and 200. None equals the result 123; 107 is 16 away and 140 is 17, so the
        // nearest is only just nearer.
        std::vector<std::string> r = {kGameA, "1",   "1",   q.question, q.result, "29",    "107",
                                      "140",  "200", "amy", "human",    "1",      "wrong", "900",
                                      "900",  "0",   "0",   "",         "",       "",      ""};
        if (!oldForm)
            r.push_back("2");
        return r;
    };
    std::vector<std::string> oldHeader = answers::header();
    oldHeader.pop_back();
    // Confirms that the column taken off for the old form is the one this test is about. A column
    // added at the end later would make the old header wrong, and this stops the test first.
    ASSERT_EQ(answers::header().back(), "right_choice");
    for (const bool oldForm : {false, true}) {
        SCOPED_TRACE(oldForm ? "old file" : "new file");
        dir.write("results.csv",
                  file(results::header(), {placing(kGameA, kGameA, 1, "amy", 0, 0, 1, 0)}));
        dir.write("answers.csv", file(oldForm ? oldHeader : answers::header(), {row(oldForm)}));
        const GameReport report = gameReport(files, limits, kGameA);
        EXPECT_TRUE(report.notes.problems.empty());
        ASSERT_EQ(report.players.size(), 1u);
        ASSERT_EQ(report.players[0].figures.missed.size(), 1u);
        const Missed& m = report.players[0].figures.missed[0];
        // The new file names choice 2, the old one leaves it to the nearest value; both must
        // arrive at 107.
        EXPECT_EQ((std::tuple(m.taken, m.right, m.result)),
                  (std::tuple(std::string("29"), std::string("107"), std::string("123"))));
        const Page page = respond("/results/game", "id=" + encodeQueryValue(kGameA), files, limits);
        // The result is added in brackets because it differs from the right choice. Where the two
        // are equal, as in the other tests' rows, the cell holds the one value alone.
        EXPECT_NE(page.html.find("<td class=\"taken\">29</td><td class=\"result\">107<span "
                                 "class=\"exact\">（計算結果 123）</span></td>"),
                  std::string::npos);
    }
}

TEST(RecordsRightChoice, ByColumnOrNearestToTheResult) {
    const std::array<std::string_view, 4> division = {"0.3", "0.1", "0.6", "0"};
    const struct {
        const char* column;
        std::array<std::string_view, 4> choices;
        const char* result;
        const char* right;
    } cases[] = {
        {"3", division, "0.25", "0.6"},  // the column wins, whatever the values
        {"", division, "0.25", "0.3"},   // 0.05 away; 0.1 is 0.15 away
        {"", {"-6", "-11", "-4", "-3"}, "-8", "-6"},
        {"", {"1.5", "2.25", "x", "3"}, "2", ""},  // a damaged value: not told
        {"", division, "", ""},
        {"7", division, "0.25", "0.3"},  // not a position: nearest
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + c.result);
        EXPECT_EQ(rightChoice(c.column, c.choices, c.result), c.right);
    }
}

// A time-out's time is written empty now and 100000 in files written before;
// both are read as a time-out, and neither counts as a time.
TEST_F(Records, ATimeOutIsReadWithAnEmptyOrAnOldTime) {
    for (const char* time : {"", "100000"}) {
        SCOPED_TRACE(time);
        std::vector<std::string> timeOut = answer(kGameA, kAdd, "amy", 0, 0, 0);
        // Columns 13 and 14 are the time taken and the ranked time. The helper would write "0"
        // there, which is neither of the two forms in question.
        timeOut[13] = time;
        timeOut[14] = time;
        write({placing(kGameA, kGameA, 1, "amy", 0, 1, 0, 1)},
              {timeOut, answer(kGameA, kSub, "amy", 1, 1500, 100)});
        const GameReport report = gameReport(files, limits, kGameA);
        EXPECT_TRUE(report.notes.problems.empty());
        ASSERT_EQ(report.players.size(), 1u);
        EXPECT_EQ(counts(report.players[0].figures.total), "1/0/1");
        // If the 100000 were taken as a time, the mean would be 50750; the one right answer's 1500
        // must stand alone.
        EXPECT_EQ(report.players[0].figures.total.meanRightMs(), 1500);
        ASSERT_EQ(report.players[0].figures.missed.size(), 1u);
        EXPECT_TRUE(report.players[0].figures.missed[0].timeOut);
    }
}

// "levels" is written "L1-L2" (a spreadsheet takes "1-2" for a date) and read
// in both forms, shown as the game words a range.
TEST_F(Records, LevelsAreReadInTheNewAndTheOldForm) {
    // A field in neither form, such as a date a spreadsheet made of it, is shown as it stands, and
    // its row is not dropped.
    const struct {
        const char* written;
        const char* shown;
    } cases[] = {{"L1-L2", "1～2"}, {"1-2", "1～2"}, {"L3-L3", "3～3"}, {"2026/1/2", "2026/1/2"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        std::vector<std::string> row = placing(kGameA, kGameA, 1, "amy", 0, 0, 0, 0);
        // Column 2 holds the levels; the helper always fills it in the old form.
        row[2] = c.written;
        write({row}, {});
        const GameList list = listGames(files, limits, 1, 50);
        ASSERT_EQ(list.games.size(), 1u);
        EXPECT_EQ(list.games[0].levels, c.shown);
    }
}

TEST(ResultsLevels, WrittenWithALetterBeforeEachLevelAndReadInBothForms) {
    EXPECT_EQ(results::levelsField(1, 2), "L1-L2");
    EXPECT_EQ(results::levelsField(5, 5), "L5-L5");
    EXPECT_FALSE(results::isNumber(results::levelsField(1, 2)));
    const struct {
        const char* field;
        std::optional<std::pair<int, int>> levels;
    } cases[] = {{"L1-L2", std::pair(1, 2)}, {"1-2", std::pair(1, 2)}, {"L4-L5", std::pair(4, 5)},
                 {"L1-2", std::nullopt},     {"1-L2", std::nullopt},   {"", std::nullopt},
                 {"L1", std::nullopt},       {"1-2-3", std::nullopt},  {"L123-L1", std::nullopt},
                 {"-1-2", std::nullopt}};
    // Both sides have the letter or neither has it. A mixed pair, a single level, a third part, a
    // level of three digits or a minus in front gives nothing.
    for (const auto& c : cases)
        EXPECT_EQ(results::readLevels(c.field), c.levels) << c.field;
}

namespace {

// A stamp i seconds after a morning in 2026, as the server writes them.
std::string stampAfter(long long i) {
    // Every month is counted as 28 days, so no impossible date is made, and the stamps rise with i
    // for up to 336 days. For i = 3999999 the result is 2026-02-19T16:06:39+09:00.
    const long long t = 9 * 3600 + i;
    char text[32];
    std::snprintf(text, sizeof text, "2026-%02lld-%02lldT%02lld:%02lld:%02lld+09:00",
                  1 + (t / 86400 / 28) % 12, 1 + (t / 86400) % 28, (t / 3600) % 24, (t / 60) % 60,
                  t % 60);
    return std::string(text);
}

// Writes rows made from one row whose first cell (or last) is the game's
// stamp, count times with stamps first, first + step, ...: millions of rows
// in a second or two.
void writeMany(const std::filesystem::path& path, const std::vector<std::string>& header,
               std::vector<std::string> row, bool gameFirst, long long count, long long first,
               long long step) {
    // The rows go out through a plain C file in pieces, because building the text first would take
    // hundreds of megabytes.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    const std::string head = kBom + results::record(header);
    std::fwrite(head.data(), 1, head.size(), out);
    std::string chunk;
    for (long long i = 0; i < count; ++i) {
        (gameFirst ? row.front() : row.back()) = stampAfter(first + i * step);
        chunk += results::record(row);
        // A write for each mebibyte or so keeps the number of calls and the memory small. The text
        // is cleared and not freed, so its room is used again.
        if (chunk.size() > (1 << 20)) {
            std::fwrite(chunk.data(), 1, chunk.size(), out);
            chunk.clear();
        }
    }
    // The rows left after the last full chunk; without this the end of the file would be lost.
    std::fwrite(chunk.data(), 1, chunk.size(), out);
    std::fclose(out);
}

}  // namespace

// Two million games cut short and a hundred thousand finished: every page
// keeps within a few MiB, and one that would have to know more games than it
// may hold says the record is too large, at once.
TEST_F(Records, ARecordOfMillionsOfGamesIsReadInBoundedMemory) {
    // In memory where there is a tmpfs: 200 MB written and read in seconds.
    struct BigFolder {
        std::filesystem::path path;
        BigFolder() {
            std::error_code error;
            const std::filesystem::path shm = "/dev/shm";
            // The error_code form answers false where the folder is missing and does not throw, so
            // the system's temporary folder is used there. The process number in the name keeps
            // runs at the same time apart.
            path = (std::filesystem::is_directory(shm, error)
                        ? shm
                        : std::filesystem::temp_directory_path()) /
                   ("numora_records_big_" + std::to_string(::getpid()));
            std::filesystem::create_directories(path);
        }
        ~BigFolder() {
            // A destructor must not throw, so a failure to clean up is passed over. It runs when
            // the test leaves early as well.
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } big;
    // Points the fixture's paths at the large files; its own scratch folder is not used here.
    files = {big.path / "results.csv", big.path / "answers.csv"};
    // The finished games take the even seconds 0 to 199998 and the unfinished ones below the odd
    // seconds 1 to 3999999. No stamp is in both files, so each answer row is a game cut short.
    writeMany(files.results, results::header(), placing("", "", 1, "ken", 100, 1, 0, 0), false,
              100000, 0, 2);
    writeMany(files.answers, answers::header(), answer("", kAdd, "ken", 1, 900, 100), true, 2000000,
              1, 2);
    constexpr std::size_t kBound = 24u << 20;
    const std::string tooLarge = kUnfinishedText;
    struct Case {
        const char* what;
        const char* path;
        std::string query;
        int status;
    };
    // The list and ken's page would have to hold every game and give up with 503. amy is in none,
    // so nothing piles up and the whole record can be read to say 404. The single game is the last
    // row of the answers, so finding it means passing over all the others.
    const Case cases[] = {
        {"the list", "/results", "", 503},
        {"a player in every game", "/results/player", "name=ken", 503},
        {"a name in no game", "/results/player", "name=amy", 404},
        {"a game cut short", "/results/game", "id=" + encodeQueryValue(stampAfter(3999999)), 200},
        {"the review pools", "/results/review", "", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Page page;
        // The page outlives the measured call, so its HTML counts as growth along with whatever
        // the reading held at its height.
        const std::size_t growth =
            peakGrowth([&] { page = respond(c.path, c.query, files, limits); });
        EXPECT_EQ(page.status, c.status);
        EXPECT_LT(growth, kBound);
        // The sentence appears exactly where the status is 503, never on a page that was
        // completed.
        EXPECT_EQ(page.html.find(tooLarge) != std::string::npos, c.status == 503);
        // The pools take the first answers only, and say so.
        EXPECT_EQ(page.html.find("初めの 400000 件の解答") != std::string::npos,
                  c.path == std::string("/results/review"));
    }
    // The same pages over the finished games alone are made, in the same bounds.
    std::filesystem::remove(files.answers);
    // With the answers gone, 100000 games are left, 2000 pages of 50. The first and the last page
    // are asked for, since the last one needs the oldest games and could tempt a reader to keep
    // them all.
    for (const char* query : {"", "page=2000"}) {
        Page page;
        const std::size_t growth =
            peakGrowth([&] { page = respond("/results", query, files, limits); });
        EXPECT_EQ(page.status, 200);
        EXPECT_LT(growth, kBound);
    }
    Page player;
    const std::size_t growth = peakGrowth(
        [&] { player = respond("/results/player", "name=ken&page=2000", files, limits); });
    EXPECT_EQ(player.status, 200);
    EXPECT_LT(growth, kBound);
    // The last page holds the games 49 down to 0, and game 49 started 98 seconds after the first.
    EXPECT_NE(player.html.find("data-id=\"" + stampAfter(2 * 49)), std::string::npos);
}

// The reading stops as soon as the asker is gone or its time is up: the page
// then says the record is too large to read in time.
TEST_F(Records, ReadingStopsWhenItIsToldTo) {
    writeThreeGames();
    for (const auto& [path, query] : std::vector<std::pair<std::string, std::string>>{
             {"/results", ""},
             {"/results/game", "id=" + encodeQueryValue(kGameA)},
             {"/results/player", "name=ken"},
             {"/results/review", ""}}) {
        SCOPED_TRACE(path);
        int asked = 0;
        // Says stop at the first asking. The count of one afterwards shows that the answer is
        // taken at once and that no second file is begun. The lambda refers to a local of this
        // round, so it is replaced before the round ends.
        limits.stop = [&] {
            ++asked;
            return true;
        };
        const Page page = respond(path, query, files, limits);
        EXPECT_EQ(page.status, 503);
        EXPECT_NE(page.html.find(kUnfinishedText), std::string::npos);
        EXPECT_EQ(asked, 1);
        // Never stopped: the same page as without.
        limits.stop = [] { return false; };
        EXPECT_EQ(respond(path, query, files, limits).status, 200);
    }
}

// A game or a name that is only in a file too large to read: the page says
// the file was not read, as the list does, not that there is no such record.
TEST_F(Records, PagesOverAFileTooLargeSaySo) {
    writeThreeGames();
    // Below the size of the answers file, which is then not opened for reading at all; the results
    // are under their own limit and are still read.
    limits.maxAnswersBytes = 100;
    const std::string said = "解答ファイル（answers.csv）は大きすぎるので読みませんでした";
    // Game C and bob occur only in the answers, so neither can be found now. Since the file was
    // not read, it is not known that they don't exist, and a 404 would claim too much.
    for (const auto& [path, query] : std::vector<std::pair<std::string, std::string>>{
             {"/results/game", "id=" + encodeQueryValue(kGameC)},
             {"/results/player", "name=bob"},
             {"/results/review", ""}}) {
        SCOPED_TRACE(path);
        const Page page = respond(path, query, files, limits);
        EXPECT_EQ(page.status, 200);
        EXPECT_NE(page.html.find(said), std::string::npos);
        EXPECT_EQ(page.html.find("記録にありません"), std::string::npos);
        EXPECT_EQ(page.html.find("記録はありません"), std::string::npos);
    }
    // A game of the file that was read is shown, with the note.
    const Page a = respond("/results/game", "id=" + encodeQueryValue(kGameA), files, limits);
    EXPECT_EQ(a.status, 200);
    EXPECT_NE(a.html.find(said), std::string::npos);
}

// A game cut short has no placings to say who was a CPU player: its answers do.
TEST_F(Records, ACutShortGameMarksItsCpuPlayersFromTheirAnswers) {
    // One row for the CPU player is enough to mark it; ken has two rows, and neither may give him
    // the mark.
    write({},
          {answer(kGameC, kAdd, "ken", 1, 700, 100), answer(kGameC, kAdd, "達人", 1, 900, 80, true),
           answer(kGameC, kSub, "ken", 2, 1500, 100)});
    const GameReport report = gameReport(files, limits, kGameC);
    ASSERT_EQ(report.players.size(), 2u);
    EXPECT_FALSE(report.players[0].figures.cpu);
    EXPECT_TRUE(report.players[1].figures.cpu);
    const Page page = respond("/results/game", "id=" + encodeQueryValue(kGameC), files, limits);
    ASSERT_EQ(page.status, 200);
    const std::string cpuBadge = "<span class=\"badge\">CPU</span>";
    const auto ken = page.html.find(">ken</a>");
    const auto tatsujin = page.html.find(">達人</a>");
    ASSERT_NE(ken, std::string::npos);
    ASSERT_NE(tatsujin, std::string::npos);
    // Compares at the place right behind the link, so a badge elsewhere on the page doesn't count.
    // The same comparison behind ken's link must fail.
    EXPECT_EQ(
        page.html.compare(tatsujin + std::string(">達人</a>").size(), cpuBadge.size(), cpuBadge),
        0);
    EXPECT_NE(page.html.compare(ken + std::string(">ken</a>").size(), cpuBadge.size(), cpuBadge),
              0);
}

namespace {

// The same CSV text read from memory and from a file: the same records, the
// damaged ones left out and counted.
TEST(CsvReader, ReadsTheSameFromATextAndFromAFile) {
    const testsupport::ScratchFolder dir("csv");
    struct Case {
        const char* what;
        std::string text;
        std::vector<Row> records;
        int damaged;
    };
    // A blank line is a record with one empty field, and a lone carriage return belongs to its
    // field. Unfinished text at the end is damage, with or without an open quote. The damaged
    // count is the number of records left out.
    const std::vector<Case> cases = {
        {"CRLF and LF", "a,b\r\nc,d\ne\r\n", {{"a", "b"}, {"c", "d"}, {"e"}}, 0},
        {"a byte-order mark", std::string(kBom) + "a\r\n", {{"a"}}, 0},
        {"quotes, commas and line breaks in a field",
         "\"x,\"\"y\"\"\r\nz\",w\r\n",
         {{"x,\"y\"\r\nz", "w"}},
         0},
        {"empty fields", ",\r\n\r\n", {{"", ""}, {""}}, 0},
        {"a carriage return inside a plain field", "a\rb,c\r\n", {{"a\rb", "c"}}, 0},
        {"the last line cut short", "a,b\r\nc", {{"a", "b"}}, 1},
        {"a quote never closed", "a\r\n\"b,c\r\nd\r\n", {{"a"}}, 1},
        {"a record over the limit", "0123456789abcdef\r\nok\r\n", {{"ok"}}, 1},
        {"a quoted record over the limit", "\"0123456789\r\nabcdef\"\r\nok\r\n", {{"ok"}}, 1},
    };
    // Small enough that the two long records, 16 and 18 characters between their ends, go over it
    // while the good ones stay within it. In the quoted one the line break is not the end, so the
    // skipping has to follow the quotes.
    constexpr std::size_t kLimit = 12;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readTable(c.text, kLimit), c.records);
        dir.write("t.csv", c.text);
        CsvReader reader(dir / "t.csv", 1 << 20, kLimit);
        ASSERT_EQ(reader.state(), CsvReader::State::Open);
        std::vector<Row> records;
        Row row;
        while (reader.nextRecord()) {
            // The row is a buffer used again for each record, so only the first used fields belong
            // to this one. Whether the record is sound is known only after endRecord, and so
            // nothing is kept before it.
            const std::size_t used = reader.readFields(row, 0);
            if (reader.endRecord())
                records.emplace_back(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(used));
        }
        EXPECT_EQ(records, c.records);
        EXPECT_EQ(reader.damaged(), c.damaged);
    }
}

// Text goes in escaped by its type; only the page's literal markup goes in as
// it is, and an address is built apart and escaped where it is put.
TEST(HtmlBuilder, EscapesEverythingButThePagesOwnMarkup) {
    const std::string name = "<b>\"a&b\"</b>";
    // A pointer has the same characters as a literal but comes from somewhere at run time. It must
    // be escaped, which the expected text shows, while the literals around it are not.
    const char* pointer = "<i>";
    // A finished piece is added as it is: its apostrophe is already escaped, and doing it again
    // would show the code itself.
    html::Html part;
    part << "<em>" << std::string_view("'") << "</em>";
    html::Html page;
    // The address is encoded in two steps: the & in the name becomes %26, so it can't split the
    // query, and the & between the parameters becomes &amp; when it enters the attribute.
    page << "<p title=\"" << name << "\">" << pointer << 42 << std::size_t{7} << -3LL << part
         << "<a href=\"" << html::Url("/results/player").query("name", "a&b c").query("page", 2)
         << "\"></a>";
    EXPECT_EQ(page.text(),
              "<p title=\"&lt;b&gt;&quot;a&amp;b&quot;&lt;/b&gt;\">&lt;i&gt;427-3<em>&#39;</em>"
              "<a href=\"/results/player?name=a%26b%20c&amp;page=2\"></a>");
    // Letters, digits and -._~ stand for themselves; other bytes are encoded one by one, so each
    // of these characters gives three codes. A space is %20, not a plus.
    EXPECT_EQ(encodeQueryValue("達人-._~ /"), "%E9%81%94%E4%BA%BA-._~%20%2F");
}

// A class race as the server writes it: a game before it, then two tables
// started together under one stamp, each row with its table and each human's
// class rank.
class ClassRace : public Records {
  protected:
    // Adds the table and, for a human, the class rank behind the ordinary columns. The flag is
    // true for results rows and false for answers rows, which have a table but no class rank.
    static std::vector<std::string> raced(std::vector<std::string> row, int table,
                                          std::optional<int> classRank) {
        results::addClassCells(row, {table, classRank}, true);
        return row;
    }
    static std::vector<std::string> racedAnswer(std::vector<std::string> row, int table) {
        results::addClassCells(row, {table, std::nullopt}, false);
        return row;
    }
    // A game played outside a race leaves the added columns empty; the row is still filled up to
    // the wide header's width.
    static std::vector<std::string> plain(std::vector<std::string> row, std::size_t width) {
        row.resize(width);
        return row;
    }

    // Class ranks run over both tables: amy 1, ken 2, bob 3, with none for cpu1, while each table
    // has its own ranks 1 and 2. The answers of the two tables are mixed as they came in, so they
    // can be told apart only by the table column.
    void writeRace() {
        const std::string done = "2026-12-15T11:10:00+09:00";
        const std::size_t results = results::classHeader().size();
        const std::size_t answers = answers::classHeader().size();
        dir.write("results.csv",
                  file(results::classHeader(),
                       {plain(placing(kGameA, kGameA, 1, "ken", 50, 1, 0, 0), results),
                        raced(placing(kGameB, done, 1, "ken", 300, 2, 0, 0), 1, 2),
                        raced(placing(kGameB, done, 2, "cpu1", 100, 1, 1, 0, true), 1, {}),
                        raced(placing(kGameB, done, 1, "amy", 400, 2, 0, 0), 2, 1),
                        raced(placing(kGameB, done, 2, "bob", 0, 0, 1, 1), 2, 3)}));
        dir.write("answers.csv",
                  file(answers::classHeader(),
                       {plain(answer(kGameA, kAdd, "ken", 1, 900, 50), answers),
                        racedAnswer(answer(kGameB, kAdd, "ken", 1, 1000, 100), 1),
                        racedAnswer(answer(kGameB, kAdd, "amy", 1, 800, 200), 2),
                        racedAnswer(answer(kGameB, kAdd, "cpu1", 1, 1500, 100, true), 1),
                        racedAnswer(answer(kGameB, kAdd, "bob", 2, 2000, 0), 2),
                        racedAnswer(answer(kGameB, kMul, "ken", 1, 1000, 300), 1),
                        racedAnswer(answer(kGameB, kMul, "amy", 1, 600, 400), 2),
                        racedAnswer(answer(kGameB, kMul, "cpu1", 2, 1500, 100, true), 1),
                        racedAnswer(answer(kGameB, kMul, "bob", 0, 0, 0), 2)}));
    }
};

TEST_F(ClassRace, IsOneEntryOfTheListWithItsTables) {
    writeRace();
    const GameList list = listGames(files, limits, 1, 50);
    // The message is evaluated only when the check fails, so at(0) is not reached on an empty
    // list.
    EXPECT_TRUE(list.notes.problems.empty()) << sentences(list.notes).at(0);
    ASSERT_EQ(idsOf(list.games), (std::vector<std::string>{kGameB, kGameA}));
    const Game& race = list.games[0];
    EXPECT_EQ(race.tables, (std::vector<int>{1, 2}));
    // One entry holds both tables' players, table by table and by rank within each: ken, cpu1,
    // amy, bob.
    ASSERT_EQ(race.placings.size(), 4u);
    EXPECT_EQ(race.placings[1].name, "cpu1");
    EXPECT_FALSE(race.placings[1].classRank);
    EXPECT_EQ(race.placings[2].name, "amy");
    EXPECT_EQ(race.placings[2].table, 2);
    EXPECT_EQ(race.placings[2].classRank, 1);
    EXPECT_FALSE(list.games[1].classRace()) << "a game outside the race is no race";

    const Page page = respond("/results", "", files, limits);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.html.find("クラス対抗 2卓"), std::string::npos);
    const std::size_t amy = page.html.find(">amy<");
    const std::size_t ken = page.html.find(">ken<");
    const std::size_t bob = page.html.find(">bob<");
    // Checking bob alone is enough: npos is the largest value, so if amy < ken < bob holds and bob
    // was found, the others were found too.
    ASSERT_NE(bob, std::string::npos);
    EXPECT_TRUE(amy < ken && ken < bob) << "by class rank";
    EXPECT_EQ(page.html.find(">cpu1<"), std::string::npos) << "CPU players are not in the class";
}

TEST_F(ClassRace, ItsPageShowsTheClassRankingAndEachTable) {
    writeRace();
    const GameReport report = gameReport(files, limits, kGameB);
    ASSERT_TRUE(report.game);
    EXPECT_EQ(report.game->tables, (std::vector<int>{1, 2}));
    ASSERT_EQ(report.players.size(), 4u);
    std::vector<std::pair<int, std::string>> seated;
    for (const PlayerInGame& p : report.players)
        seated.emplace_back(p.table, p.name);
    // The seats follow the tables and then the ranks, which is also the order the page's sections
    // are checked in below.
    EXPECT_EQ(seated, (std::vector<std::pair<int, std::string>>{
                          {1, "ken"}, {1, "cpu1"}, {2, "amy"}, {2, "bob"}}));
    EXPECT_EQ(counts(report.players[0].figures.total), "2/0/0");
    // bob took a wrong choice at ＋ and ran out of time at ×.
    EXPECT_EQ(counts(report.players[3].figures.total), "0/1/1");

    const Page page = respond("/results/game", "id=" + encodeQueryValue(kGameB), files, limits);
    ASSERT_EQ(page.status, 200);
    const std::size_t ranking = page.html.find("<h2>クラス順位</h2>");
    ASSERT_NE(ranking, std::string::npos);
    EXPECT_NE(page.html.find("<tr><td>1位</td><td><a class=\"name\" "
                             "href=\"/results/player?name=amy\">amy</a></td><td>2卓</td>",
                             ranking),
              std::string::npos);
    // Three and not four: the CPU player has no class rank and is not counted in the class.
    EXPECT_NE(page.html.find("全 3 人"), std::string::npos);
    const std::size_t one = page.html.find("data-table=\"1\">\n<h2>1卓の順位</h2>");
    const std::size_t two = page.html.find("data-table=\"2\">\n<h2>2卓の順位</h2>");
    // As with the names on the list, finding the last position and then checking the order shows
    // that the earlier ones exist.
    ASSERT_NE(two, std::string::npos);
    EXPECT_TRUE(ranking < one && one < two);
    EXPECT_NE(page.html.find("cpu1</a><span class=\"badge\">CPU</span>", one), std::string::npos);
    EXPECT_NE(page.html.find("data-player=\"bob\" data-table=\"2\""), std::string::npos);
}

TEST_F(ClassRace, APlayersPageCountsTheTableAndTheClass) {
    writeRace();
    const PlayerReport amy = playerReport(files, limits, "amy", 1, 50);
    ASSERT_EQ(amy.games.size(), 1u);
    const PlayerGame& race = amy.games[0];
    ASSERT_TRUE(race.placing);
    // Her rank of 1 is a rank at table 2, so it is set against the two players there, and the
    // class rank against the three humans of the race.
    EXPECT_EQ(race.game.placings.size(), 2u) << "the players at her table";
    EXPECT_EQ(race.classSize, 3);
    EXPECT_EQ(counts(race.figures.total), "2/0/0");
    const Page page = respond("/results/player", "name=amy", files, limits);
    EXPECT_NE(page.html.find("1位 / 2人<small class=\"class-rank\">クラス 1位 / 3人</small>"),
              std::string::npos);
    const PlayerReport ken = playerReport(files, limits, "ken", 1, 50);
    ASSERT_EQ(ken.games.size(), 2u);
    EXPECT_EQ(ken.games[1].game.placings.size(), 1u) << "the game before the race";
    // Game A was no race, and a class size of 0 says so.
    EXPECT_EQ(ken.games[1].classSize, 0);
}

// The same name at two tables is two players; class cells that are no
// numbers of ours make the row damage; a race keeps no more players than its
// limit.
TEST_F(ClassRace, ItsCellsAndItsSizeAreBounded) {
    const std::size_t width = results::classHeader().size();
    std::vector<std::vector<std::string>> rows;
    // Four players at each of two tables: i / 4 gives the table and i % 4 the rank there, while
    // the class rank runs on from 1 to 8.
    for (int i = 0; i < 8; ++i)
        rows.push_back(
            raced(placing(kGameB, kGameB, 1 + i % 4, "p" + std::to_string(i), 10, 1, 0, 0),
                  1 + i / 4, i + 1));
    rows.push_back(raced(placing(kGameB, kGameB, 1, "p0", 10, 1, 0, 0), 3, 9));
    auto bad = [&](const char* table, const char* rank) {
        auto row = plain(placing(kGameB, kGameB, 1, "x", 1, 1, 0, 0), width);
        // The two class cells are the last ones of the row, the table and then the class rank. Bad
        // are a word, table 0, a rank without a table and a rank below 1.
        row[width - 2] = table;
        row[width - 1] = rank;
        return row;
    };
    rows.push_back(bad("x", ""));
    rows.push_back(bad("0", ""));
    rows.push_back(bad("", "1"));
    rows.push_back(bad("1", "-2"));
    dir.write("results.csv", file(results::classHeader(), rows));
    GameReport report = gameReport(files, limits, kGameB);
    ASSERT_TRUE(report.game);
    EXPECT_EQ(report.game->tables, (std::vector<int>{1, 2, 3}));
    // Eight names and p0 once more. A player of a race is known by table and name together, so the
    // second p0 isn't merged with the first.
    EXPECT_EQ(report.players.size(), 9u) << "p0 at tables 1 and 3";
    EXPECT_EQ(sentences(report.notes),
              (std::vector<std::string>{"結果ファイルの壊れた行を 4 行飛ばしました。"}));
    // Players beyond the limit are left out and the game itself is kept, on its own page and in
    // the list alike.
    limits.maxPlayersPerRace = 5;
    report = gameReport(files, limits, kGameB);
    EXPECT_EQ(report.players.size(), 5u);
    const GameList list = listGames(files, limits, 1, 50);
    ASSERT_EQ(list.games.size(), 1u);
    EXPECT_EQ(list.games[0].placings.size(), 5u);
}

}  // namespace

namespace {

// Keeps the item and its misses, the parts that compare easily, in the pool's order.
std::vector<std::pair<review::Item, int>> entries(const std::vector<review::PoolEntry>& pool) {
    std::vector<std::pair<review::Item, int>> out;
    for (const review::PoolEntry& e : pool)
        out.emplace_back(e.item, e.misses);
    return out;
}

// Takes the parsed value without a check, so it is meant only for formulas the game can write.
review::Item itemOf(const Asked& q) {
    return *review::parseFormula(q.question, q.level);
}

}  // namespace

// ken's answers over the three games: ＋ at level 1 right in 1.2 s and 0.7 s
// and timed out once; － right twice; × wrong and timed out; ÷ right once
// and wrong once. The others' answers in the same games are not his.
TEST_F(Records, APlayersMapHasTheShareAndMedianTimeOfEachOperationAndLevel) {
    writeThreeGames();
    const PlayerReport ken = playerReport(files, limits, "ken", 1, 50);
    EXPECT_EQ(ken.map.levels(), (std::vector<int>{1, 2}));
    // The share is rounded down, so 2 of 3 is 66. The medians are taken over right answers only:
    // 700 and 1200 give 950, 1800 and 4000 give 2900, a single 3000 stands for itself, and × has
    // none.
    struct Cell {
        int operation;
        int level;
        std::optional<int> percent;
        std::string counts;
        std::optional<long long> median;
    } cells[] = {
        {0, 1, 66, "2/0/1", 950},
        {1, 1, 100, "2/0/0", 2900},
        {2, 2, 0, "0/1/1", std::nullopt},
        {3, 2, 50, "1/1/0", 3000},
    };
    for (const Cell& c : cells) {
        SCOPED_TRACE(c.operation);
        const MapCell* cell = ken.map.at(c.operation, c.level);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->rightPercent(), c.percent);
        EXPECT_EQ(counts(cell->tally), c.counts);
        EXPECT_EQ(cell->rightTimes.median(), c.median);
    }
    // An operation never asked at a level has no cell at all, which differs from the × cell with
    // its share of 0.
    for (const auto& [operation, level] :
         {std::pair(0, 2), std::pair(1, 2), std::pair(2, 1), std::pair(3, 1)})
        EXPECT_FALSE(ken.map.at(operation, level)) << operation << " " << level;
    // A CPU player's answers are on its own map as on its figures.
    EXPECT_TRUE(playerReport(files, limits, "達人", 1, 50).map.at(0, 1));
}

// The pool on the player's page is the one readPools counts for the name:
// × missed twice, then ＋ and ÷ once each; the page shows the first of it.
TEST_F(Records, APlayersPageHoldsTheirReviewPoolMostMissedFirst) {
    writeThreeGames();
    // ken got ＋ right again in game C after running out of time in game B, and it is still in his
    // pool: one later right answer doesn't take it out. Entries with equal misses have ＋ before ÷
    // here.
    const std::vector<std::pair<review::Item, int>> expected = {
        {itemOf(kMul), 2}, {itemOf(kAdd), 1}, {itemOf(kDiv), 1}};
    for (const char* name : {"ken", "amy", "bob", "達人"}) {
        SCOPED_TRACE(name);
        // The set narrows the counting to one name, which is how the player's page has to arrive
        // at the same pool as the general count.
        const std::set<std::string> one = {name};
        FileNotes notes;
        const review::Pools pools = readPools(files, limits, notes, &one);
        const PlayerReport report = playerReport(files, limits, name, 1, 50);
        EXPECT_EQ(entries(report.pool), entries(pools.of(name)));
        // As long as nothing is cut off, the size told and the entries held are the same.
        EXPECT_EQ(report.poolSize, report.pool.size());
        EXPECT_FALSE(report.poolPartial);
    }
    EXPECT_EQ(entries(playerReport(files, limits, "ken", 1, 50).pool), expected);
    // Only the entries held are cut to the limit. The size still tells all three, so the page can
    // say how many it left out.
    limits.maxPoolShown = 2;
    const PlayerReport ken = playerReport(files, limits, "ken", 1, 50);
    EXPECT_EQ(entries(ken.pool),
              (std::vector<std::pair<review::Item, int>>(expected.begin(), expected.begin() + 2)));
    EXPECT_EQ(ken.poolSize, 3u);
    // A CPU player's misses are no pool: it is on the map alone.
    write({}, {answer(kGameA, kAdd, "cpu9", 2, 1000, 0, true)});
    const PlayerReport cpu = playerReport(files, limits, "cpu9", 1, 50);
    EXPECT_TRUE(cpu.map.at(0, 1));
    EXPECT_TRUE(cpu.pool.empty());
}

TEST_F(Records, APlayersPageShowsTheMapAndThePoolAboveTheGames) {
    writeThreeGames();
    limits.maxPoolShown = 2;
    const Page page = respond("/results/player", "name=ken", files, limits);
    ASSERT_EQ(page.status, 200);
    const std::string& html = page.html;
    // Listed in the order they stand on the page. The share decides the cell's class: 100 is good,
    // 66 and 50 are weak, 0 is poor, and a cell without answers has neither share nor median.
    const std::string rows[] = {
        "<tr data-op=\"＋\"><th>＋</th><td class=\"cell weak\" data-level=\"1\" "
        "data-percent=\"66\"><b class=\"share\">66%</b><span class=\"count\">2 / 3 問</span><small "
        "class=\"median\">中央値 0.95秒</small></td><td class=\"cell none\" "
        "data-level=\"2\">解答なし</td></tr>",
        "<tr data-op=\"－\"><th>－</th><td class=\"cell good\" data-level=\"1\" "
        "data-percent=\"100\"><b class=\"share\">100%</b><span class=\"count\">2 / 2 "
        "問</span><small "
        "class=\"median\">中央値 2.90秒</small></td><td class=\"cell none\" "
        "data-level=\"2\">解答なし</td></tr>",
        "<tr data-op=\"×\"><th>×</th><td class=\"cell none\" data-level=\"1\">解答なし</td><td "
        "class=\"cell poor\" data-level=\"2\" data-percent=\"0\"><b class=\"share\">0%</b><span "
        "class=\"count\">0 / 2 問</span><small class=\"median\">正解なし</small></td></tr>",
        "<tr data-op=\"÷\"><th>÷</th><td class=\"cell none\" data-level=\"1\">解答なし</td><td "
        "class=\"cell weak\" data-level=\"2\" data-percent=\"50\"><b class=\"share\">50%</b><span "
        "class=\"count\">1 / 2 問</span><small class=\"median\">中央値 3.00秒</small></td></tr>",
        "<tr data-misses=\"2\"><td>Lv2</td><td>6　×　7　＝ ？</td><td "
        "class=\"misses\">2回</td></tr>",
        "<tr data-misses=\"1\"><td>Lv1</td><td>12　＋　5　＝ ？</td><td "
        "class=\"misses\">1回</td></tr>",
        "<p class=\"quiet\" id=\"pool-more\">ほかに 1 問（多いので省きました）。</p>",
        "<h2>ゲームごと</h2>",
    };
    std::size_t at = html.find("<table class=\"map\">");
    ASSERT_NE(at, std::string::npos);
    EXPECT_NE(html.find("<thead><tr><th>計算</th><th>Lv1</th><th>Lv2</th></tr></thead>", at),
              std::string::npos);
    // Each search starts where the row before it was found, so this checks the order as well as
    // the text, the heading of the games at the very end.
    for (const std::string& row : rows) {
        const std::size_t next = html.find(row, at);
        ASSERT_NE(next, std::string::npos) << row;
        at = next;
    }
    EXPECT_NE(html.find("<b id=\"pool-size\">3</b>"), std::string::npos);
    // ÷ is the third entry and falls to the limit of two. The map shows only its sign, so the full
    // formula must be nowhere on the page.
    EXPECT_EQ(html.find("81　÷　9"), std::string::npos) << "past the ones shown";

    // A player with nothing to review says so; one without answers has no map.
    write({placing(kGameA, kGameA, 1, "ann", 100, 1, 0, 0)},
          {answer(kGameA, kAdd, "ann", 1, 1000, 100)});
    // A single right answer fills the map and leaves the pool empty, so the page has the map and
    // the sentence that there is nothing to review.
    const Page ann = respond("/results/player", "name=ann", files, limits);
    EXPECT_NE(ann.html.find("いま復習する問題はありません。"), std::string::npos);
    EXPECT_NE(ann.html.find("<table class=\"map\">"), std::string::npos);
    write({placing(kGameA, kGameA, 1, "ann", 100, 1, 0, 0)}, {});
    const Page bare = respond("/results/player", "name=ann", files, limits);
    EXPECT_EQ(bare.status, 200);
    // Without answers both parts are dropped, heading and all; an empty pool here would wrongly
    // sound like a player with no mistakes.
    EXPECT_EQ(bare.html.find("<table class=\"map\">"), std::string::npos);
    EXPECT_EQ(bare.html.find("復習する問題"), std::string::npos);
}

TEST_F(Records, TheReviewListHasEveryHumanWithAPoolLargestFirst) {
    writeThreeGames();
    // amy missed three questions in game A and still has them after getting all of them right in
    // game B, so she ties with ken.
    ReviewList list = reviewList(files, limits, 1, 50);
    EXPECT_TRUE(list.notes.problems.empty());
    // 達人 answered as a human in answers.csv; the ties go by name.
    EXPECT_EQ(list.players, (std::vector<std::pair<std::string, std::size_t>>{
                                {"amy", 3}, {"ken", 3}, {"bob", 1}, {"達人", 1}}));
    // Three names a page put the fourth on page 2; the page after that is empty and no error for
    // the function, while respond answers 404 for it.
    list = reviewList(files, limits, 2, 3);
    EXPECT_EQ(list.total, 4u);
    EXPECT_EQ(list.pages, 2);
    EXPECT_EQ(list.players, (std::vector<std::pair<std::string, std::size_t>>{{"達人", 1}}));
    EXPECT_TRUE(reviewList(files, limits, 3, 3).players.empty());

    const Page page = respond("/results/review", "", files, limits);
    ASSERT_EQ(page.status, 200);
    std::size_t at = page.html.find("<b id=\"pupils\">4</b>");
    ASSERT_NE(at, std::string::npos);
    for (const char* row :
         {"<tr class=\"pupil\" data-name=\"amy\" data-size=\"3\"><td><a class=\"name\" "
          "href=\"/results/player?name=amy\">amy</a></td><td class=\"size\">3 問</td></tr>",
          "<tr class=\"pupil\" data-name=\"ken\" data-size=\"3\">",
          "<tr class=\"pupil\" data-name=\"bob\" data-size=\"1\">"}) {
        // Starts behind the row before it, so the order by size and then by name is checked on the
        // page too.
        const std::size_t next = page.html.find(row, at);
        ASSERT_NE(next, std::string::npos) << row;
        at = next;
    }
    // The list of games links to it.
    EXPECT_NE(respond("/results", "", files, limits).html.find("href=\"/results/review\""),
              std::string::npos);

    // No CPU player is listed.
    write({},
          {answer(kGameA, kAdd, "cpu9", 2, 1000, 0, true), answer(kGameA, kAdd, "ann", 2, 900, 0)});
    // Here the answer row itself says cpu, and that keeps the name out although it has a miss.
    EXPECT_EQ(reviewList(files, limits, 1, 50).players,
              (std::vector<std::pair<std::string, std::size_t>>{{"ann", 1}}));

    // Damaged rows are told as on the other pages; nothing read, nobody listed.
    dir.write("answers.csv", file(answers::header(), {{"x"}, {"y"}}));
    const Page damaged = respond("/results/review", "", files, limits);
    EXPECT_EQ(damaged.status, 200);
    EXPECT_NE(damaged.html.find("解答ファイルの壊れた行を"), std::string::npos);
    // With damaged rows the page speaks only of the answers it could read, since the lost ones
    // might have held misses.
    EXPECT_NE(damaged.html.find("読めた解答の中に"), std::string::npos);
    // No answers file at all is the ordinary state before a first game, so the plain sentence is
    // used, without a warning.
    std::filesystem::remove(files.answers);
    const Page none = respond("/results/review", "", files, limits);
    EXPECT_EQ(none.status, 200);
    EXPECT_NE(none.html.find("いま復習する問題のある人はいません。"), std::string::npos);
}

// A review class race: every table drew its own questions, so no human has a
// class rank, and the pages say why instead of showing an empty ranking.
TEST_F(ClassRace, AReviewRaceSaysWhyItHasNoClassRanking) {
    const std::string done = "2026-12-15T11:10:00+09:00";
    const std::string leftOut = "各卓がそれぞれの復習問題で競ったので、クラス順位は付けていません";
    // Two of the races have no class rank anywhere, but only the one with humans calls for an
    // explanation: CPU players are never ranked in the class, so nothing is missing from a race of
    // theirs.
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> rows;
        bool said;
    } cases[] = {
        {"a review race",
         {raced(placing(kGameB, done, 1, "ken", 300, 2, 0, 0), 1, {}),
          raced(placing(kGameB, done, 2, "cpu1", 100, 1, 1, 0, true), 1, {}),
          raced(placing(kGameB, done, 1, "amy", 400, 2, 0, 0), 2, {}),
          raced(placing(kGameB, done, 2, "bob", 0, 0, 1, 1), 2, {})},
         true},
        {"a race of CPU players alone",
         {raced(placing(kGameB, done, 1, "cpu1", 100, 1, 1, 0, true), 1, {}),
          raced(placing(kGameB, done, 1, "cpu2", 100, 1, 1, 0, true), 2, {})},
         false},
        {"a ranked race",
         {raced(placing(kGameB, done, 1, "ken", 300, 2, 0, 0), 1, 1),
          raced(placing(kGameB, done, 1, "amy", 200, 2, 0, 0), 2, 2)},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write("results.csv", file(results::classHeader(), c.rows));
        const Page game = respond("/results/game", "id=" + encodeQueryValue(kGameB), files, limits);
        ASSERT_EQ(game.status, 200);
        EXPECT_EQ(game.html.find(leftOut) != std::string::npos, c.said);
        // The ranking's own section appears only where ranks were written; the review race gets
        // the sentence in its place.
        EXPECT_EQ(game.html.find("class-ranking") != std::string::npos,
                  std::string(c.what) == "a ranked race");
        const Page list = respond("/results", "", files, limits);
        EXPECT_EQ(list.html.find("復習（クラス順位なし）") != std::string::npos, c.said);
    }
    // The list names each table's winner of the review race.
    dir.write("results.csv", file(results::classHeader(), cases[0].rows));
    // Both winners have rank 1 at their table and no class rank to order them, so they are listed
    // by table, each with its table's number behind the name.
    const Page list = respond("/results", "", files, limits);
    const std::size_t ken = list.html.find(">ken</a><span class=\"table\">1卓</span>");
    const std::size_t amy = list.html.find(">amy</a><span class=\"table\">2卓</span>");
    ASSERT_NE(amy, std::string::npos);
    EXPECT_LT(ken, amy);
    // bob came second at his table, and the list shows only the winners.
    EXPECT_EQ(list.html.find(">bob<"), std::string::npos);
}
