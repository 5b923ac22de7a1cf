/*
 * Checks how a player's missed formulas are collected from answers and dealt out again as
 * questions. Pools takes answers one at a time and is asked per player for the items still to be
 * repeated; mix() draws a list of questions from several such pools; readPools() fills Pools from
 * the rows of answers.csv. The early tests build answers in memory, and the last one runs the
 * whole path from a written file to the pools.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answersfile.h"
#include "numora/scratch.h"
#include "resultsfile.h"
#include "reviewpool.h"
#include "reviewread.h"

namespace numora::server::review {
namespace {

// These numbers are the operation codes that parseFormula() gives for ＋, －, × and ÷, so their
// order matters.
constexpr int kAdd = 0, kSub = 1, kMul = 2, kDiv = 3;

// A timed-out answer gets the time -1 whatever timeMs says, so no test can give it a real time by
// mistake.
Answer answer(const std::string& name, const std::string& day, Item item, Outcome outcome,
              int timeMs, bool review = false) {
    return {name, day, item, outcome, outcome == Outcome::TimeOut ? -1 : timeMs, review};
}

// The level defaults to 2, the same level that row() writes, so items read back from the file
// compare equal without naming it.
Item item(int a, int operation, int b, int level = 2) {
    return {a, operation, b, level};
}

// Drops the miss counts, so an expectation compares the items and their order alone.
std::vector<Item> itemsOf(const std::vector<PoolEntry>& pool) {
    std::vector<Item> out;
    for (const PoolEntry& e : pool)
        out.push_back(e.item);
    return out;
}

TEST(ReviewFormula, ReadsTheFormulaOfTheTextColumn) {
    // The level is not in the text: it is passed in and must come back in the item.
    EXPECT_EQ(parseFormula("37　×　8　＝ ？", 2), item(37, kMul, 8, 2));
    EXPECT_EQ(parseFormula("5　＋　12　＝ ？", 1), item(5, kAdd, 12, 1));
    EXPECT_EQ(parseFormula("3　－　80　＝ ？", 2), item(3, kSub, 80, 2));
    EXPECT_EQ(parseFormula("99999　÷　7　＝ ？", 5), item(99999, kDiv, 7, 5));
    // Refused are ASCII signs and spaces, a missing ending, an unknown sign, a signed operand,
    // nine digits, an empty operand and a letter.
    for (const char* bad : {"", "37 × 8 = ?", "37　×　8", "37　＊　8　＝ ？", "－3　＋　8　＝ ？",
                            "123456789　＋　1　＝ ？", "37　×　　＝ ？", "x　×　8　＝ ？"})
        EXPECT_FALSE(parseFormula(bad, 2)) << bad;
}

TEST(ReviewPool, WrongTimedOutAndSlowAnswersAreMissed) {
    Pools pools;
    // Right answers of × at level 2 take 2000, 2000, 3000 and 3001 ms: the
    // median is 2500, so only above 3750 is slow. Wrong answers and another
    // level's times are not in it.
    pools.add(answer("あい", "2026-12-01", item(11, kMul, 2), Outcome::Right, 2000));
    pools.add(answer("あい", "2026-12-01", item(12, kMul, 2), Outcome::Right, 2000));
    pools.add(answer("あい", "2026-12-01", item(13, kMul, 2), Outcome::Right, 3000));
    pools.add(answer("あい", "2026-12-01", item(14, kMul, 2), Outcome::Right, 3001));
    // Were this 900 counted, the median would be 2000 and the limit 3000, and the right answer of
    // 3001 would wrongly be slow.
    pools.add(answer("あい", "2026-12-01", item(15, kMul, 2), Outcome::Wrong, 900));
    pools.add(answer("あい", "2026-12-01", item(16, kMul, 2), Outcome::TimeOut, -1));
    pools.add(answer("あい", "2026-12-01", item(7, kMul, 3, 1), Outcome::Right, 90000));
    // The same item answered right by another player must not clear the miss of あい.
    pools.add(answer("うえ", "2026-12-01", item(15, kMul, 2), Outcome::Right, 1000));

    // Level 1's one answer is its own median.
    EXPECT_EQ(itemsOf(pools.of("あい")), (std::vector<Item>{item(15, kMul, 2), item(16, kMul, 2)}));
    // With 9000 the median is 3000: 9000 is slow, 3001 still in time.
    pools.add(answer("あい", "2026-12-02", item(17, kMul, 2), Outcome::Right, 9000));
    // The limit is now 4500, one and a half times 3000. An answer's slowness is judged against the
    // times known when of() is called, so later answers can change it.
    EXPECT_EQ(itemsOf(pools.of("あい")),
              (std::vector<Item>{item(15, kMul, 2), item(16, kMul, 2), item(17, kMul, 2)}));
    EXPECT_TRUE(pools.of("うえ").empty());
    EXPECT_TRUE(pools.of("だれ").empty());
}

TEST(ReviewPool, AMissLeavesAfterRightAnswersInReviewRacesOnTwoDays) {
    const Item missed = item(8, kAdd, 9, 1);
    Pools pools;
    // Every right answer in this test takes 1000 ms, so the median is 1000 and none is slow:
    // outcomes alone decide.
    pools.add(answer("あい", "2026-12-01", missed, Outcome::Wrong, 1000));
    pools.add(answer("あい", "2026-12-01", missed, Outcome::Wrong, 1000));
    ASSERT_EQ(pools.of("あい").size(), 1u);
    EXPECT_EQ(pools.of("あい")[0].misses, 2);

    // Right in an ordinary game does not count; two review races on one day count once.
    pools.add(answer("あい", "2026-12-02", missed, Outcome::Right, 1000, false));
    pools.add(answer("あい", "2026-12-02", missed, Outcome::Right, 1000, true));
    pools.add(answer("あい", "2026-12-02", missed, Outcome::Right, 1000, true));
    EXPECT_EQ(pools.of("あい").size(), 1u);
    // A miss starts the count again.
    pools.add(answer("あい", "2026-12-03", missed, Outcome::TimeOut, -1, true));
    pools.add(answer("あい", "2026-12-04", missed, Outcome::Right, 1000, true));
    // Had the right answer of 12-02 survived the time-out, 12-04 would be the second day and the
    // pool would be empty here.
    EXPECT_EQ(pools.of("あい").size(), 1u);
    EXPECT_EQ(pools.of("あい")[0].misses, 3);
    pools.add(answer("あい", "2026-12-05", missed, Outcome::Right, 1000, true));
    EXPECT_TRUE(pools.of("あい").empty());
    // A player whose misses are all cleared is not listed with a size of 0.
    EXPECT_TRUE(pools.sizes().empty());
}

TEST(ReviewPool, SizesAreLargestFirstAndABigFileIsBounded) {
    Pools pools;
    pools.add(answer("いち", "d", item(1, kAdd, 1), Outcome::Wrong, 1));
    for (int i = 0; i < 3; ++i)
        pools.add(answer("に", "d", item(i + 1, kAdd, 1), Outcome::Wrong, 1));
    using Sizes = std::vector<std::pair<std::string, std::size_t>>;
    // いち was added first, so this order comes from the sizes and not from the order of adding.
    EXPECT_EQ(pools.sizes(), (Sizes{{"に", 3}, {"いち", 1}}));
    EXPECT_FALSE(pools.full());

    Pools many;
    // The loop runs to kMaxPlayers inclusive, one name more than fits; the extra player is dropped
    // and the size stays at the limit.
    for (std::size_t i = 0; i <= Pools::kMaxPlayers; ++i)
        many.add(answer("p" + std::to_string(i), "d", item(1, kAdd, 1), Outcome::Wrong, 1));
    EXPECT_TRUE(many.full());
    EXPECT_EQ(many.sizes().size(), Pools::kMaxPlayers);
}

// Each entry gets the same count of 1, so the counts give mix() no reason to prefer one item.
std::vector<PoolEntry> poolOf(std::initializer_list<Item> items) {
    std::vector<PoolEntry> out;
    for (const Item& i : items)
        out.push_back({i, 1});
    return out;
}

TEST(ReviewMix, PlayersTakeTurnsAndOperationsAlternateWhenTheyCan) {
    // Alternating needs b to go first in the second round.
    const auto a = poolOf({item(1, kMul, 1), item(2, kMul, 1), item(3, kAdd, 1), item(4, kAdd, 1)});
    const auto b = poolOf({item(5, kAdd, 1), item(6, kMul, 1)});
    // After 1× and 5＋, taking 2× from a would leave b with 6×, the same operation twice. With b
    // first, 6×, 3＋, 2×, 4＋ alternates to the end.
    const std::vector<Item> mixed = mix({a, b}, 6);
    ASSERT_EQ(mixed.size(), 6u);
    for (std::size_t i = 1; i < mixed.size(); ++i)
        EXPECT_NE(mixed[i].operation, mixed[i - 1].operation) << i;
    // Equal shares: of four questions, two come from each player.
    const std::vector<Item> four = mix({a, b}, 4);
    int fromB = 0;
    for (const Item& i : four)
        fromB += i.operandA >= 5;
    // The first operands are 1 to 4 in a and 5 or 6 in b, so 5 and above marks a question from b.
    EXPECT_EQ(fromB, 2);
}

TEST(ReviewMix, OnePoolOfOneOperationStillFillsAndASharedMissIsAskedOnce) {
    const auto a = poolOf({item(1, kDiv, 1), item(2, kDiv, 1), item(3, kDiv, 1)});
    const auto b = poolOf({item(2, kDiv, 1)});
    // The ten asked for are a ceiling: a gives 1, b gives 2, and a's own 2 is skipped for 3, which
    // leaves nothing more to ask.
    EXPECT_EQ(mix({a, b}, 10),
              (std::vector<Item>{item(1, kDiv, 1), item(2, kDiv, 1), item(3, kDiv, 1)}));
    EXPECT_TRUE(mix({{}, {}}, 5).empty());
    EXPECT_TRUE(mix({a}, 0).empty());
}

// A row of answers.csv with the review column after the class's table.
std::string row(const std::string& game, const std::string& name, const std::string& text,
                const std::string& outcome, const std::string& timeMs,
                const std::string& player = "human", const std::string& review = "") {
    // The 24 cells must match the class header plus the review column. The second is the level,
    // and timeMs fills both time columns.
    return results::record({game, "2",  "1",    text, "0",     "1",    "2",    "3",
                            "4",  name, player, "1",  outcome, timeMs, timeMs, "0",
                            "0",  "",   "",     "",   "",      "1",    "",     review});
}

TEST(ReviewRead, PoolsComeFromAnswersCsvWithoutCpusOrDamage) {
    testsupport::ScratchFolder dir;
    std::vector<std::string> columns = answers::classHeader();
    columns.push_back("review");
    const std::string day1 = "2026-12-01T10:00:00+09:00", day2 = "2026-12-02T10:00:00+09:00";
    dir.write("answers.csv", "\xEF\xBB\xBF" + results::record(columns) +
                                 row(day1, "ann", "37　×　8　＝ ？", "wrong", "900") +
                                 row(day1, "cpu1", "5　＋　6　＝ ？", "wrong", "900", "cpu") +
                                 row(day1, "ann", "not a formula", "wrong", "900") +
                                 "damaged,row\r\n" +
                                 row(day1, "bob", "9　－　4　＝ ？", "time-out", "") +
                                 row(day2, "ann", "37　×　8　＝ ？", "right", "800", "human", "1"));
    const records::Paths files{dir / "results.csv", dir / "answers.csv"};
    records::FileNotes notes;
    const Pools pools = records::readPools(files, {}, notes);
    // Her right review answer on day2 is one day of the two needed, so the miss stays.
    EXPECT_EQ(itemsOf(pools.of("ann")), (std::vector<Item>{item(37, kMul, 8)}));
    EXPECT_EQ(itemsOf(pools.of("bob")), (std::vector<Item>{item(9, kSub, 4)}));
    EXPECT_TRUE(pools.of("cpu1").empty());
    ASSERT_EQ(notes.problems.size(), 1u);
    EXPECT_EQ(notes.problems[0].kind, records::FileProblem::Kind::DamagedRows);

    // Only the names asked for, and a second right review answer on another
    // day takes ann's miss out.
    dir.write("answers.csv",
              dir.read("answers.csv") + row("2026-12-03T10:00:00+09:00", "ann", "37　×　8　＝ ？",
                                            "right", "800", "human", "1"));
    const std::set<std::string> onlyBob = {"bob"};
    records::FileNotes again;
    EXPECT_TRUE(records::readPools(files, {}, again, &onlyBob).sizes() ==
                (std::vector<std::pair<std::string, std::size_t>>{{"bob", 1}}));
    // With the row of 12-03 she has right review answers on two days, 12-02 and 12-03, after her
    // last miss.
    EXPECT_TRUE(records::readPools(files, {}, again).of("ann").empty());

    records::FileNotes missing;
    // A file that is not there gives empty pools and a flag in the notes, so a caller can tell it
    // from a file without misses.
    EXPECT_TRUE(records::readPools({dir / "r.csv", dir / "none.csv"}, {}, missing).sizes().empty());
    EXPECT_TRUE(missing.answersMissing);
}

}  // namespace
}  // namespace numora::server::review
