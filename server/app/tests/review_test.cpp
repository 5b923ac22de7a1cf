// The review race: the engine asks given questions again at their levels,
// and the server reads them from its answers file at each game's start.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "answersfile.h"
#include "gameengine.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "reviewrace.h"
#include "serverfixture.h"

using namespace numora;
using namespace numora::server;

namespace {

// --- The engine -------------------------------------------------------------------

// One question as it was over: what was asked and what came of it.
struct Asked {
    int a, operation, b, level;
    bool review, roulette;
    std::string texts;  // the question, its choices and every answer, as recorded
    bool operator==(const Asked&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Asked& q) {
    return out << "L" << q.level << " " << q.a << " op" << q.operation << " " << q.b
               << (q.review ? " review" : "") << (q.roulette ? " roulette" : "");
}

class RecordingHost : public GameHost, public TimerEvents {
  public:
    GameEngine* engine = nullptr;
    std::vector<Asked> asked;
    int games = 0;

    void sendToGames(const std::string&) override {}
    void sendToChats(const std::string&) override {}
    void sendToEachPlayer(const std::function<std::optional<std::string>(int)>&) override {}
    void appendLog(const std::string&) override {}
    void gameResults(const std::array<int, 4>&) override { ++games; }
    void questionOver(const QuestionOver& over) override {
        const Question& q = engine->question();
        std::string texts = over.question + "|" + over.result;
        for (const std::string& choice : over.choices)
            texts += "|" + choice;
        for (const PlayerAnswer& p : over.players)
            texts += "|" + std::to_string(p.choice) + "," + std::to_string(p.rawTime) + "," +
                     std::to_string(p.scoreAfter);
        asked.push_back(
            {q.operandA, q.operation, q.operandB, over.level, over.review, over.roulette, texts});
    }
    void commandStates(CommandEvent) override {}
    bool pauseRequested() override { return false; }
    void dropPlayer(int) override {}
    void onTimer(int id) override { engine->onTimer(id); }
};

// A game of four CPU players, which runs on its timers alone.
struct CpuGame {
    explicit CpuGame(std::uint32_t seed, const std::string& options = "")
        : engine(host, time, time, boxes, "g", seed, files) {
        if (!options.empty()) {
            files.write("g/options.dat", options);
            engine.reloadOptions();
        }
        host.engine = &engine;
        time.setEvents(&host);
        for (const char* name : {"cpu1", "cpu2", "cpu3", "cpu4"})
            engine.addPlayer(name, true);
        engine.setSettings(1, 2, 5);
    }
    std::vector<Asked> play() {
        const std::size_t from = host.asked.size();
        const int games = host.games;
        engine.startGame();
        for (int step = 0; step < 100000 && host.games == games; ++step) {
            if (!time.fireNext())
                break;
        }
        EXPECT_EQ(host.games, games + 1) << "the game did not end";
        return {host.asked.begin() + static_cast<std::ptrdiff_t>(from), host.asked.end()};
    }

    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    fakes::MemoryFiles files;
    RecordingHost host;
    GameEngine engine;
};

std::vector<Asked> played(std::uint32_t seed, const std::optional<std::vector<ReviewItem>>& items,
                          const std::string& options = "") {
    CpuGame game(seed, options);
    if (items)
        game.engine.setReviewItems(*items);
    return game.play();
}

TEST(ReviewEngine, ItemsAreAskedAtTheirLevelsInOrderAndTheRestIsDrawn) {
    // Two levels of five questions; the fifth and the tenth are roulette questions.
    const std::vector<ReviewItem> items = {
        {7, Divide, 0, 1},                      // never asked: a divisor of 0; passed over
        {3, Add, 4, 1},                         //
        {12, Multiply, 11, 2},                  //
        {9, Subtract, 5, 1},                    //
        {88, Add, 99, 5},                       // a level the game does not reach
        {21, Divide, 3, 2},                     //
        {40, Subtract, 41, 2},                  // a negative result is asked as the game asks it
        {2, Multiply, 2, 2},                    //
        {6, Add, 6, 2},        {1, Add, 1, 2},  // the roulette question of level 2 is one too
    };
    const std::vector<Asked> asked = played(11, items);
    ASSERT_EQ(asked.size(), 10u);
    struct Expect {
        int a, operation, b;
    };
    const std::vector<std::optional<Expect>> expected = {
        Expect{3, Add, 4},      Expect{9, Subtract, 5},
        std::nullopt,           std::nullopt,
        std::nullopt,           Expect{12, Multiply, 11},
        Expect{21, Divide, 3},  Expect{40, Subtract, 41},
        Expect{2, Multiply, 2}, Expect{6, Add, 6}};
    for (std::size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE("question " + std::to_string(i + 1));
        EXPECT_EQ(asked[i].level, i < 5 ? 1 : 2);
        EXPECT_EQ(asked[i].roulette, i == 4 || i == 9);
        EXPECT_EQ(asked[i].review, expected[i].has_value());
        if (expected[i]) {
            EXPECT_EQ(asked[i].a, expected[i]->a);
            EXPECT_EQ(asked[i].operation, expected[i]->operation);
            EXPECT_EQ(asked[i].b, expected[i]->b);
        }
    }
    // The choices are the generator's: four, one of them the result.
    EXPECT_NE(asked[0].texts.find("|7|"), std::string::npos) << asked[0].texts;
}

TEST(ReviewEngine, WithoutItemsOfTheGamesLevelsTheDrawsAreUnchanged) {
    const std::vector<Asked> plain = played(20261216, std::nullopt);
    ASSERT_EQ(plain.size(), 10u);
    for (const auto& items : {std::vector<ReviewItem>{}, std::vector<ReviewItem>{{5, Add, 5, 4}}})
        EXPECT_EQ(played(20261216, items), plain);
    // A switched-off operation is not asked again either.
    const std::string noAdd = "addition 1\n";
    EXPECT_EQ(played(5, std::vector<ReviewItem>{{3, Add, 4, 1}, {4, Add, 3, 2}}, noAdd),
              played(5, std::nullopt, noAdd));
}

TEST(ReviewEngine, TheSeedFixesAReviewRaceAndEachGameAsksTheItemsAgain) {
    const std::vector<ReviewItem> items = {{37, Multiply, 8, 1}, {15, Subtract, 9, 2}};
    const std::vector<Asked> once = played(99, items);
    EXPECT_EQ(played(99, items), once);
    // Another seed draws other choices for the same question.
    const std::vector<Asked> other = played(100, items);
    EXPECT_EQ(other[0].a, 37);
    EXPECT_NE(other[0].texts, once[0].texts);

    CpuGame game(99);
    game.engine.setReviewItems(items);
    const std::vector<Asked> first = game.play();
    const std::vector<Asked> second = game.play();
    for (const auto* asked : {&first, &second}) {
        EXPECT_TRUE((*asked)[0].review && (*asked)[0].a == 37);
        EXPECT_TRUE((*asked)[5].review && (*asked)[5].a == 15);
        EXPECT_EQ(
            std::count_if(asked->begin(), asked->end(), [](const Asked& q) { return q.review; }),
            2);
    }
}

// --- The pools read for a game ------------------------------------------------------

const std::string kHeader =
    "game,level,question,text,result,choice_1,choice_2,choice_3,choice_4,name,player,choice,"
    "outcome,time_ms,ranked_time_ms,points,score,roulette,roulette_stop,roulette_target,"
    "roulette_change,right_choice\r\n";

// A row of answers.csv for a player's answer to a question of level 1.
std::string row(const std::string& name, const std::string& text, const std::string& outcome,
                int timeMs, const std::string& player = "human") {
    return "2026-12-01T10:00:00+09:00,1,1," + text + ",1,1,2,3,4," + name + "," + player + ",1," +
           outcome + "," + (outcome == "time-out" ? "" : std::to_string(timeMs)) +
           ",,0,0,,,,,1\r\n";
}

TEST(ReviewReading, WhatTheFileGivesOrWhyNot) {
    testsupport::ScratchFolder dir("reviewread");
    const std::string good = kHeader + row("ken", "3　＋　4　＝ ？", "wrong", 900) +
                             row("ken", "5　＋　4　＝ ？", "right", 900) +
                             row("cpu1", "6　＋　4　＝ ？", "wrong", 900, "cpu");
    struct Case {
        std::string name;
        std::optional<std::string> contents;  // none: no file
        records::Limits limits;
        bool pools;
        std::string says;  // part of the reason, UTF-8
        int damaged = 0;
    };
    records::Limits small;
    small.maxAnswersBytes = 100;
    const std::vector<Case> cases = {
        {"good", good, {}, true, ""},
        {"missing", std::nullopt, {}, false, "がありません"},
        {"foreign",
         "name,score\r\nken,3\r\n",
         {},
         false,
         "見出しがこのサーバーのものではありません"},
        {"too large", good, small, false, "大きすぎます"},
        {"damaged", good + "2026-12-01,1,\"cut\r\n" + "x,y\r\n", {}, true, "", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path file = dir.path() / (c.name + ".csv");
        if (c.contents)
            std::ofstream(file, std::ios::binary) << *c.contents;
        std::uint32_t clock = 0;
        const reviewrace::Reading reading = reviewrace::readPools(
            file, {"ken"}, [&] { return clock; }, 3000, c.limits);
        EXPECT_EQ(reading.pools != nullptr, c.pools);
        EXPECT_NE(text::toUtf8(reading.problem).find(c.says), std::string::npos)
            << text::toUtf8(reading.problem);
        EXPECT_EQ(reading.problem.empty(), c.pools);
        if (c.pools) {
            EXPECT_GE(reading.damagedRows, c.damaged);
            EXPECT_EQ(reading.pools->of("ken").size(), 1u);
            EXPECT_TRUE(reading.pools->of("cpu1").empty());
        }
    }
}

TEST(ReviewReading, AReadingPastItsDeadlineGivesAnOrdinaryGame) {
    testsupport::ScratchFolder dir("reviewslow");
    std::string contents = kHeader;
    for (int i = 0; i < 20000; ++i)
        contents += row("ken", std::to_string(i + 1) + "　＋　4　＝ ？", "wrong", 900);
    std::ofstream(dir.path() / "answers.csv", std::ios::binary) << contents;
    // Every look at the clock finds a second gone.
    std::uint32_t clock = 0;
    const reviewrace::Reading reading = reviewrace::readPools(
        dir.path() / "answers.csv", {"ken"}, [&] { return clock += 1000; }, 3000);
    EXPECT_FALSE(reading.pools);
    EXPECT_NE(text::toUtf8(reading.problem).find("3秒のうちに読み終えられませんでした"),
              std::string::npos)
        << text::toUtf8(reading.problem);
    // With time enough, all of it.
    const reviewrace::Reading whole = reviewrace::readPools(
        dir.path() / "answers.csv", {"ken"}, [] { return 0u; }, 3000);
    ASSERT_TRUE(whole.pools);
    EXPECT_EQ(whole.pools->of("ken").size(), 20000u);
}

TEST(ReviewReading, EachLevelMixesThePlayersMissesAtThatLevel) {
    review::Pools pools;
    auto miss = [&](const std::string& name, int a, int operation, int level) {
        pools.add({name, "2026-12-01", {a, operation, 1, level}, review::Outcome::Wrong, 500});
    };
    for (int i = 0; i < 4; ++i) {
        miss("ken", 10 + i, Add, 1);
        miss("amy", 20 + i, Add, 1);
        miss("amy", 30 + i, Multiply, 1);
    }
    miss("ken", 50, Subtract, 2);
    miss("bob", 60, Subtract, 1);  // not at the table
    const std::vector<ReviewItem> items = reviewrace::itemsFor(pools, {"ken", "amy"}, 1, 3, 4);
    ASSERT_EQ(items.size(), 5u);  // four of level 1, the one of level 2
    int kens = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(items[i].level, 1);
        kens += items[i].operandA < 20;
        if (i > 0) {
            EXPECT_NE(items[i].operation, items[i - 1].operation) << i;
        }
    }
    EXPECT_EQ(kens, 2) << "each player's equal share";
    EXPECT_EQ(items[4], (ReviewItem{50, Subtract, 1, 2}));
}

// --- The server ---------------------------------------------------------------------

using numora::server::testing::ServerTest;

class ReviewServer : public ServerTest {
  protected:
    // ken and amy with two CPU players, one level of `questions`; ken answers
    // wrong every question, amy right.
    std::vector<std::string> playGame(int questions, bool review) {
        startServer("", {1, 1, questions, review});
        const int ken = player("ken");
        const int amy = player("amy");
        bot(ken, [](int, const Question& q) { return Reply{(q.correctIndex + 1) % 4, 900}; });
        bot(amy);
        asked.clear();
        addCpu("cpu1");
        addCpu("cpu2");
        core->startGame();
        EXPECT_TRUE(runUntil([&] {
            if (engine().gameRunning() && engine().questionPhase() == QuestionPhase::Answering &&
                (asked.empty() || asked.back().first != engine().questionCounter()))
                asked.emplace_back(engine().questionCounter(), questionText(engine().question()));
            return !engine().gameUnderWay() && engine().questionCounter() == questions;
        }));
        std::vector<std::string> texts;
        for (const auto& [number, text] : asked)
            texts.push_back(text);
        return texts;
    }
    static std::string questionText(const Question& q) {
        return text::toUtf8(formatQuestionTexts(q).question);
    }
    std::string answers() const { return dir.read("answers.csv"); }
    std::vector<std::string> reviewLines() const {
        std::vector<std::string> out;
        for (const std::string& line : core->log().lines()) {
            if (text::toUtf8(line).rfind("***復習", 0) == 0)
                out.push_back(text::toUtf8(line));
        }
        return out;
    }

