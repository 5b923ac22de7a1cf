/*
 * Plays scripted games against a test server and checks the rows it leaves in answers.csv and
 * results.csv against what a window was told. A test seats players, sends their messages and moves
 * the clock with advance; seenIn then folds one window's messages into a Seen, and answersIn reads
 * the file back as rows. expectQuestionAsSeen compares the two through the Col positions. A Seen
 * keeps the last value of each kind of message, so it has to be taken before a further question is
 * played.
 */
#include <regex>

#include "answersfile.h"
#include "csvreader.h"
#include "resultsfile.h"
#include "serverfixture.h"

using namespace numora;
using namespace numora::server;
using namespace numora::server::testing;
using text::format;

namespace {

using Table = std::vector<std::vector<std::string>>;

// What a game window was told about one question, in UTF-8.
struct Seen {
    std::string level, number, question, result;
    std::array<std::string, 4> choices;
    std::array<int, 4> scores{};  // the last score line of each place
    std::array<std::string, 4> rouletteLines;
};

// Splits each message into a two-character prefix and a payload, and lets a later message
// overwrite an earlier one of its kind. A message shorter than two characters would make substr
// throw, so the lines passed in must have at least that.
Seen seenIn(const Lines& messages) {
    Seen seen;
    for (const std::string& m : messages) {
        const std::string payload = m.substr(2);
        if (m.rfind("QT", 0) == 0) {
            const std::size_t comma = payload.find(',');
            // The number stands between the first and second comma: in "30,2,x" the commas are at
            // 2 and 4, so one character from 3 gives "2". With no second comma the count becomes
            // huge and substr takes the rest.
            seen.number = payload.substr(comma + 1, payload.find(',', comma + 1) - comma - 1);
        } else if (m.rfind("L:", 0) == 0) {
            seen.level = payload;
        } else if (m.rfind("Q:", 0) == 0) {
            seen.question = text::toUtf8(payload);
        } else if (m.size() >= 2 && m[0] >= '1' && m[0] <= '4' && m[1] == 'A') {
            seen.choices[m[0] - '1'] = payload;
        } else if (m.rfind("QD", 0) == 0) {
            const std::string shown = text::toUtf8(payload);
            // Searching from the end finds the last equals sign, so text before it can't be taken
            // for the result. The sign is full-width, several bytes in UTF-8, which is why its
            // length is measured and not written as 2.
            seen.result = shown.substr(shown.rfind("＝ ") + std::string("＝ ").size());
        } else if (m.size() >= 2 && m[0] == 'G' && m[1] >= '1' && m[1] <= '4') {
            seen.scores[m[1] - '1'] = std::stoi(payload);
        } else if (m.size() >= 2 && m[0] == 'R' && m[1] >= '1' && m[1] <= '4' &&
                   payload.rfind("[", 0) == 0) {
            const std::string shown = text::toUtf8(payload);
            seen.rouletteLines[m[1] - '1'] = shown.substr(shown.find("] ") + 2);
        }
    }
    return seen;
}

Table answersIn(const testsupport::ScratchFolder& dir) {
    // A file that does not exist yet counts as no rows, which lets the tests assert that nothing
    // is written before its time.
    if (!std::filesystem::exists(dir / "answers.csv"))
        return {};
    const std::string csv = dir.read("answers.csv");
    // The byte-order mark and the header must stand at offset 0, so this also fails when either is
    // missing or comes later in the file.
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF" + results::record(answers::header()), 0), 0u);
    Table table = records::readTable(csv);
    table.erase(table.begin());
    return table;
}

// Column numbers of answers.csv.
enum Col {
    kGame,
    kLevel,
    kNumber,
    kText,
    kResult,
    kChoice1,
    // The choices are reached as kChoice1 + i and fill columns 5 to 8, hence the jump to 9.
    // Counting on from there puts kRightChoice at 21, the last of 22 columns.
    kName = 9,
    kPlayer,
    kChoice,
    kOutcome,
    kTime,
    kRankedTime,
    kPoints,
    kScore,
    kRoulette,
    kRouletteStop,
    kRouletteTarget,
    kRouletteChange,
    kRightChoice
};

class Answers : public ServerTest {
  protected:
    int ken = -1, bob = -1, amy = -1, joe = -1;

