// The class at a glance: several tables followed apart, each from its own
// windows' messages, and the class ranking once every table that raced shows
// its results.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>
#include <vector>

#include "classview.h"
#include "numora/fakes.h"
#include "numora/text.h"

using namespace numora;
using namespace numora::spectator;
using numora::fakes::VirtualTime;

namespace {

// One place at a table. Its position in the vector is its slot, counted from 0, so a free place
// stays in the list with an empty name and the places after it keep their numbers.
struct Seat {
    std::string name;  // UTF-8; empty: free
    bool cpu = false;
    int score = 0;
};

// A line "CODEpayload" (UTF-8) to table's game windows, or to its chat
// windows when it starts with "chat:".
void tell(ClassView& view, int table, const std::vector<std::string>& lines) {
    // The prefix counts only at the very start of a line, and it picks exactly one of the two
    // window kinds: a line goes to the game windows or to the chat windows, never to both.
    for (const std::string& line : lines) {
        const bool chat = line.rfind("chat:", 0) == 0;
        // The text is converted before it is cut, and the first two bytes are the code: "PI0 ken"
        // is heard as "PI" with "0 ken", "1A336" as "1A" with "336", and "WS" as a code with an
        // empty payload. A line shorter than two bytes would make substr throw.
        const std::string message = text::literal(chat ? line.substr(5) : line);
        view.onMessage(table, message.substr(0, 2), message.substr(2), !chat, chat);
    }
}

// The places taken, as the server announces them.
std::vector<std::string> seated(const std::vector<Seat>& seats) {
    // For kTableTwo this gives PI0, PI1 and PI2 and nothing for slot 3, which stays free.
    std::vector<std::string> lines;
    for (std::size_t slot = 0; slot < seats.size(); ++slot) {
        if (seats[slot].name.empty())
            continue;
        lines.push_back("PI" + std::to_string(slot) + " " + seats[slot].name);
        // The PI line says nothing of who plays, so a CPU player is made known by this chat line
        // alone, matched by the name between the brackets. It follows the PI line that seats that
        // name.
        if (seats[slot].cpu)
            lines.push_back("chat:M:CPU[" + seats[slot].name + "]が追加されました。");
    }
    return lines;
}

std::vector<std::string> started(int players) {
    return {"PN" + std::to_string(players), "WS"};
}

// The number lands in the middle field of QT, so question(7) sends "QT0,7,30"; the question and
// its four choices are the same each time. RG closes the run.
std::vector<std::string> question(int number) {
    return {"GS",
            "QT0," + std::to_string(number) + ",30",
            "L:2",
            "N:3",
            "Q:48　×　7　＝ ？",
            "1A336",
            "2A340",
            "3A330",
            "4A400",
            "RG"};
}

// The score lines count places from 1 where PI and PA count from 0: slot 0 with 300 is "G1300
// pts.", cut by tell() into "G1" and "300 pts.". A free place gets its line too, "G40 pts." for
// the last of kTableTwo, and a negative score keeps its sign, as in "G3-150 pts.".
std::vector<std::string> judged(const std::vector<Seat>& seats) {
    std::vector<std::string> lines = {"QD48　×　7　＝ 336",
                                      "1D336 (差：0)",
                                      "2D340 (差：4)",
                                      "3D330 (差：6)",
                                      "4D400 (差：64)",
                                      "AW0,3",
                                      "R11位：[ x ] 1.234        = 1.234(秒) 選択:1 判定:○"};
    for (std::size_t slot = 0; slot < seats.size(); ++slot) {
        lines.push_back("G" + std::to_string(slot + 1) + std::to_string(seats[slot].score) +
                        " pts.");
    }
    return lines;
}

// These lines carry no score, so the final scores a test expects are those sent by judged()
// before. The codes "1D" to "4D" are also those of the choices in judged(); here they come after
// GF.
std::vector<std::string> results(const std::vector<Seat>& seats) {
    std::vector<std::string> lines = {"GF"};
    for (std::size_t slot = 0; slot < seats.size(); ++slot) {
        if (!seats[slot].name.empty())
            lines.push_back(std::to_string(slot + 1) + "D[ " + seats[slot].name +
                            " ](正解: 1 問 /平均: 1 秒)");
    }
    return lines;
}

// A whole race at one table, to its results.
void playRace(ClassView& view, int table, const std::vector<Seat>& seats) {
    // The order is that of a game: seats, start, question, judging, results. The clock is not
    // moved, so the fanfare has its whole length still to run when this returns. The player count
    // sent is the number of places, free ones included: 4 for kTableTwo.
    tell(view, table, seated(seats));
    tell(view, table, started(static_cast<int>(seats.size())));
    tell(view, table, question(1));
    tell(view, table, judged(seats));
    tell(view, table, results(seats));
}

// EXPECT is used because an ASSERT cannot return from a function with a value. A snapshot that
// fails to parse gives an empty object, and the lookups after it then yield defaults.
QJsonObject glance(const ClassView& view) {
    QJsonParseError error{};
    const QJsonDocument doc =
        QJsonDocument::fromJson(QByteArray::fromStdString(view.snapshot()), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError);
    return doc.object();
}

// A CPU player has the best score, so a ranking that let one in would show it at the top; bob's
// 130 is there to tie with amy of the other table.
const std::vector<Seat> kTableOne = {
    {"ken", false, 300}, {"達人", true, 500}, {"bob", false, 130}, {"つよい", true, 0}};
// A free last place and a score below zero are the edge cases here.
const std::vector<Seat> kTableTwo = {
    {"amy", false, 130}, {"ふつう", true, 90}, {"joe", false, -150}, {"", false, 0}};

}  // namespace

