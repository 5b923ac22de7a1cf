/*
 * Checks what follows an answered question: players are ranked by time, earn or lose points, and
 * carry rests, point steps and time corrections into later questions. The Judging fixture holds
 * one question and four players and runs rankPlayers before scoreQuestion, because scoring reads
 * the ranking. Results come out both in the players and in one text line per slot. The remaining
 * tests call the correction, pending-effect and message functions directly, without the fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numora/text.h"
#include "scoring.h"
#include "scriptedrandom.h"

namespace numora::server {
namespace {

using testing::ScriptedRandom;

class RecordingOutbox : public Outbox {
  public:
    void sendToGames(const std::string& message) override { messages.push_back(message); }
    std::vector<std::string> messages;
};

// Four answering players "A".."D" on a question whose choice 0 is correct and
// choice 3 the farthest; each test sets the answers.
class Judging : public ::testing::Test {
  protected:
    Judging() {
        const char* names[] = {"A", "B", "C", "D"};
        for (int s = 0; s < kSlotCount; ++s) {
            m_players[s].occupied = true;
            m_players[s].name = names[s];
            m_players[s].answering = true;
        }
        m_question.correctIndex = 0;
        m_question.farthestIndex = 3;
    }

    // totalTime takes in the correction held at this moment, in units of 10 ms: raw 1000 with a
    // correction of 10 gives 1100. Set timeCorrection before calling this, or the ranking uses the
    // old one.
    void answer(int slot, int choice, int rawTime) {
        PlayerSlot& p = m_players[slot];
        p.choice = choice;
        p.rawTime = rawTime;
        p.totalTime = rawTime + p.timeCorrection * 10;
    }
    void rest(int slot) {
        m_players[slot].answering = false;
        m_players[slot].choice = kChoiceNone;
        m_players[slot].rawTime = kRestRawTime;
    }
    // Ranking has to come first: it fills m_ranking and also replaces the choice and raw time of
    // resting players.
    ScoreOutcome judge(int level, int spreadIndex, bool special = false) {
        rankPlayers(m_players, m_question, m_random, m_ranking);
        return scoreQuestion(m_players, m_ranking, level, spreadIndex, special);
    }
    std::vector<int> order() const { return {m_ranking.order.begin(), m_ranking.order.end()}; }

    Players m_players;
    Question m_question;
    ScriptedRandom m_random;  // no draws unless a test lines them up
    Ranking m_ranking;
};

// The question is worth 200. Slot 1 is fastest and takes it all, slot 0 comes 150 ms later and
// gets half, the farthest choice costs half, and the plain wrong answer after the winner costs
// only time.
TEST_F(Judging, TwoCorrectPlayers150MsApartShareThePoints) {
    answer(0, 0, 1150);
    answer(1, 0, 1000);
    answer(2, 1, 2000);  // wrong, after the correct ones
    answer(3, 3, 3000);  // the farthest choice
    ScoreOutcome out = judge(2, 0);
    EXPECT_EQ(order(), (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(m_ranking.winnerSlot, 1);
    EXPECT_EQ(m_ranking.winnerPosition, 0);
    EXPECT_EQ(out.lines[1], SJ("得点 +200 /タイム修正 -0.05"));
    EXPECT_EQ(out.lines[0], SJ("得点 +100 /タイム修正 -0.05"));
    EXPECT_EQ(out.lines[2], SJ("タイム修正 +0.05"));
    EXPECT_EQ(out.lines[3], SJ("得点 -100 /タイム修正 +0.1"));
    EXPECT_EQ(out.scoringResult, 1);
    const int scores[] = {100, 200, 0, -100};
    const int corrections[] = {-5, -5, 5, 10};
    for (int s = 0; s < kSlotCount; ++s) {
        EXPECT_EQ(m_players[s].score, scores[s]) << s;
        EXPECT_EQ(m_players[s].timeCorrection, corrections[s]) << s;
    }
    EXPECT_EQ(m_players[1].correctCount, 1);
    EXPECT_EQ(m_players[1].correctTimeSum, 1000);
    EXPECT_EQ(m_players[2].correctCount, 0);
}

// The share falls in steps of 200 ms, upper bounds included: 50 % up to 200 ms, 40 % up to 400 ms,
// down to 10 % at 1000 ms, then nothing. The correction of -0.05 s is given even without points.
TEST_F(Judging, LaterCorrectAnswersEarnLessTheLongerTheGap) {
    struct Case {
        int gap;
        int points;
    };
    const Case cases[] = {{0, 50},   {200, 50},  {201, 40}, {400, 40}, {600, 30},
                          {800, 20}, {1000, 10}, {1001, 0}, {5000, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gap);
        // The fixture lives through all cases: leftover corrections would shift the total times,
        // and leftover scores would add to the points checked below.
        for (PlayerSlot& p : m_players)
            p.score = p.timeCorrection = 0;
        answer(0, 0, 1000);
        answer(1, 0, 1000 + c.gap);
        answer(2, 1, 9000);
        answer(3, 1, 9100);
        if (c.gap == 0)
            m_random.plus().plus();  // all tied but the draw: b = a keeps the order
        ScoreOutcome out = judge(1, 0);
        EXPECT_EQ(m_players[1].score, c.points);
        EXPECT_EQ(m_players[1].timeCorrection, -5);
        EXPECT_EQ(out.lines[1],
                  c.points > 0 ? text::format(SJ("得点 +%d /タイム修正 -0.05").c_str(), c.points)
                               : SJ("タイム修正 -0.05"));
        // In these cases 1 means that a second correct player earned points too, and -1 that the
        // winner alone did.
        EXPECT_EQ(out.scoringResult, c.points > 0 ? 1 : -1);
    }
}

// The question is worth 380, which is 300 for level 3 and 80 for spread 8, so a quarter is 95 and
// a half 190. The winner's pointCorrection of -5 counts as five steps of 10 %, leaving 380 x 0.5 =
// 190.
TEST_F(Judging, WrongAnswersCostByWhenTheyCame) {
    m_players[2].pointCorrection = -5;
    answer(0, 1, 500);  // wrong before any correct one: a quarter, +0.1 s
    answer(1, 3, 600);  // farthest: half, +0.1 s
    answer(2, 0, 700);  // winner with -50 %: half of 380
    answer(3, 2, 800);  // wrong after the winner: nothing, +0.05 s
    ScoreOutcome out = judge(3, 8);
    EXPECT_EQ(m_ranking.winnerSlot, 2);
    // This is the place in the ranking, third behind two quicker wrong answers, and equals the
    // slot only by coincidence.
    EXPECT_EQ(m_ranking.winnerPosition, 2);
    EXPECT_EQ(out.lines[0], SJ("得点 -95 /タイム修正 +0.1"));
    EXPECT_EQ(out.lines[1], SJ("得点 -190 /タイム修正 +0.1"));
    EXPECT_EQ(out.lines[2], SJ("得点 +190 /タイム修正 -0.05"));
    EXPECT_EQ(out.lines[3], SJ("タイム修正 +0.05"));
    EXPECT_EQ(m_players[0].timeCorrection, 10);
    EXPECT_EQ(m_players[3].timeCorrection, 5);
}

// With no winner to come after, a wrong answer is not let off: a quarter of 100 is 25, and the
// farthest choice costs half, 50. Running out of time counts as a plain wrong answer.
TEST_F(Judging, NobodyCorrectMeansNoWinnerAndEveryWrongAnswerPays) {
    answer(0, 1, 500);
    answer(1, 2, 600);
    answer(2, 3, 700);
    answer(3, kChoiceNone, kTimeOverRawTime);
    ScoreOutcome out = judge(1, 0);
    EXPECT_EQ(m_ranking.winnerSlot, kNoWinner);
    EXPECT_EQ(m_ranking.winnerPosition, kNoWinner);
    EXPECT_EQ(out.lines[0], SJ("得点 -25 /タイム修正 +0.1"));
    EXPECT_EQ(out.lines[2], SJ("得点 -50 /タイム修正 +0.1"));
    EXPECT_EQ(out.lines[3], SJ("得点 -25 /タイム修正 +0.1"));
}

// The special flag multiplies the base by 1.5, 380 to 570, and the shares are taken from that: 285
// is half. The roulette label replaces the time correction and stands alone when no points move.
TEST_F(Judging, RouletteQuestionPaysHalfAgainAndLeavesTimeCorrectionsAlone) {
    answer(0, 0, 500);
    answer(1, 0, 650);
    answer(2, 3, 700);
    answer(3, 1, 800);
    ScoreOutcome out = judge(3, 8, true);
    EXPECT_EQ(basePoints(3, 8, true), 570);
    EXPECT_EQ(out.lines[0], SJ("得点 +570 /プラスルーレット"));
    EXPECT_EQ(out.lines[1], SJ("得点 +285 /プラスルーレット"));
    EXPECT_EQ(out.lines[2], SJ("得点 -285 /マイナスルーレット"));
    EXPECT_EQ(out.lines[3], SJ("マイナスルーレット"));
    for (const PlayerSlot& p : m_players)
        EXPECT_EQ(p.timeCorrection, 0);

    for (PlayerSlot& p : m_players)
        p.score = 0;
    answer(1, 0, 2000);
    out = judge(1, 0, true);
    EXPECT_EQ(out.lines[1], SJ("プラスルーレット"));
}

// Time alone decides the order, so the quick wrong answer of slot 3 comes first. Resting players
// get a rank time that puts them behind even those who ran out of time.
TEST_F(Judging, RestingPlayersRankLastWithTheRestLine) {
    rest(0);
    answer(1, 0, 9000);
    answer(2, kChoiceNone, kTimeOverRawTime);
    answer(3, 1, 2000);
    ScoreOutcome out = judge(1, 0);
    EXPECT_EQ(order(), (std::vector<int>{3, 1, 2, 0}));
    EXPECT_EQ(m_players[0].choice, kChoiceNotAnswering);
    EXPECT_EQ(m_players[0].rawTime, kNotAnsweringRankTime);
    EXPECT_EQ(out.lines[0], SJ("＊ 休み ＊"));
    EXPECT_EQ(m_players[0].score, 0);
    // judgeLine takes the place in the ranking, not the slot: place 3 holds slot 0, player A.
    EXPECT_EQ(judgeLine(m_players, m_ranking, 3), SJ("*位：[      A ]　＊＊＊　 休み    ＊＊＊"));
    EXPECT_EQ(judgeLine(m_players, m_ranking, 2), SJ("*位：[      C ]　＊＊＊ Time Over ＊＊＊"));
}

// Draws are the last resort: this first half lines up no outputs, so a draw would throw. Slot 1
// reaches 1000 + 10 x 10 = 1100, the same total as slot 0.
TEST_F(Judging, TiesGoByRawTimeThenTheLowerScoreThenTwoDraws) {
    // Equal totals: the smaller raw time first (slot 1 has a correction).
    m_players[1].timeCorrection = 10;
    answer(0, 1, 1100);
    answer(1, 1, 1000);
    // Equal times: the player behind in points first.
    m_players[2].score = 50;
    m_players[3].score = 40;
    answer(2, 1, 3000);
    answer(3, 1, 3000);
    judge(1, 0);
    EXPECT_EQ(order(), (std::vector<int>{1, 0, 3, 2}));

    // Everything equal: two fresh draws a, b; the later entry goes first when b < a.
    for (PlayerSlot& p : m_players)
        p.score = p.timeCorrection = 0;
    // s / 2 makes two separate pairs, at 1000 and at 2000, and each pair uses two draws of its
    // own.
    for (int s = 0; s < kSlotCount; ++s)
        answer(s, 1, 1000 + 1000 * (s / 2));
    m_random.pick(1, 2).pick(0, 2);  // slots 0, 1: b < a, swap
    m_random.pick(0, 2).pick(1, 2);  // slots 2, 3: b > a, keep
    judge(1, 0);
    EXPECT_EQ(order(), (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(m_random.left(), 0u);
}

// Names are padded on the left to seven columns, of which each kanji takes two, so 太郎 gets three
// spaces. The choice prints from 1, and the mark tells the correct, the farthest and the other
// wrong choices apart.
TEST_F(Judging, JudgeLinesShowTheCorrectionThatAppliedToTheQuestion) {
    m_players[0].name = SJ("太郎");
    m_players[0].timeCorrection = 15;
    m_players[1].timeCorrection = -5;
    answer(0, 0, 1234);
    answer(1, 3, 1500);
    answer(2, 1, 2000);
    answer(3, 2, 4567);
    // Ranking runs without scoring here, since scoring would change timeCorrection before the
    // lines are built.
    rankPlayers(m_players, m_question, m_random, m_ranking);
    EXPECT_EQ(judgeLine(m_players, m_ranking, 0),
              SJ("1位：[   太郎 ] 1.234 + 0.15 = 1.384(秒) 選択:1 判定:○"));
    EXPECT_EQ(judgeLine(m_players, m_ranking, 1),
              SJ("2位：[      B ] 1.500 - 0.05 = 1.450(秒) 選択:4 判定:！"));
    EXPECT_EQ(judgeLine(m_players, m_ranking, 2),
              SJ("3位：[      C ] 2.000        = 2.000(秒) 選択:2 判定:×"));
}

// The correction stays within -50 to 50. Each full 5 beyond becomes one pending step and a smaller
// excess is dropped: 48 + 10 = 58 is 8 over and gives one rest, 47 + 5 = 52 gives none. Steps
// above 50 are rests, those below -50 point steps.
TEST(TimeCorrection, OverflowBeyondHalfASecondTurnsIntoRestsOrPointSteps) {
    struct Case {
        const char* name;
        int start;
        int delta;
        int expected;
        int pendingRest;
        int pendingPoints;
    };
    const Case cases[] = {
        {"+0.48 s and the farthest choice", 48, 10, 50, 1, 0},
        {"+0.45 s and +0.1 s", 45, 10, 50, 1, 0},
        {"less than a step beyond", 47, 5, 50, 0, 0},
        {"three steps beyond", 50, 15, 50, 3, 0},
        {"-0.48 s and a win", -48, -5, -50, 0, 0},
        {"-0.45 s and -0.1 s", -45, -10, -50, 0, 1},
        {"inside the range", 10, -15, -5, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlayerSlot p;
        p.timeCorrection = c.start;
        addTimeCorrection(p, c.delta);
        EXPECT_EQ(p.timeCorrection, c.expected);
        EXPECT_EQ(p.pendingRest, c.pendingRest);
        EXPECT_EQ(p.pendingPointCorrection, c.pendingPoints);
    }
}

// Pending values take effect on one call and are cleared; wearing off starts with the next, so a
// bonus of 3 goes 3, 2, 1, 0. Point corrections stay within -5 to 5: 4 with 5 pending gives 5.
TEST(PendingEffects, RestsAndBonusesTakeEffectThenWearOff) {
    Players players;
    players[0].pendingRest = 1;             // from the +0.50 s overflow
    players[1].pendingPointCorrection = 3;  // a +30 % roulette bonus
    players[2].pointCorrection = -5;
    players[2].pendingPointCorrection = -4;
    players[3].pointCorrection = 4;
    players[3].pendingPointCorrection = 5;
    int level = 1;
    EXPECT_FALSE(applyPendingEffects(players, 1, 10, level, 3));
    EXPECT_EQ(players[0].restCount, 1);
    EXPECT_EQ(players[1].pointCorrection, 3);
    EXPECT_EQ(players[2].pointCorrection, -5);
    EXPECT_EQ(players[3].pointCorrection, 5);
    for (const PlayerSlot& p : players) {
        EXPECT_EQ(p.pendingRest, 0);
        EXPECT_EQ(p.pendingPointCorrection, 0);
    }
    applyPendingEffects(players, 2, 10, level, 3);
    EXPECT_EQ(players[0].restCount, 0);  // sat out one question, answers again
    EXPECT_EQ(players[1].pointCorrection, 2);
    applyPendingEffects(players, 3, 10, level, 3);
    applyPendingEffects(players, 4, 10, level, 3);
    EXPECT_EQ(players[1].pointCorrection, 0);
    EXPECT_EQ(level, 1);
}

// A level ends when the question number is a multiple of the count per level: 15 with 5 raises 2
// to 3, 16 changes nothing. At 20 the level is already the last, so the call returns true and
// leaves it.
TEST(PendingEffects, TheLastQuestionOfALevelRaisesItOrEndsTheGame) {
    Players players;
    int level = 2;
    EXPECT_FALSE(applyPendingEffects(players, 15, 5, level, 3));
    EXPECT_EQ(level, 3);
    EXPECT_FALSE(applyPendingEffects(players, 16, 5, level, 3));
    EXPECT_TRUE(applyPendingEffects(players, 20, 5, level, 3));
    EXPECT_EQ(level, 3);
    // A count of 0 from the settings is never divided by: it counts as 10.
    level = 1;
    EXPECT_FALSE(applyPendingEffects(players, 5, 0, level, 2));
    EXPECT_FALSE(applyPendingEffects(players, 10, 0, level, 2));
    EXPECT_EQ(level, 2);
}

// The value follows the one-digit player number directly, so "G30 pts." is player 3 with 0 points.
// Y and B are also sent for players without a rest or bonus, with nothing after the number.
TEST(ScoreMessages, ScoresCorrectionsRestsAndBonusesInPlayerOrder) {
    Players players;
    players[0].score = 350;
    players[0].timeCorrection = 5;
    players[1].score = -40;
    players[1].timeCorrection = -10;
    players[1].restCount = 2;
    players[1].pointCorrection = 3;
    players[2].timeCorrection = 50;
    players[2].pointCorrection = -2;
    players[3].timeCorrection = -45;
    RecordingOutbox outbox;
    sendScoreMessages(players, outbox);
    sendRestBonusMessages(players, outbox);
    const std::vector<std::string> expected = {
        "G1350 pts.",
        SJ("S1+0.05秒"),
        "G2-40 pts.",
        SJ("S2-0.1秒"),
        "G30 pts.",
        SJ("S3+0.5秒"),
        "G40 pts.",
        SJ("S4-0.45秒"),
        "Y1",
        "B1",
        SJ("Y22回休み"),
        SJ("B2得点ボーナス：+30％"),
        "Y3",
        SJ("B3得点ペナルティ：-20％"),
        "Y4",
        "B4",
    };
    EXPECT_EQ(outbox.messages, expected);
    EXPECT_EQ(timeCorrectionText(0), SJ("±0.00秒"));

    outbox.messages.clear();
    // The last argument limits the players: two of them with a G and an S message each make four.
    sendScoreMessages(players, outbox, 2);
    EXPECT_EQ(outbox.messages.size(), 4u);
}

}  // namespace
}  // namespace numora::server