    // The question's columns are what every window was shown, the scores
    // what the score lines said after it, and all rows are of one game.
    void expectQuestionAsSeen(const Table& rows, const Seen& seen,
                              const std::array<int, 4>& before) {
        // The assertions here leave only this helper when they fail, not the calling test, which
        // goes on with its own checks.
        for (const auto& row : rows) {
            // The width comes first because every check below indexes the row by a fixed column.
            ASSERT_EQ(row.size(), answers::header().size());
            SCOPED_TRACE(row[kName]);
            EXPECT_EQ(row[kGame], rows[0][kGame]);
            EXPECT_TRUE(std::regex_match(
                row[kGame], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)")))
                << row[kGame];
            EXPECT_EQ(row[kLevel], seen.level);
            EXPECT_EQ(row[kNumber], seen.number);
            EXPECT_EQ(row[kText], seen.question);
            EXPECT_EQ(row[kResult], seen.result);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(row[kChoice1 + i], seen.choices[i]);
            // Scores in Seen are kept by place at the table, so the row's name is turned into its
            // place before they are looked up. A negative place would index outside the array,
            // hence the assertion.
            const int slot = engine().findPlayer(row[kName]);
            ASSERT_GE(slot, 0);
            EXPECT_EQ(row[kScore], std::to_string(seen.scores[slot]));
            // Points are the difference the question made: a score of 160 after it and 0 before
            // must be written as 160.
            EXPECT_EQ(row[kPoints], std::to_string(seen.scores[slot] - before[slot]));
        }
    }
};

}  // namespace

TEST_F(Answers, AnOrdinaryQuestionIsKeptAsItWasPlayedAndShown) {
    startServer();
    ken = player("ken");
    bob = player("bob");
    amy = player("amy");
    addCpu("cpu");  // 2000 ms, always right
    core->startGame();
    for (int h : {ken, bob, amy})
        in(h, "GO");
    for (int h : {ken, bob, amy})
        in(h, "QO");
    // The engine and the "A:" message count choices from 0, the file from 1; the expected cells
    // therefore use right + 1 and bad + 1.
    const int right = engine().question().correctIndex;
    // The modulo keeps the wrong choice in range: when 3 is right, 0 is sent.
    const int bad = (right + 1) % 4;
    in(ken, format("A:%d,1500", right));
    in(bob, format("A:%d,1000", bad));
    in(amy, "TO");
    EXPECT_TRUE(answersIn(dir).empty()) << "nothing before the judging";
    advance(5000);  // the CPU player answers; the judging
    const Seen seen = seenIn(received(ken));
    const Table rows = answersIn(dir);
    ASSERT_EQ(rows.size(), 4u);
    expectQuestionAsSeen(rows, seen, {0, 0, 0, 0});
    const struct {
        const char* name;
        const char* player;
        std::string choice, outcome, time;
    } expected[] = {
        {"ken", "human", std::to_string(right + 1), "right", "1500"},
        {"bob", "human", std::to_string(bad + 1), "wrong", "1000"},
        {"amy", "human", "", "time-out", ""},  // no 100 s to spoil a mean
        {"cpu", "cpu", std::to_string(right + 1), "right", "2000"},
    };
    for (int i = 0; i < 4; ++i) {
        const auto& row = rows[i];
        EXPECT_EQ(row[kName], expected[i].name);
        EXPECT_EQ(row[kPlayer], expected[i].player);
        EXPECT_EQ(row[kChoice], expected[i].choice);
        EXPECT_EQ(row[kOutcome], expected[i].outcome);
        EXPECT_EQ(row[kTime], expected[i].time);
        EXPECT_EQ(row[kRankedTime], expected[i].time) << "no time correction yet";
        // These four neighbouring columns belong to roulette questions and stay empty for an
        // ordinary one.
        for (int c = kRoulette; c <= kRouletteChange; ++c)
            EXPECT_EQ(row[c], "") << c;
        EXPECT_EQ(row[kRightChoice], std::to_string(right + 1));
    }
    EXPECT_NE(rows[0][kPoints], "0");
    EXPECT_EQ(rows[2][kPoints], "0");

    // The next question's ranked time carries the correction the first gave.
    advance(5000);
    for (int h : {ken, bob, amy})
        in(h, "QO");
    in(ken, format("A:%d,1500", engine().question().correctIndex));
    in(bob, "TO");
    in(amy, "TO");
    advance(5000);
    // The file is read whole again, so the second question's rows follow the first four and ken's
    // is at index 4.
    const Table both = answersIn(dir);
    ASSERT_EQ(both.size(), 8u);
    EXPECT_EQ(both[4][kNumber], "2");
    EXPECT_EQ(both[4][kTime], "1500");
    EXPECT_EQ(both[4][kRankedTime], "1450") << "ken won the first: -0.05 s";
    EXPECT_EQ(both[4][kGame], rows[0][kGame]);
}

// A roulette question is kept once its roulettes are applied, with each
// spinner's stop and what the roulettes did to each player.
TEST_F(Answers, ARouletteQuestionIsKeptWithItsOutcome) {
    startServer("r_number 1\n");
    ken = player("ken");
    bob = player("bob");
    amy = player("amy");
    joe = player("joe");
    for (int h : {ken, bob, amy, joe})
        in(h, "GO");
    for (int h : {ken, bob, amy, joe})
        in(h, "QO");
    const int right = engine().question().correctIndex;
    const int bad = (right + 1) % 4;
    // Two right answers, a wrong one and a time-out, so that both kinds of roulette appear below:
    // plus for the right ones, minus for the others.
    in(ken, format("A:%d,1200", right));
    in(bob, format("A:%d,1300", bad));
    in(amy, "TO");
    in(joe, format("A:%d,1400", right));
    advance(5000);
    EXPECT_TRUE(answersIn(dir).empty()) << "not before the roulettes have stopped";
    in(ken, "RR18");
    in(bob, "RR0");
    in(amy, "RR27");
    EXPECT_TRUE(answersIn(dir).empty());
    // The fourth stop completes the question. Until then the file must stay absent or hold only
    // its header, although the judging is long over.
    in(joe, "RR22");
    const Seen seen = seenIn(received(ken));
    const Table rows = answersIn(dir);
    ASSERT_EQ(rows.size(), 4u);
    expectQuestionAsSeen(rows, seen, {0, 0, 0, 0});
    const struct {
        const char* outcome;
        const char* roulette;
        const char* stop;
    } expected[] = {{"right", "plus", "18"},
                    {"wrong", "minus", "0"},
                    {"time-out", "minus", "27"},
                    {"right", "plus", "22"}};
    for (int i = 0; i < 4; ++i) {
        const auto& row = rows[i];
        SCOPED_TRACE(row[kName]);
        EXPECT_EQ(row[kOutcome], expected[i].outcome);
        EXPECT_EQ(row[kRoulette], expected[i].roulette);
        EXPECT_EQ(row[kRouletteStop], expected[i].stop);
        EXPECT_EQ(row[kRouletteChange], seen.rouletteLines[i]);
    }
    // ken's points hold the roulette's +100 on top of the judging.
    const int base = (100 + 10 * engine().question().spreadIndex) * 3 / 2;
    EXPECT_EQ(rows[0][kPoints], std::to_string(base + 100));
    EXPECT_EQ(rows[0][kRouletteChange], "点数:+100 /Time修正:+0.05 /Point修正:±０ /休み:なし");
}

// A game whose players all leave keeps the questions that were played, and
// the results of the game join its answers on the game column.
TEST_F(Answers, AGameItsPlayersLeaveKeepsWhatWasPlayed) {
    // Levels 1 to 1 and three questions: the results must show "L1-L1", and one question is left
    // that nobody plays.
    startServer("", {1, 1, 3});
    ken = player("ken");
    bob = player("bob");
    amy = player("amy");
    joe = player("joe");
    for (int h : {ken, bob, amy, joe})
        in(h, "GO");
    for (int h : {ken, bob, amy, joe})
        in(h, "QO");
    for (int h : {ken, bob, amy, joe})
        in(h, "A:0,2000");
    // All four have answered, so the question is judged and written without the clock being moved.
    ASSERT_EQ(answersIn(dir).size(), 4u);
    advance(5000);  // the second question is being delivered
    for (int h : {ken, bob, amy, joe})
        drop(h);
    // The number of steps is bounded, so a game that never ends fails at the assertion below and
    // does not hang the run.
    for (int i = 0; i < 100 && engine().gameRunning(); ++i)
        advance(1000);
    const Table rows = answersIn(dir);
    // The second question was still theirs, unanswered; the third nobody's.
    ASSERT_EQ(rows.size(), 8u);
    for (int i = 4; i < 8; ++i) {
        EXPECT_EQ(rows[i][kNumber], "2");
        EXPECT_EQ(rows[i][kOutcome], "time-out");
    }
    ASSERT_FALSE(engine().gameRunning());
    const Table results = records::readTable(dir.read("results.csv"));
    // A header and one row for each of the four players, although all had left before the end.
    ASSERT_EQ(results.size(), 5u);
    ASSERT_EQ(results.front().back(), "game");
    ASSERT_EQ(results.front()[2], "levels");
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i].back(), rows[0][kGame]);
        // "1-1" would be the 1st of January in a spreadsheet.
        EXPECT_EQ(results[i][2], "L1-L1");
    }
}