TEST(ClassView, EachTableIsFollowedFromItsOwnMessages) {
    VirtualTime time;
    ClassView view(time, 3);
    ASSERT_EQ(view.tableCount(), 3);
    tell(view, 1, seated(kTableOne));
    tell(view, 1, started(4));
    tell(view, 1, question(7));
    tell(view, 2, seated(kTableTwo));
    // Not a table of this class: heard by nobody.
    EXPECT_FALSE(view.onMessage(0, "PI", "3 eve", true, false));
    EXPECT_FALSE(view.onMessage(4, "PI", "3 eve", true, false));

    // The refused "3 eve" would have taken slot 3, which is expected empty at tables 2 and 3 and
    // is つよい's at table 1.
    const QJsonArray tables = glance(view)["tables"].toArray();
    ASSERT_EQ(tables.size(), 3);
    struct Expected {
        int table;
        const char* phase;
        bool racing;
        int number;
        std::vector<QString> names;
    };
    const Expected expected[] = {
        {1, "question", true, 7, {"ken", "達人", "bob", "つよい"}},
        {2, "waiting", false, 0, {"amy", "ふつう", "joe", ""}},
        {3, "waiting", false, 0, {"", "", "", ""}},
    };
    for (int k = 0; k < 3; ++k) {
        const QJsonObject t = tables[k].toObject();
        EXPECT_EQ(t["table"].toInt(), expected[k].table);
        EXPECT_EQ(t["phase"].toString(), expected[k].phase) << k;
        EXPECT_EQ(t["racing"].toBool(), expected[k].racing) << k;
        EXPECT_EQ(t["number"].toInt(), expected[k].number) << k;
        // A table shows four places whoever sits there, free ones with an empty name; the size is
        // asserted because the loop indexes all four.
        const QJsonArray players = t["players"].toArray();
        ASSERT_EQ(players.size(), 4);
        for (int slot = 0; slot < 4; ++slot)
            EXPECT_EQ(players[slot].toObject()["name"].toString(), expected[k].names[slot])
                << k << " " << slot;
    }
    EXPECT_TRUE(tables[0].toObject()["players"].toArray()[1].toObject()["cpu"].toBool());
    EXPECT_TRUE(tables[1].toObject()["players"].toArray()[1].toObject()["cpu"].toBool());
    EXPECT_FALSE(tables[1].toObject()["players"].toArray()[0].toObject()["cpu"].toBool());
    // Each table's own view is the one a game's screen shows.
    EXPECT_EQ(view.table(1).question().number, 7);
    EXPECT_EQ(view.table(2).phase(), Phase::Waiting);
}