    std::vector<std::pair<int, std::string>> asked;
};

TEST_F(ReviewServer, AReviewRaceAsksWhatThePlayersMissedAndMarksIt) {
    ASSERT_EQ(playGame(6, false).size(), 6u);
    EXPECT_TRUE(reviewLines().empty());
    // An ordinary game begins the file with the columns it always had.
    EXPECT_EQ(answers().substr(0, answers().find('\n') + 1), "\xEF\xBB\xBF" + kHeader);
    // Such a file cannot take the column later: start anew.
    std::filesystem::remove(dir.path() / "answers.csv");

    // With nothing to read, the first review race is an ordinary game, and
    // it begins the file with the review column.
    std::vector<std::string> missed = playGame(6, true);
    ASSERT_EQ(reviewLines().size(), 1u);
    EXPECT_NE(reviewLines()[0].find("がありません。ふつうのゲームにします。"), std::string::npos)
        << reviewLines()[0];
    EXPECT_NE(answers().find(",right_choice,table,review\r\n"), std::string::npos);

    // ken missed all six; the next review race asks them all again.
    std::vector<std::string> again = playGame(6, true);
    ASSERT_EQ(reviewLines().size(), 1u);
    EXPECT_NE(reviewLines()[0].find("前に間違えた問題を6問出します。"), std::string::npos)
        << reviewLines()[0];
    std::sort(missed.begin(), missed.end());
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, missed);
    // Every row of the second review race says it came back; none of the first does.
    std::istringstream in(answers());
    int marked = 0, unmarked = 0;
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line))
        (line.ends_with(",1\r") ? marked : unmarked) += 1;
    EXPECT_EQ(marked, 6 * 4);
    EXPECT_EQ(unmarked, 6 * 4);
}