// Both files take a game's date and time from the clock the server was given:
// the answers and the results its start, the results also its end.
TEST_F(Answers, BothFilesStampAGameWithTheServersWallClock) {
    int reads = 0;
    // Each reading gives a new second, so equal stamps can only come from one reading that was
    // kept. The lambda refers to the local counter, which has to outlive the calls.
    wallClock = [&reads] { return format("2026-01-01T00:00:%02d+09:00", ++reads); };
    startServer("", {1, 1, 1});
    ken = player("ken");
    bob = player("bob");
    addCpu("cpu");
    addCpu("cpu2");
    core->startGame();
    for (int h : {ken, bob})
        in(h, "GO");
    for (int h : {ken, bob})
        in(h, "QO");
    for (int h : {ken, bob})
        in(h, "A:0,2000");
    for (int i = 0; i < 100 && engine().gameRunning(); ++i)
        advance(1000);
    ASSERT_FALSE(engine().gameRunning());
    const Table rows = answersIn(dir);
    ASSERT_EQ(rows.size(), 4u);
    const std::string started = rows[0][kGame];
    for (const auto& row : rows)
        EXPECT_EQ(row[kGame], started);
    const Table results = records::readTable(dir.read("results.csv"));
    ASSERT_EQ(results.size(), 5u);
    for (std::size_t i = 1; i < results.size(); ++i) {
        EXPECT_EQ(results[i].back(), started);
        // The first column is the finish, read from the clock later than the start, so the two
        // must differ.
        EXPECT_NE(results[i].front(), started);
        EXPECT_EQ(results[i].front().rfind("2026-01-01T00:00:", 0), 0u) << results[i].front();
    }
    EXPECT_EQ(started.rfind("2026-01-01T00:00:", 0), 0u) << started;
}