// At a glance the room sees who has answered, never which choice, nor the
// question or its result: those are for the table's own screen, in its time.
TEST(ClassView, AtAGlanceNoChoiceNoQuestionAndNoJudgeLineShows) {
    VirtualTime time;
    ClassView view(time, 2);
    tell(view, 1, seated(kTableOne));
    tell(view, 1, started(4));
    tell(view, 1, question(1));
    time.advance(5000);
    // PA counts slots from 0, so this is ken's answer, and bob in slot 2 must stay unanswered.
    tell(view, 1, {"PA0"});
    // The raw text is kept, not the parsed object, so that a secret is found in whatever field it
    // might turn up. The second copy is taken after the judging, when the results have been told
    // as well.
    const std::string during = view.snapshot();
    const QJsonArray players = glance(view)["tables"].toArray()[0].toObject()["players"].toArray();
    EXPECT_TRUE(players[0].toObject()["answered"].toBool());
    EXPECT_FALSE(players[2].toObject()["answered"].toBool());
    tell(view, 1, judged(kTableOne));
    const std::string after = view.snapshot();
    for (const std::string& shown : {during, after}) {
        // None of the scores of kTableOne (300, 500, 130, 0) contains one of these numbers, so a
        // score cannot set off a false match.
        for (const char* secret : {"48", "336", "340", "400", "選択", "判定", "差"})
            EXPECT_EQ(shown.find(secret), std::string::npos) << secret << " in " << shown;
    }
    const QJsonObject t = glance(view)["tables"].toArray()[0].toObject();
    EXPECT_EQ(t["phase"].toString(), "judged");
    EXPECT_EQ(t["players"].toArray()[0].toObject()["score"].toInt(), 300);
    // The judging clears the mark: ken had answered above and no longer shows it.
    EXPECT_FALSE(t["players"].toArray()[0].toObject()["answered"].toBool());
}

TEST(ClassView, TheClassRankingComesWhenEveryTableThatRacedShowsItsResults) {
    struct Case {
        const char* name;
        // Each table's part: 0 nothing, 1 seated and racing, 2 through its results.
        std::vector<int> tables;
        // Counted from the last message, since the clock stands still while the tables are played.
        // The last two cases differ by one millisecond: the class is over at exactly kFanfareMs,
        // not before.
        std::uint32_t afterMs;
        bool over;
    };
    const std::vector<Case> cases = {
        {"nobody raced", {0, 0, 0}, SpectatorState::kFanfareMs, false},
        {"one table still racing", {2, 1, 0}, SpectatorState::kFanfareMs, false},
        {"the fanfare still plays", {2, 2, 0}, SpectatorState::kFanfareMs - 1, false},
        {"both over, the empty table out of the race", {2, 2, 0}, SpectatorState::kFanfareMs, true},
    };
    for (const Case& c : cases) {
        VirtualTime time;
        ClassView view(time, static_cast<int>(c.tables.size()));
        const std::vector<Seat>* seats[] = {&kTableOne, &kTableTwo, &kTableTwo};
        for (std::size_t k = 0; k < c.tables.size(); ++k) {
            const int table = static_cast<int>(k) + 1;
            if (c.tables[k] == 1) {
                tell(view, table, seated(*seats[k]));
                tell(view, table, started(4));
                tell(view, table, question(1));
            } else if (c.tables[k] == 2) {
                playRace(view, table, *seats[k]);
            }
        }
        time.advance(c.afterMs);
        EXPECT_EQ(view.over(), c.over) << c.name;
        // Until the class is over the ranking is empty, and the snapshot leaves its key out
        // altogether instead of sending an empty array.
        EXPECT_EQ(view.ranking().empty(), !c.over) << c.name;
        const QJsonObject g = glance(view);
        EXPECT_EQ(g["over"].toBool(), c.over) << c.name;
        EXPECT_EQ(g.contains("ranking"), c.over) << c.name;
    }
}

