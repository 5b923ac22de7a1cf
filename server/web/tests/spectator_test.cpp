/*
 * Plays lists of server lines into a SpectatorState and checks the JSON snapshot it gives back,
 * along with a few of its getters. The lists are pieces of a game (joining, start, a question, its
 * judging) that concat puts together in the order a game has, and feed hands them over line by
 * line. The state remembers what earlier lines said, so the order matters, and each case of a
 * table starts with a fresh state. Time is a virtual clock that the tests move by hand, so
 * countdowns and the fanfare are checked to the millisecond without waiting.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <array>
#include <string>
#include <vector>

#include "numora/fakes.h"
#include "numora/text.h"
#include "spectator.h"

using namespace numora;
using namespace numora::spectator;
using numora::fakes::VirtualTime;

namespace {

// A transcript line: "CODEpayload" as UTF-8, to the game windows unless it
// starts with "chat:", then to the chat windows.
void feed(SpectatorState& state, const std::vector<std::string>& transcript) {
    // "PI0 ken" becomes code "PI" and payload "0 ken" for the game windows; "chat:DCbob" loses its
    // first five characters and becomes "DC" and "bob" for the chat windows.
    for (const std::string& line : transcript) {
        const bool chat = line.rfind("chat:", 0) == 0;
        // Converted before it is cut. The codes are plain ASCII, so the first two bytes are the
        // code whatever follows them.
        const std::string message = text::literal(chat ? line.substr(5) : line);
        state.onMessage(message.substr(0, 2), message.substr(2), !chat, chat);
    }
}

// Checks on every call that the snapshot is valid JSON; otherwise broken output would read as an
// empty object, and a test that a key is missing would pass.
QJsonObject snapshot(const SpectatorState& state) {
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(state.snapshot()), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    return doc.object();
}

QString u(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Four players, two of them CPU players, registered as the server announces them.
const std::vector<std::string> kJoined = {
    "PI0 ken",
    "chat:M:ken が接続しました。",
    "PI1 達人",
    "chat:M:CPU[達人]が追加されました。",
    "PI2 bob",
    "PI3 つよい",
    "chat:M:CPU[つよい]が追加されました。",
};

// Sets each place to 0 points and no correction. Played whole after kJoined it leaves the screen
// at Ready, and after a finished game it starts the next one.
const std::vector<std::string> kStart = {
    "PN4",       "G10 pts.", "S1±0.00秒", "G20 pts.", "S2±0.00秒", "G30 pts.",
    "S3±0.00秒", "G40 pts.", "S4±0.00秒", "Y1",       "B1",        "WS",
};

// QT carries the roulette flag, the number and the total, so question(5, true) sends "QT1,5,30".
// Level, sum and choices are the same whatever the number, which lets kJudging follow any of these
// questions.
std::vector<std::string> question(int number, bool roulette = false) {
    return {"GS",
            "QT" + std::string(roulette ? "1" : "0") + "," + std::to_string(number) + ",30",
            "L:2",
            "N:3",
            "Q:48　×　7　＝ ？",
            "1A336",
            "2A340",
            "3A330",
            "4A400"};
}

// The numbers belong together: 336 is correct and 400 is off by 64, the farthest, so AW names
// choices 0 and 3, counted from 0. The R lines give rank and choice counted from 1. The G and S
// lines at the end carry each place's new totals: 260, 130, -150 and 0 points.
const std::vector<std::string> kJudging = {
    "QD48　×　7　＝ 336",
    "1D336 (差：0)",
    "2D340 (差：4)",
    "3D330 (差：6)",
    "4D400 (差：64)",
    "AW0,3",
    "R11位：[    ken ] 1.234 + 0.10 = 1.334(秒) 選択:1 判定:○",
    "R22位：[   達人 ] 1.502        = 1.502(秒) 選択:1 判定:○",
    "R33位：[    bob ] 2.011 - 0.05 = 1.961(秒) 選択:4 判定:！",
    "R4*位：[ つよい ]　＊＊＊ Time Over ＊＊＊",
    "PP0,0,1",
    "P1得点 +260 /タイム修正 -0.05",
    "P2得点 +130",
    "P3得点 -150 /タイム修正 +0.1",
    "P4タイム修正 +0.05",
    "G1260 pts.",
    "S1+0.05秒",
    "G2130 pts.",
    "S2±0.00秒",
    "G3-150 pts.",
    "S3-0.05秒",
    "G40 pts.",
    "S4+0.05秒",
};

std::vector<std::string> concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

TEST(Spectator, FollowsTheGameFromPhaseToPhase) {
    // laterMs is how far the clock moves after the last line; 0 looks at the screen right away.
    struct Case {
        const char* name;
        std::vector<std::string> transcript;
        Phase phase;
        std::uint32_t laterMs = 0;
    };
    // The results need the clock moved past the fanfare. The new game after them is fed without
    // moving it, so a start must also win over results that are still being held back.
    const std::vector<Case> cases = {
        {"nobody yet", {}, Phase::Waiting},
        {"places taken", kJoined, Phase::Waiting},
        {"the start waits for every player", concat({kJoined, kStart}), Phase::Ready},
        {"the wait cancelled", concat({kJoined, kStart, {"WC"}}), Phase::Waiting},
        {"a question", concat({kJoined, kStart, question(1), {"RG", "PA0"}}), Phase::Question},
        {"judged", concat({kJoined, kStart, question(1), kJudging}), Phase::Judged},
        {"roulette", concat({kJoined, kStart, question(5, true), kJudging, {"GR0", "BR1"}}),
         Phase::Roulette},
        {"the break between levels", concat({kJoined, kStart, question(10), kJudging, {"WG"}}),
         Phase::Break},
        {"the next question after a roulette",
         concat({kJoined, kStart, question(5, true), kJudging, {"GR0", "RF"}, question(6)}),
         Phase::Question},
        {"results, once the players' fanfare is over",
         concat({kJoined,
                 kStart,
                 question(30),
                 kJudging,
                 {"GF", "1D[ ken ](正解: 20 問 /平均: 1.23 秒)"}}),
         Phase::Results, SpectatorState::kFanfareMs},
        {"a new game after the results",
         concat({kJoined, kStart, question(30), kJudging, {"GF"}, kStart}), Phase::Ready},
    };
    for (const Case& c : cases) {
        VirtualTime time;
        SpectatorState state(time);
        feed(state, c.transcript);
        time.advance(c.laterMs);
        // Compared by name, so a failure prints words and not numbers. The snapshot must agree
        // with the getter.
        EXPECT_EQ(phaseName(state.phase()), std::string(phaseName(c.phase))) << c.name;
        EXPECT_EQ(snapshot(state)["phase"].toString().toStdString(), phaseName(c.phase)) << c.name;
    }
}

TEST(Spectator, WaitingShowsTheAddressThePlacesAndWhichAreCpuPlayers) {
    VirtualTime time;
    SpectatorState state(time);
    state.setAddress("192.168.1.20", 12020);
    // "a b" has a space in it: just the first space of the payload parts the place from the name.
    feed(state, {"PI0 ken", "chat:M:ken が接続しました。", "PI1 達人",
                 "chat:M:CPU[達人]が追加されました。", "PI2 a b"});
    const QJsonObject s = snapshot(state);
    EXPECT_EQ(s["address"].toString(), "192.168.1.20");
    EXPECT_EQ(s["port"].toInt(), 12020);
    const QJsonArray players = s["players"].toArray();
    ASSERT_EQ(players.size(), 4);
    struct Expected {
        const char* name;
        bool cpu;
        const char* colour;
    };
    const Expected expected[] = {{"ken", false, "#0000ff"},
                                 {"達人", true, "#ff0000"},
                                 {"a b", false, "#993399"},
                                 {"", false, "#ff33ff"}};
    // Nobody has taken place 3. It is listed all the same, with its own colour and an empty name.
    for (int slot = 0; slot < 4; ++slot) {
        const QJsonObject p = players[slot].toObject();
        EXPECT_EQ(p["name"].toString(), u(expected[slot].name)) << slot;
        EXPECT_EQ(p["cpu"].toBool(), expected[slot].cpu) << slot;
        EXPECT_EQ(p["colour"].toString(), expected[slot].colour) << slot;
    }
    // A released place is free again, and whoever takes it next is not a CPU player.
    feed(state, {"PI1 *none*", "PI1 taro"});
    // Place 1 was a CPU player's. Neither the release nor the new name may leave that mark behind.
    EXPECT_EQ(snapshot(state)["players"].toArray()[1].toObject()["cpu"].toBool(), false);
    EXPECT_EQ(state.players()[1].name, "taro");
}

// The mark needs three things together: the announcement comes directly after the place was taken,
// it is for exactly that name, and it goes to the chat windows.
TEST(Spectator, OnlyTheServersOwnAnnouncementRightAfterThePlaceMarksACpuPlayer) {
    struct Case {
        const char* name;
        std::vector<std::string> transcript;
        bool cpu;
    };
    // The first case is the one that counts, and the others each change one thing about it. In a
    // player's own chat line the speaker's name stands before CPU[, so the text does not begin as
    // the announcement does.
    const std::vector<Case> cases = {
        {"announced after the place", {"PI2 bob", "chat:M:CPU[bob]が追加されました。"}, true},
        {"a message in between",
         {"PI2 bob", "PI3 ann", "chat:M:CPU[bob]が追加されました。"},
         false},
        {"announced for another name", {"PI2 bob", "chat:M:CPU[bo]が追加されました。"}, false},
        {"a chat line that looks like it",
         {"PI2 bob", "chat:M:ann ： CPU[bob]が追加されました。"},
         false},
        {"said to the game windows", {"PI2 bob", "M:CPU[bob]が追加されました。"}, false},
    };
    for (const Case& c : cases) {
        VirtualTime time;
        SpectatorState state(time);
        feed(state, c.transcript);
        // bob takes place 2 in all cases, so that is the place to look at.
        EXPECT_EQ(state.players()[2].cpu, c.cpu) << c.name;
    }
}

TEST(Spectator, BeforeTheJudgingOnlyWhoHasAnsweredShows) {
    VirtualTime time;
    SpectatorState state(time);
    feed(state, concat({kJoined, kStart, question(7), {"RG"}}));
    // Lets the countdown of 3000 ms run out, since the question's text and choices are blank
    // before that.
    time.advance(3000);
    // Place 2 answers before place 0; what shows is who has answered, by place, whatever the
    // order.
    feed(state, {"PA2", "PA0"});
    const QJsonObject s = snapshot(state);
    const QJsonArray players = s["players"].toArray();
    const bool answered[] = {true, false, true, false};
    for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(players[slot].toObject()["answered"].toBool(), answered[slot]) << slot;
    // The key is missing altogether before the judging, not present and empty.
    EXPECT_FALSE(s.contains("judged"));
    const QJsonObject shown = s["question"].toObject();
    EXPECT_EQ(shown["number"].toInt(), 7);
    EXPECT_EQ(shown["total"].toInt(), 30);
    EXPECT_EQ(shown["level"].toInt(), 2);
    EXPECT_EQ(shown["text"].toString(), u("48　×　7　＝ ？"));
    EXPECT_EQ(shown["choices"].toArray()[3].toString(), "400");
    // Nothing of the exact result or of anybody's choice anywhere on the screen.
    const QString all = QString::fromStdString(state.snapshot());
    // These words come with the R, QD and D lines. 336 by itself is one of the choices and may
    // show, so it is looked for together with the equals sign that makes it the result.
    EXPECT_FALSE(all.contains(u("選択"))) << all.toStdString();
    EXPECT_FALSE(all.contains(u("＝ 336"))) << all.toStdString();
    EXPECT_FALSE(all.contains(u("差"))) << all.toStdString();

    // The next question forgets who answered the last one.
    feed(state, kJudging);
    feed(state, question(8));
    for (const QJsonValue p : snapshot(state)["players"].toArray())
        EXPECT_FALSE(p.toObject()["answered"].toBool());
}

// The countdown starts with "RG" and not with the question, and until it is over the snapshot
// itself holds back the text and the choices instead of leaving that to the page.
TEST(Spectator, TheQuestionShowsWhenThePlayersCountdownIsOver) {
    struct Case {
        const char* name;
        bool started;
        std::uint32_t after;
        bool shown;
        std::optional<std::uint32_t> revealIn;
    };
    // Without "RG" no time is used up, so 5000 ms later the whole 3000 still remain. Once started,
    // 2999 ms leave 1, and at exactly 3000 the question shows and there is nothing left to wait
    // for.
    const std::vector<Case> cases = {
        {"sent but not started", false, 5000, false, 3000},
        {"at the start of the 3, 2, 1", true, 0, false, 3000},
        {"at 1", true, 2999, false, 1},
        {"over", true, 3000, true, std::nullopt},
    };
    for (const Case& c : cases) {
        VirtualTime time;
        SpectatorState state(time);
        feed(state, concat({kJoined, kStart, question(4)}));
        if (c.started)
            feed(state, {"RG"});
        time.advance(c.after);
        const QJsonObject q = snapshot(state)["question"].toObject();
        EXPECT_EQ(q["text"].toString().isEmpty(), !c.shown) << c.name;
        EXPECT_EQ(q["choices"].toArray()[0].toString().isEmpty(), !c.shown) << c.name;
        EXPECT_EQ(state.revealIn(), c.revealIn) << c.name;
        // The blank fields are not enough: neither the result nor the sign of the sum may stand
        // anywhere else in the snapshot.
        if (!c.shown) {
            const QString all = QString::fromStdString(state.snapshot());
            EXPECT_FALSE(all.contains("336")) << c.name;
            EXPECT_FALSE(all.contains(u("×"))) << c.name;
        }
    }
}

TEST(Spectator, TheCountdownRunsInTheServersTime) {
    struct Case {
        const char* name;
        bool roulette;
        std::uint32_t after;
        int limit;
    };
    // The time since the start includes the 3000 ms countdown, so 7400 is 4400 into the answering.
    // A roulette question has a limit of 5000 ms, half that of an ordinary one.
    const std::vector<Case> cases = {
        {"during the 3, 2, 1", false, 1200, 10000},
        {"while answering", false, 7400, 10000},
        {"a roulette question", true, 4000, 5000},
    };
    for (const Case& c : cases) {
        VirtualTime time;
        SpectatorState state(time);
        feed(state, concat({kJoined, kStart, question(5, c.roulette)}));
        // Null before "RG" and not 0, which would mean that the countdown has just begun.
        EXPECT_TRUE(snapshot(state)["question"].toObject()["sinceStartMs"].isNull()) << c.name;
        feed(state, {"RG"});
        time.advance(c.after);
        const QJsonObject q = snapshot(state)["question"].toObject();
        EXPECT_EQ(q["sinceStartMs"].toInt(), static_cast<int>(c.after)) << c.name;
        EXPECT_EQ(q["limitMs"].toInt(), c.limit) << c.name;
        EXPECT_EQ(q["countdownMs"].toInt(), 3000) << c.name;
    }
}

TEST(Spectator, JudgedShowsTheResultEveryChoiceTimeAndPoints) {
    VirtualTime time;
    SpectatorState state(time);
    feed(state, concat({kJoined, kStart, question(7), kJudging}));
    const QJsonObject s = snapshot(state);
    const QJsonObject judged = s["judged"].toObject();
    EXPECT_EQ(judged["answer"].toString(), u("48　×　7　＝ 336"));
    // "AW0,3" counts the choices from 0 and is passed on as it is, while the choices in the judge
    // lines below are counted from 1: bob's 4 is the same choice as farthest 3.
    EXPECT_EQ(judged["correct"].toInt(), 0);
    EXPECT_EQ(judged["farthest"].toInt(), 3);
    EXPECT_EQ(judged["winnerSlot"].toInt(), 0);
    EXPECT_EQ(judged["differences"].toArray()[1].toString(), u("340 (差：4)"));
    const QJsonArray lines = judged["lines"].toArray();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0].toObject()["name"].toString(), "ken");
    EXPECT_EQ(lines[0].toObject()["choice"].toInt(), 1);
    EXPECT_EQ(lines[2].toObject()["choice"].toInt(), 4);
    EXPECT_EQ(lines[2].toObject()["mark"].toString(), u("！"));
    // A line with "*" for its rank and the words Time Over has no time or choice, and its kind
    // says so.
    EXPECT_EQ(lines[3].toObject()["kind"].toString(), "timeOver");
    const QJsonArray players = s["players"].toArray();
    // The P line is kept as text, word for word. The score comes from the G line instead: "G1260
    // pts." is place 1 with 260 points, and the minus of "G3-150 pts." stays.
    EXPECT_EQ(players[0].toObject()["change"].toString(), u("得点 +260 /タイム修正 -0.05"));
    EXPECT_EQ(players[0].toObject()["score"].toInt(), 260);
    EXPECT_EQ(players[2].toObject()["score"].toInt(), -150);
    EXPECT_EQ(players[2].toObject()["correction"].toString(), u("-0.05秒"));
}

TEST(Spectator, RouletteShowsEachOutcomeAsItStops) {
    VirtualTime time;
    SpectatorState state(time);
    // GR, BR and RY name the place right after the code, counted from 0. Place 1 is not named and
    // so has no spin.
    feed(state, concat({kJoined, kStart, question(5, true), kJudging, {"GR0", "BR2", "RY3"}}));
    // Takes a new snapshot on each call, so the same question can be asked again after more lines
    // are fed.
    auto spin = [&](int slot) {
        return snapshot(state)["players"].toArray()[slot].toObject()["spin"].toObject();
    };
    EXPECT_EQ(spin(0)["kind"].toString(), "plus");
    EXPECT_FALSE(spin(0)["stopped"].toBool());
    EXPECT_EQ(spin(0)["outcome"].toString(), "");
    EXPECT_EQ(spin(1)["kind"].toString(), "none");
    EXPECT_EQ(spin(3)["kind"].toString(), "rest");
    // A resting place has nothing to spin, so it counts as stopped from the beginning.
    EXPECT_TRUE(spin(3)["stopped"].toBool());

    // "RE" gives the place and the number of its outcome. It stops that place alone; place 2 is
    // still turning.
    feed(state, {"RE0,27"});
    EXPECT_TRUE(spin(0)["stopped"].toBool());
    EXPECT_EQ(spin(0)["outcome"].toString(), u("誰か一人を１回休み"));
    EXPECT_FALSE(spin(2)["stopped"].toBool());
    feed(state, {"RE2,9", "O1bob", "O2", "O3", "O4",
                 "R1[   ken] 点数:±０ /Time修正:±０ /Point修正:±０ /休み:なし", "RF"});
    // The outcome first speaks of somebody, as nobody has been chosen yet. "O1bob" then puts the
    // name into the text place 0 already shows.
    EXPECT_EQ(spin(0)["outcome"].toString(), u("[ bob ]を１回休み"));
    EXPECT_EQ(spin(2)["outcome"].toString(), u("タイム修正+0.1秒"));
    const QJsonObject s = snapshot(state);
    EXPECT_TRUE(s["rouletteDone"].toBool());
    EXPECT_EQ(s["players"].toArray()[0].toObject()["summary"].toString(),
              u("[   ken] 点数:±０ /Time修正:±０ /Point修正:±０ /休み:なし"));
    // The judge lines of the question stay as they were.
    EXPECT_EQ(s["judged"].toObject()["lines"].toArray()[0].toObject()["name"].toString(), "ken");
}

TEST(Spectator, ResultsRankThePlayersWithTheirScoresAndTheRace) {
    VirtualTime time;
    SpectatorState state(time);
    // ken has 260 points after the first question and 260 again after the second one's judging;
    // the roulette's "G1300 pts." then makes it 300. The last total of a question is the one that
    // must reach the ranking and the chart.
    feed(state,
         concat(
             {kJoined,
              kStart,
              question(1),
              kJudging,
              question(2, true),
              kJudging,
              {"GR0", "RE0,28", "RF", "G1300 pts."},
              {"GF", "1D[ ken ](正解: 2 問 /平均: 1.23 秒)", "2D[ 達人 ](正解: 2 問 /平均: 1.5 秒)",
               "3D[ つよい ](正解: 0 問 /平均: 0 秒)", "4D[ bob ](正解: 0 問 /平均: 0 秒)"}}));
    time.advance(SpectatorState::kFanfareMs);
    const QJsonObject s = snapshot(state);
    const QJsonArray ranking = s["ranking"].toArray();
    ASSERT_EQ(ranking.size(), 4);
    struct Expected {
        const char* name;
        int slot;
        int score;
        int correct;
    };
    // The lines carry names and no places, so the place has to be found by name: つよい is third but
    // sits in place 3, and bob is fourth in place 2.
    const Expected expected[] = {
        {"ken", 0, 300, 2}, {"達人", 1, 130, 2}, {"つよい", 3, 0, 0}, {"bob", 2, -150, 0}};
    for (int k = 0; k < 4; ++k) {
        const QJsonObject r = ranking[k].toObject();
        EXPECT_EQ(r["name"].toString(), u(expected[k].name)) << k;
        EXPECT_EQ(r["slot"].toInt(), expected[k].slot) << k;
        EXPECT_EQ(r["score"].toInt(), expected[k].score) << k;
        EXPECT_EQ(r["correct"].toInt(), expected[k].correct) << k;
    }
    // The race is the one the game windows' chart draws.
    const QJsonObject chart = s["chart"].toObject();
    const race::RaceChart expectedChart = state.race().chart();
    EXPECT_EQ(chart["roulette"].toArray(), QJsonArray{2});
    // Both questions were sent with level 2, so they make one entry and not two.
    EXPECT_EQ(chart["levels"].toArray(), (QJsonArray{QJsonArray{2, 1, 2}}));
    const QJsonArray series = chart["series"].toArray();
    ASSERT_EQ(series.size(), static_cast<int>(expectedChart.series.size()));
    const QJsonArray kenPoints = series[0].toObject()["points"].toArray();
    EXPECT_EQ(series[0].toObject()["name"].toString(), "ken");
    // Pairs of question and score, beginning with 0 points before the first question. Question 2
    // has the score after the roulette, 300, and not the 260 of its judging.
    EXPECT_EQ(kenPoints, (QJsonArray{QJsonArray{0, 0}, QJsonArray{1, 260}, QJsonArray{2, 300}}));
}

// Three players, one of them below zero: the free place ranks above that
// one, and the game windows show its line blank. So does the page: an empty
// place, not a blank player.
TEST(Spectator, AFreePlaceAboveAPlayerIsAnEmptyPlaceInTheRanking) {
    VirtualTime time;
    SpectatorState state(time);
    // "3D" is left out of the ranking on purpose: that is the free place's line.
    feed(state,
         concat({kJoined,
                 kStart,
                 question(1),
                 kJudging,
                 question(2),
                 kJudging,
                 {"GF", "1D[ ken ](正解: 2 問 /平均: 1.23 秒)",
                  "2D[ 達人 ](正解: 2 問 /平均: 1.5 秒)", "4D[ bob ](正解: 0 問 /平均: 0 秒)"}}));
    time.advance(SpectatorState::kFanfareMs);
    const QJsonArray ranking = snapshot(state)["ranking"].toArray();
    ASSERT_EQ(ranking.size(), 4);
    EXPECT_EQ(ranking[1].toObject()["name"].toString(), u("達人"));
    // The gap is null and keeps its position. Closing it up would show bob as third, though the
    // server ranked him fourth.
    EXPECT_TRUE(ranking[2].isNull());
    EXPECT_EQ(ranking[3].toObject()["name"].toString(), "bob");
    EXPECT_EQ(ranking[3].toObject()["slot"].toInt(), 2);
}

// The game windows play the fanfare to its end before they show anything of
// "GF" and what follows it; until then they show what they showed before, and
// so does the room.
TEST(Spectator, TheResultsShowWhenThePlayersFanfareIsOver) {
    const std::vector<std::string> ranking = {
        "GF", "1D[ ken ](正解: 2 問 /平均: 1.23 秒)", "2D[ 達人 ](正解: 2 問 /平均: 1.5 秒)",
        "3D[ つよい ](正解: 0 問 /平均: 0 秒)", "4D[ bob ](正解: 0 問 /平均: 0 秒)"};
    struct Case {
        const char* name;
        std::vector<std::string> lastQuestion;
        // The phase the screen must stay in while the fanfare plays; it depends on whether the
        // last question had a roulette.
        const char* before;
    };
    const std::vector<Case> cases = {
        {"after an ordinary question", concat({question(2), kJudging}), "judged"},
        {"after a roulette question",
         concat({question(2, true), kJudging, {"GR0", "RE0,28", "RF", "G1300 pts."}}), "roulette"},
    };
    for (const Case& c : cases) {
        VirtualTime time;
        SpectatorState state(time);
        feed(state, concat({kJoined, kStart, question(1), kJudging, c.lastQuestion}));
        // Taken before "GF", to compare with what is shown during the fanfare.
        const std::string before = state.snapshot();
        feed(state, ranking);
        // Nothing of the results while the fanfare plays: not the phase, the
        // ranking, the chart, nor a single name's place.
        std::uint32_t elapsed = 0;
        // Times since "GF", ending one millisecond before the fanfare does. advance() takes a step
        // and not a time, so the part already gone is subtracted: 0, 1000, 2000 and then the rest.
        for (const int at : {0, 1000, 3000, SpectatorState::kFanfareMs - 1}) {
            time.advance(static_cast<std::uint32_t>(at) - elapsed);
            elapsed = static_cast<std::uint32_t>(at);
            const QJsonObject s = snapshot(state);
            EXPECT_EQ(s["phase"].toString().toStdString(), c.before) << c.name;
            EXPECT_FALSE(s.contains("ranking")) << c.name;
            EXPECT_FALSE(s.contains("chart")) << c.name;
            EXPECT_EQ(state.snapshot().find("正解"), std::string::npos) << c.name;
            EXPECT_EQ(s["judged"].toObject(),
                      QJsonDocument::fromJson(QByteArray::fromStdString(before))
                          .object()["judged"]
                          .toObject())
                << c.name;
        }
        // A screen that shows it is told when to look again.
        ASSERT_TRUE(state.changeIn().has_value()) << c.name;
        // At kFanfareMs - 1 there is 1 ms to go. The clock then moves by just that much, which
        // pins the change to the exact millisecond.
        EXPECT_EQ(*state.changeIn(), 1u) << c.name;
        time.advance(1);
        // Nothing more is due to change by itself once the results show.
        EXPECT_FALSE(state.changeIn().has_value()) << c.name;
        const QJsonObject s = snapshot(state);
        EXPECT_EQ(s["phase"].toString(), "results") << c.name;
        EXPECT_EQ(s["ranking"].toArray().size(), 4) << c.name;
        EXPECT_EQ(s["ranking"].toArray()[0].toObject()["name"].toString(), "ken") << c.name;
    }
}

// The chat windows are told whose connection was lost; the same name in its
// place again is the player back.
TEST(Spectator, ADroppedPlayerIsMarkedUntilItComesBack) {
    struct Case {
        const char* name;
        std::vector<std::string> transcript;
        std::array<bool, 4> dropped;
    };
    // A game with its question running, so that each case adds only what happens to the
    // connection.
    const std::vector<std::string> game = concat({kJoined, kStart, question(1), {"RG"}});
    // The loss counts when it is told to the chat windows and names a player who is there. It ends
    // with "PI" for that place, be it the same name or a release, and lasts through judging and
    // the next question if no such line comes.
    const std::vector<Case> cases = {
        {"nobody lost", game, {false, false, false, false}},
        {"bob's connection lost",
         concat({game, {"chat:M:bobとの通信が切断されました。", "chat:DCbob"}}),
         {false, false, true, false}},
        {"bob back under his name",
         concat({game, {"chat:DCbob", "PI2 bob", "chat:M:bobが再接続しました。"}}),
         {false, false, false, false}},
        {"bob released: his place is free",
         concat({game, {"chat:DCbob", "PI2 *none*"}}),
         {false, false, false, false}},
        {"a name that is nobody's", concat({game, {"chat:DCalice"}}), {false, false, false, false}},
        {"not from the game windows", concat({game, {"DCbob"}}), {false, false, false, false}},
        {"lost through the next question and the judging",
         concat({game, {"chat:DCken"}, kJudging, question(2)}),
         {true, false, false, false}},
    };
    for (const Case& c : cases) {
        VirtualTime time;
        SpectatorState state(time);
        feed(state, c.transcript);
        const QJsonArray players = snapshot(state)["players"].toArray();
        for (int slot = 0; slot < 4; ++slot) {
            // The getter and the snapshot are both checked, for all four places, so a mark on the
            // wrong player fails too.
            EXPECT_EQ(state.players()[slot].dropped, c.dropped[slot]) << c.name << " " << slot;
            EXPECT_EQ(players[slot].toObject()["dropped"].toBool(), c.dropped[slot])
                << c.name << " " << slot;
        }
    }
}

TEST(Spectator, ANewGameClearsTheLastOneButKeepsThePlaces) {
    VirtualTime time;
    SpectatorState state(time);
    feed(
        state,
        concat(
            {kJoined, kStart, question(1), kJudging, {"GF", "1D[ ken ](正解: 1 問 /平均: 1 秒)"}}));
    // "PN4" alone, without the rest of kStart: the old game has to go with the first line of the
    // new one.
    feed(state, {"PN4"});
    const QJsonObject s = snapshot(state);
    EXPECT_FALSE(s.contains("ranking"));
    // Null and not 0, because the new game has not sent any points yet.
    EXPECT_TRUE(s["players"].toArray()[0].toObject()["score"].isNull());
    EXPECT_EQ(s["players"].toArray()[1].toObject()["name"].toString(), u("達人"));
    // The CPU mark belongs to the place and is not announced again for a new game, so losing it
    // here would lose it for good.
    EXPECT_TRUE(s["players"].toArray()[1].toObject()["cpu"].toBool());
}

// Whatever is sent, the texts kept and the snapshot made from them stay bounded.
TEST(Spectator, AHostileServerCannotGrowTheScreen) {
    VirtualTime time;
    SpectatorState state(time);
    // Long enough that a single copy kept whole would break the limit of 8000 bytes checked at the
    // end.
    const std::string longText(100000, 'x');
    feed(state, concat({kJoined, kStart, question(1)}));
    // Goes to onMessage directly, with code and payload already apart, so nothing stands between
    // these lines and the state.
    state.onMessage("Q:", longText, true, false);
    // The same line ten thousand times, about a billion bytes together; if repeats were added up
    // and not replaced, this would show it.
    for (int i = 0; i < 10000; ++i)
        state.onMessage("1D", longText, true, false);
    state.onMessage("PI", "0 " + longText, true, false);
    // An outcome for a place that has no spin running, as no "GR" came before it.
    state.onMessage("RE", "0,30", true, false);
    state.onMessage("GF", "", true, false);
    // The same codes as the differences above, but after "GF" they are lines of the ranking, so
    // the long text goes into another list.
    for (int i = 1; i <= 4; ++i)
        state.onMessage(std::to_string(i) + "D", longText, true, false);
    EXPECT_LT(state.snapshot().size(), 8000u);
    // One entry for each of the four lines, however long they were.
    EXPECT_EQ(state.ranking().size(), 4u);
}

}  // namespace