TEST_F(ReviewServer, ADamagedFileGivesTheRestAndSaysHowManyRowsWereLeftOut) {
    dir.write("answers.csv", kHeader + row("ken", "3　＋　4　＝ ？", "wrong", 900) + "a,b\r\n" +
                                 "x,y,z\r\n" + row("ken", "8　－　5　＝ ？", "time-out", 0) +
                                 row("amy", "2　×　9　＝ ？", "wrong", 900));
    const std::vector<std::string> texts = playGame(5, true);
    ASSERT_EQ(reviewLines().size(), 1u);
    EXPECT_NE(reviewLines()[0].find("3問出します"), std::string::npos) << reviewLines()[0];
    EXPECT_NE(reviewLines()[0].find("(壊れた行2行は除きました)"), std::string::npos)
        << reviewLines()[0];
    std::vector<std::string> first(texts.begin(), texts.begin() + 3);
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first,
              (std::vector<std::string>{"2　×　9　＝ ？", "3　＋　4　＝ ？", "8　－　5　＝ ？"}));
    // The file begun before the column keeps its columns: the marks are lost,
    // and the log says so once.
    EXPECT_EQ(answers().find(",review"), std::string::npos);
}

TEST_F(ReviewServer, TheSettingIsTakenWithTheOthersAndOffMeansNoReview) {
    startServer("", {1, 2, 5, true});
    EXPECT_TRUE(core->review());
    EXPECT_TRUE(core->settingsPreset().review);
    ASSERT_TRUE(core->applySettings({1, 2, 5, false}));
    EXPECT_FALSE(core->review());
    EXPECT_FALSE(core->settingsPreset().review);
    // Settings that are not taken leave it as it was.
    EXPECT_FALSE(core->applySettings({3, 2, 5, true}));
    EXPECT_FALSE(core->review());
}

}  // namespace