// A rank is one more than the number of better scores: 300 is first, the two 130s are both second,
// and -150 is fourth, with no third. Between equals the lower table comes first here, bob of table
// 1 before amy of table 2.
TEST(ClassView, TheClassRankingRanksEveryHumanByFinalScoreAndTiesShareARank) {
    VirtualTime time;
    ClassView view(time, 3);
    playRace(view, 1, kTableOne);
    playRace(view, 2, kTableTwo);
    // bob is lost at the end and stays a player of the race.
    tell(view, 1, {"chat:DCbob"});
    time.advance(SpectatorState::kFanfareMs);
    const std::vector<ClassRank> ranks = view.ranking();
    struct Expected {
        int rank;
        int table;
        int slot;
        const char* name;
        int score;
    };
    // The CPU players (達人 with 500 the best of all) are not ranked.
    const Expected expected[] = {
        {1, 1, 0, "ken", 300},
        {2, 1, 2, "bob", 130},
        {2, 2, 0, "amy", 130},
        {4, 2, 2, "joe", -150},
    };
    ASSERT_EQ(ranks.size(), std::size(expected));
    const QJsonArray shown = glance(view)["ranking"].toArray();
    ASSERT_EQ(shown.size(), static_cast<int>(std::size(expected)));
    for (std::size_t i = 0; i < ranks.size(); ++i) {
        EXPECT_EQ(ranks[i].rank, expected[i].rank) << i;
        EXPECT_EQ(ranks[i].table, expected[i].table) << i;
        EXPECT_EQ(ranks[i].slot, expected[i].slot) << i;
        // Names are held in the form text::literal gives them, so they are turned back into UTF-8
        // to compare; the snapshot's names are UTF-8 already.
        EXPECT_EQ(text::toUtf8(ranks[i].name), expected[i].name) << i;
        EXPECT_EQ(ranks[i].score, expected[i].score) << i;
        const QJsonObject r = shown[static_cast<int>(i)].toObject();
        EXPECT_EQ(r["rank"].toInt(), expected[i].rank) << i;
        EXPECT_EQ(r["table"].toInt(), expected[i].table) << i;
        EXPECT_EQ(r["name"].toString(), QString::fromUtf8(expected[i].name)) << i;
        EXPECT_EQ(r["score"].toInt(), expected[i].score) << i;
    }
}

// Table 1's countdown starts at 0 and table 2's at 1000 ms. At 1000 the sooner end is kCountdownMs
// - 1000 away; once that has passed, table 2 has its last 1000 ms left and becomes the soonest.
TEST(ClassView, ItsScreenChangesWhenTheSoonestTableChanges) {
    VirtualTime time;
    ClassView view(time, 2);
    // With no table counting anything down there is no value at all, which is why the later reads
    // assert one before using it.
    EXPECT_FALSE(view.changeIn().has_value());
    tell(view, 1, seated(kTableOne));
    tell(view, 1, started(4));
    tell(view, 1, question(1));
    time.advance(1000);
    tell(view, 2, seated(kTableTwo));
    tell(view, 2, started(3));
    tell(view, 2, question(1));
    // Table 1's countdown ends first.
    ASSERT_TRUE(view.changeIn().has_value());
    EXPECT_EQ(*view.changeIn(), static_cast<std::uint32_t>(SpectatorState::kCountdownMs - 1000));
    time.advance(SpectatorState::kCountdownMs - 1000);
    ASSERT_TRUE(view.changeIn().has_value());
    EXPECT_EQ(*view.changeIn(), 1000u);
}

// A count outside 1 to 10 is brought to the nearer bound, not refused: -3 gives 1 and 11 gives 10.
// The snapshot lists as many tables as were made, played at or not.
TEST(ClassView, ItsTablesAreBounded) {
    VirtualTime time;
    const std::pair<int, int> cases[] = {{-3, 1}, {0, 1}, {1, 1}, {10, 10}, {11, 10}, {1000, 10}};
    for (const auto& [asked, made] : cases) {
        ClassView view(time, asked);
        EXPECT_EQ(view.tableCount(), made) << asked;
        EXPECT_EQ(glance(view)["tables"].toArray().size(), made) << asked;
    }
}
