// A class: several tables behind one port, seated by the front, started
// together, asked the same questions and ranked together at the end.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "classfixture.h"
#include "classfront.h"
#include "classrace.h"
#include "gameengine.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/wire.h"

namespace numora::server {
namespace {

using classrace::Finisher;
using classrace::Ranked;
using classrace::Seating;

// Messages and log lines are CP932 while the literals here are UTF-8, so expected Japanese text
// passes through this before a comparison.
std::string sj(const char* utf8) {
    return text::toCp932(utf8).value();
}

// --- Seating ---------------------------------------------------------------------------

TEST(ClassSeating, NewcomersTakeTheLowestTableWithAFreePlace) {
    Seating seating(3);
    std::vector<int> tables;
    // Four places to a table: p0 to p3 fill table 0, p4 to p7 fill table 1 and p8 opens table 2,
    // which leaves 12 - 9 = 3 places.
    for (int i = 0; i < 9; ++i) {
        const std::string name = "p" + std::to_string(i);
        // tableFor() only proposes a table; seat() takes the place. The two go together, or the
        // next newcomer would be offered the same place again.
        const int table = seating.tableFor(name, "10.0.0." + std::to_string(i));
        seating.seat(name, "10.0.0." + std::to_string(i), table);
        tables.push_back(table);
    }
    EXPECT_EQ(tables, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 2}));
    EXPECT_EQ(seating.freePlaces(), 3);
    // p1 sat at table 0, so its place there is now the lowest free one and comes before the three
    // at table 2.
    seating.release("p1");
    EXPECT_EQ(seating.tableFor("new", "10.0.1.1"), 0);
    // Three CPU players join p8 at table 2, and "new" takes the place p1 left. That makes 12 of 12
    // places taken, so the next newcomer gets -1.
    seating.addCpus(2, 3);
    seating.seat("new", "10.0.1.1", 0);
    EXPECT_EQ(seating.tableFor("late", "10.0.1.2"), -1) << "a full class seats nobody";
}

TEST(ClassSeating, TheRosterAndAReturnDecideBeforeTheLowestTable) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> before;  // name, address seated first
        std::vector<std::string> released;
        std::string name;
        std::string address;
        // Tables are counted from 0 here and in the roster map below, so ann's 2 is the third
        // table.
        int table;
    };
    const std::map<std::string, int> roster{{"ann", 2}, {"bob", 1}};
    // In the kim cases p0 to p3 fill table 0, which puts kim at table 1. Releasing p2 as well
    // opens a place at table 0, so the two rules give different answers: from address "k" kim
    // returns to table 1, from "x" the name counts as a newcomer and gets table 0.
    const std::vector<Case> cases{
        {"a roster name goes to its table", {}, {}, "ann", "a", 2},
        {"a name the roster lacks goes to the lowest table", {}, {}, "zed", "z", 0},
        {"a seated name goes back to its table",
         {{"p0", "0"}, {"p1", "1"}, {"p2", "2"}, {"p3", "3"}, {"kim", "k"}},
         {},
         "kim",
         "elsewhere",
         1},
        {"a released pupil back from its machine gets its table",
         {{"p0", "0"}, {"p1", "1"}, {"p2", "2"}, {"p3", "3"}, {"kim", "k"}},
         {"kim", "p2"},
         "kim",
         "k",
         1},
        {"from another machine the first rule holds",
         {{"p0", "0"}, {"p1", "1"}, {"p2", "2"}, {"p3", "3"}, {"kim", "k"}},
         {"kim", "p2"},
         "kim",
         "x",
         0},
        {"a full roster table leaves the first rule",
         {{"b1", "1"}, {"b2", "2"}, {"b3", "3"}, {"b4", "4"}},
         {},
         "ann",
         "a",
         0},
    };
    for (const Case& c : cases) {
        Seating seating(3, roster);
        for (std::size_t i = 0; i < c.before.size(); ++i) {
            const auto& [name, address] = c.before[i];
            // The "b" pupils fill table 3, the roster's table of ann.
            seating.seat(name, address, name[0] == 'b' ? 2 : seating.tableFor(name, address));
        }
        // The releases come after all the seatings; a place freed earlier at table 0 would have
        // drawn kim there instead of to table 1.
        for (const std::string& name : c.released)
            seating.release(name);
        EXPECT_EQ(seating.tableFor(c.name, c.address), c.table) << c.what;
    }
}

TEST(ClassRoster, ReadsNameTableRowsAndRefusesWhatCannotBeUsed) {
    std::string why;
    // One input with everything a spreadsheet may leave in it: a byte order mark, a header row,
    // both kinds of line end, a quoted name and an empty last line. The 3 is the number of tables;
    // the file counts them from 1, the result from 0, so 1 and 3 come back as 0 and 2. Names come
    // back in CP932.
    const auto roster = classrace::parseRoster(
        "\xEF\xBB\xBFname,table\nken,1\r\n\"\xE3\x81\x82\xE3\x81\x84\",3\n\n", 3, &why);
    ASSERT_TRUE(roster) << why;
    EXPECT_EQ(*roster, (std::map<std::string, int>{{"ken", 0}, {sj("あい"), 2}}));
    // None of these has a header row, so the first line is read as data and the reasons count
    // lines from 1. In the "ok,1" text one bad row refuses the whole roster, the good row before
    // it included.
    const std::vector<std::pair<std::string, std::string>> bad{
        {"ken,4\n", "line 1: the table must be a number from 1 to 3"},
        {"ken,0\n", "line 1: the table must be a number from 1 to 3"},
        {"ken\n", "line 1: a row is name,table"},
        {"ok,1\nsevenchr,2\n",
         "line 2: a name has one to six half-width characters (three full-width)"},
        {",2\n", "line 1: a name has one to six half-width characters (three full-width)"},
    };
    for (const auto& [text, reason] : bad) {
        EXPECT_FALSE(classrace::parseRoster(text, 3, &why)) << text;
        EXPECT_EQ(why, reason) << text;
    }
    EXPECT_FALSE(classrace::parseRoster(std::string(classrace::kMaxRosterBytes + 1, 'a'), 3, &why));
}

// --- The class ranking -----------------------------------------------------------------------

TEST(ClassRanking, TiesShareARankAndTheNextRankSkips) {
    // The fields are name, table, place and score. b leads with 500; a, c and e share rank 2 with
    // 300, and d comes after four players, so its rank is 5. Within the tie the order is by table,
    // then place: a (0, 0), e (0, 3), c (1, 2), although c is given before e.
    const std::vector<Finisher> players{
        {"a", 0, 0, 300}, {"b", 1, 0, 500}, {"c", 1, 2, 300}, {"d", 2, 1, 100}, {"e", 0, 3, 300}};
    const std::vector<Ranked> ranking = classrace::rankClass(players);
    std::vector<std::pair<std::string, int>> got;
    for (const Ranked& r : ranking)
        got.emplace_back(r.player.name, r.rank);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{
                       {"b", 1}, {"a", 2}, {"e", 2}, {"c", 2}, {"d", 5}}));
}

TEST(ClassRanking, EachPlayerHearsItsPlaceAndEverybodyTheTopTen) {
    std::vector<Finisher> players;
    for (int i = 0; i < 12; ++i)
        players.push_back({"p" + std::to_string(i), i % 3, i % 4, 1000 - 10 * i});
    // p10 goes from 900 to 910 points and shares rank 10 with p9. The list is cut by rank and not
    // by line count, so it holds eleven players; p11, with 890 points, has rank 12 and is left
    // out.
    players[10].score = players[9].score;  // p10 ties p9 at the tenth place
    const std::vector<Ranked> ranking = classrace::rankClass(players);
    // A name found in the ranking gets a line with its own place before the common list; a name
    // that did not play, such as "teacher" below, gets the list alone.
    const std::string mine = classrace::rankingMessage(ranking, "p10");
    EXPECT_EQ(mine.rfind(sj("クラス順位：10位 / 12人") + "\r\n", 0), 0u) << text::toUtf8(mine);
    const std::string watcher = classrace::rankingMessage(ranking, "teacher");
    EXPECT_EQ(watcher.rfind(sj("***クラス順位（上位10名）"), 0), 0u);
    // The text counts tables from 1: p0 sits at table 0 and is shown at 1, p10 at 10 % 3 = 1 and
    // is shown at 2.
    EXPECT_NE(watcher.find(sj("1位 p0 1000 pts.（1卓）")), std::string::npos);
    EXPECT_NE(watcher.find(sj("10位 p10 910 pts.（2卓）")), std::string::npos)
        << "a tie at ten is in";
    EXPECT_EQ(watcher.find("p11"), std::string::npos);
    // Past its first line end a player's message is the watcher's, byte for byte.
    EXPECT_EQ(mine.substr(mine.find("\r\n") + 2), watcher);
}

// --- The front and its tables -----------------------------------------------------------------

using testing::ClassTest;

TEST_F(ClassTest, PupilsTakeTheLowestTableAndNoTableStartsUntilTheClassStarts) {
    startClass(2);
    std::vector<int> pupils;
    for (int i = 0; i < 5; ++i)
        pupils.push_back(player("p" + std::to_string(i)));
    std::vector<std::string> slots;
    for (int handle : pupils)
        slots.push_back(only(received(handle), "YI").at(0));
    EXPECT_EQ(slots, (std::vector<std::string>{"YI0", "YI1", "YI2", "YI3", "YI0"}));
    EXPECT_EQ(engine(0).playerCount(), 4);
    EXPECT_EQ(engine(1).playerCount(), 1);
    EXPECT_FALSE(front->anyUnderWay()) << "four pupils at a table wait for the class's start";
    // The tables hold four and one, and the answer is 1: the full table does not count towards it,
    // nor is it the class's total of five. Once the race has started it is 4, as for a table
    // without room.
    EXPECT_EQ(front->placesTakenForDiscovery(), 1);

    // Returns the number of tables started. The start also fills the free places of a table that
    // has pupils, which is why p4 hears of three CPU players below.
    EXPECT_EQ(front->startRace(), 2);
    std::map<int, std::vector<std::string>> got;
    for (int handle : pupils)
        got[handle] = received(handle);
    EXPECT_EQ(only(got[pupils[4]], "PI"),
              (std::vector<std::string>{"PI1 cpu1", "PI2 cpu2", "PI3 cpu3"}));
    for (int handle : pupils)
        EXPECT_EQ(only(got[handle], "WS").size(), 1u);
    EXPECT_TRUE(front->underWay(0));
    EXPECT_TRUE(front->underWay(1));
    EXPECT_EQ(front->placesTakenForDiscovery(), 4);
}

// A table's thread may be busy while its pupils' texts come: it takes all
// that came meanwhile in one go, in the order it came.
TEST_F(ClassTest, WhatComesForABusyTableIsTakenWholeAndInOrder) {
    startClass(2);
    const int aki = connect("10.0.0.1");
    const int ben = connect("10.0.0.2");
    const int chi = connect("10.0.0.3");
    // Delivered raw, with the back-quote that starts each message, and without draining in
    // between, so that everything is still waiting when the table gets its turn.
    sockets.deliver(aki, "`CG/aki/1.65");
    sockets.deliver(ben, "`CG/ben/1.65");
    sockets.deliver(chi, "`CG/chi/1.65");
    // The drop waits behind chi's own registration. Taken in order, chi is seated and then
    // removed; taken first, the drop would leave a player without a connection in the place.
    sockets.dropPeer(chi);
    EXPECT_EQ(queue.size(), 1u) << "the table wakes once for what came together";
    drain();
    EXPECT_EQ(engine(0).findPlayer("aki"), 0);
    EXPECT_EQ(engine(0).findPlayer("ben"), 1);
    EXPECT_EQ(engine(0).findPlayer("chi"), -1) << "seated, then gone";
    EXPECT_EQ(engine(0).playerCount(), 2);
    EXPECT_EQ(only(received(ben), "YI"), (std::vector<std::string>{"YI1"}));
}

TEST_F(ClassTest, ATableWithoutPupilsStaysOutOfTheRace) {
    startClass(3);
    const int a = player("a");
    player("b");
    // Both pupils sit at the first table, so one table starts. The other two are not filled with
    // CPU players, which a table gets only when a pupil sits there.
    EXPECT_EQ(front->startRace(), 1);
    EXPECT_TRUE(front->underWay(0));
    EXPECT_FALSE(front->underWay(1));
    EXPECT_EQ(engine(1).playerCount(), 0);
    EXPECT_EQ(engine(2).playerCount(), 0);
    EXPECT_EQ(only(received(a), "WS").size(), 1u);
    EXPECT_EQ(front->startRace(), 0) << "one race at a time";
}

TEST_F(ClassTest, EveryTableIsAskedTheSameQuestionsAndTheClassIsRankedAfterTheLastTable) {
    // Two tables, no roster, three questions a game.
    startClass(2, {}, 3);
    // Table 1: four pupils; table 2: one pupil and three CPU players.
    std::vector<int> pupils;
    for (int i = 0; i < 5; ++i) {
        pupils.push_back(player("p" + std::to_string(i)));
        bot(pupils.back(), i % 4, 900 + 150 * i);
    }
    std::vector<int> chats;
    for (int i = 0; i < 5; ++i)
        chats.push_back(chat("p" + std::to_string(i), "10.0.0." + std::to_string(i + 1)));
    // This name belongs to no player, so its window must get the top ten without a place of its
    // own.
    const int watcher = chat("tchr", "10.0.9.9");
    front->startRace();
    ASSERT_TRUE(runUntil([&] { return !front->anyUnderWay(); }));
    drain();

    // Keeps the messages with these two-character codes in the order they came, so comparing two
    // lists checks the order and the choices as well as the questions.
    auto questions = [&](int handle) {
        std::vector<std::string> asked;
        for (const std::string& m : received(handle)) {
            const std::string code = m.substr(0, 2);
            if (code == "Q:" || code == "1A" || code == "2A" || code == "3A" || code == "4A" ||
                code == "L:" || code == "N:" || code == "QT")
                asked.push_back(m);
        }
        return asked;
    };
    const auto first = questions(pupils[0]);
    EXPECT_EQ(only(first, "Q:").size(), 3u);
    // pupils[0] sits at the first table and pupils[4] at the second.
    EXPECT_EQ(first, questions(pupils[4]));

    // Every pupil's chat window hears its own place, the others the top ten.
    std::vector<Finisher> finishers;
    // Builds the expected ranking from the engines' final scores, independently of the front. CPU
    // players are left out, so five of the eight places are ranked.
    for (int table = 0; table < 2; ++table) {
        const Players& players = engine(table).players();
        for (int slot = 0; slot < 4; ++slot) {
            if (!players[slot].isCpu)
                finishers.push_back({players[slot].name, table, slot, players[slot].score});
        }
    }
    const auto ranking = classrace::rankClass(finishers);
    EXPECT_EQ(front->lastRanking().size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const auto lines = only(received(chats[i]), "M:" + sj("クラス順位："));
        ASSERT_EQ(lines.size(), 1u) << i;
        EXPECT_EQ(lines[0], "M:" + classrace::rankingMessage(ranking, "p" + std::to_string(i)));
    }
    EXPECT_EQ(only(received(watcher), "M:" + sj("***クラス順位")).size(), 1u);
}

TEST_F(ClassTest, ATableWhosePlayerNeverAnswersHoldsOnlyTheRankingUntilItIsForced) {
    // Without the roster p1 would join p0 at the first table, and there would be no second table
    // to hold the ranking back.
    startClass(2, {{"p1", 1}}, 2);
    const int p0 = player("p0");
    const int p1 = player("p1");
    const int c0 = chat("p0", "10.0.0.1");
    bot(p0);
    // The predicate that returns false keeps this bot from answering, so its table stays at the
    // first question.
    bot(p1, 0, 1000, [] { return false; });
    front->startRace();
    EXPECT_EQ(engine(1).players()[0].name, "p1");
    ASSERT_TRUE(runUntil([&] { return !front->underWay(0); }));
    EXPECT_TRUE(front->underWay(1));
    EXPECT_EQ(engine(1).questionCounter(), 1) << "table 2 still waits at its first question";
    EXPECT_TRUE(only(received(c0), "M:" + sj("クラス順位")).empty());
    front->atTable(1, [](ClassFront::TableAccess& t) {
        // forceProgress() asks before it acts, so the answer must be set first; otherwise p1 might
        // not be dropped and the table would go on waiting.
        t.boxes.answer = true;
        t.core.forceProgress();
    });
    ASSERT_TRUE(runUntil([&] { return !front->underWay(1); }));
    drain();
    const auto lines = only(received(c0), "M:" + sj("クラス順位："));
    ASSERT_EQ(lines.size(), 1u);
    // p1 was dropped by force but still counts as a finisher of its table.
    EXPECT_EQ(front->lastRanking().size(), 2u);
}

TEST_F(ClassTest, APupilWhoDropsComesBackToTheSameTableAndPlaceFromTheSameMachine) {
    startClass(2);
    // Fills the first table, so that kim is alone with the CPU players at the second, in place 0.
    for (int i = 0; i < 4; ++i)
        bot(player("p" + std::to_string(i)));
    const int kim = player("kim", "10.1.1.1");
    bot(kim);
    front->startRace();
    // The drop must come during a game: then the place is kept, inactive, under the pupil's name
    // instead of being freed.
    ASSERT_TRUE(runUntil([&] { return engine(1).gameRunning(); }));
    drop(kim);
    EXPECT_FALSE(engine(1).players()[0].active);
    // Same name, other address: the pupil's place is held for the machine it was taken from, so
    // this connection is refused with "HE".
    const int stranger = player("kim", "10.9.9.9");
    EXPECT_EQ(only(received(stranger), "HE").size(), 1u) << "another machine cannot take the place";
    const int back = player("kim", "10.1.1.1");
    const auto messages = received(back);
    EXPECT_EQ(only(messages, "RC").size(), 1u);
    EXPECT_EQ(only(messages, "YI"), (std::vector<std::string>{"YI0"}));
    EXPECT_TRUE(engine(1).players()[0].active);
    // The return went to the kept place; the first table never got a second kim.
    EXPECT_EQ(engine(0).findPlayer("kim"), -1);
}

TEST_F(ClassTest, OneMachineGetsHalfOfTheClassesConnectionsAndSilentOnesAreClosed) {
    startClass(2);
    std::vector<int> handles;
    // Two tables allow forty connections, and one address may hold half. The 21st, handles[20], is
    // closed at once while the twentieth stays open.
    for (int i = 0; i < 21; ++i)
        handles.push_back(connect("10.5.5.5"));
    EXPECT_FALSE(sockets.isOpen(handles[20])) << "twenty of forty from one machine";
    EXPECT_TRUE(sockets.isOpen(handles[19]));
    const int other = connect("10.6.6.6");
    EXPECT_TRUE(sockets.isOpen(other));
    // Registers before the clock moves, so the deadline below closes the silent connections but
    // not this one.
    in(other, "CG/late/1.65");
    time.advance(PeerGuard::kRegisterWithinMs + 1000);
    drain();
    EXPECT_FALSE(sockets.isOpen(handles[0])) << "never registered";
    EXPECT_TRUE(sockets.isOpen(other));
}

// answers.csv with a wrong answer of each name to each question of level 1.
std::string missedBy(const std::vector<std::pair<std::string, std::string>>& misses) {
    std::string text =
        "game,level,question,text,result,choice_1,choice_2,choice_3,choice_4,name,player,choice,"
        "outcome,time_ms,ranked_time_ms,points,score,roulette,roulette_stop,roulette_target,"
        "roulette_change,right_choice\r\n";
    // The name and the question go in unquoted, so neither may hold a comma; one would shift the
    // columns after it.
    for (const auto& [name, question] : misses)
        text += "2026-01-01T09:00:00+09:00,1,1," + question + ",1,1,2,3,4," + name +
                ",human,1,wrong,900,900,0,0,,,,,1\r\n";
    return text;
}

std::vector<std::string> questionTexts(const std::vector<std::string>& messages) {
    std::vector<std::string> out;
    for (const std::string& m : messages) {
        if (m.rfind("Q:", 0) == 0)
            out.push_back(text::toUtf8(m.substr(2)));
    }
    return out;
}

// p0 and p1 sit at the first table and p4 at the second, so each table has two missed questions of
// its own to ask and one of its three left to draw.
TEST_F(ClassTest, AReviewRaceAsksEachTableItsOwnPlayersMissesAndRanksNobody) {
    dir.write("answers.csv", missedBy({{"p0", "3　＋　4　＝ ？"},
                                       {"p4", "8　×　7　＝ ？"},
                                       {"p1", "9　－　2　＝ ？"},
                                       {"p4", "6　＋　1　＝ ？"}}));
    review = true;
    startClass(2, {}, 3);
    std::vector<int> pupils;
    for (int i = 0; i < 5; ++i) {
        pupils.push_back(player("p" + std::to_string(i)));
        bot(pupils.back(), i % 4, 900 + 150 * i);
    }
    const int watcher = chat("p0", "10.0.0.1");
    EXPECT_EQ(front->startRace(), 2);
    EXPECT_TRUE(front->reviewRace());
    ASSERT_TRUE(runUntil([&] { return !front->anyUnderWay(); }));
    drain();

    const auto first = questionTexts(received(pupils[0]));
    const auto second = questionTexts(received(pupils[4]));
    // Stops here when questions are lacking, since the ranges and indexes below need three.
    ASSERT_EQ(first.size(), 3u);
    ASSERT_EQ(second.size(), 3u);
    // Compared as sets: the missed questions must come before the drawn one, but their order
    // between themselves is open.
    EXPECT_EQ(std::set<std::string>(first.begin(), first.begin() + 2),
              (std::set<std::string>{"3　＋　4　＝ ？", "9　－　2　＝ ？"}));
    EXPECT_EQ(std::set<std::string>(second.begin(), second.begin() + 2),
              (std::set<std::string>{"8　×　7　＝ ？", "6　＋　1　＝ ？"}));
    EXPECT_NE(first[2], second[2]) << "the rest is each table's own draw";

    // No class ranking: not to the chat windows, not in the results.
    EXPECT_TRUE(front->lastRanking().empty());
    EXPECT_TRUE(only(received(watcher), "M:" + sj("クラス順位")).empty());
    const std::string results = dir.read("results.csv");
    EXPECT_NE(results.find(",table,class_rank\r\n"), std::string::npos);
    std::istringstream rows(results);
    std::string line;
    std::getline(rows, line);
    int count = 0;
    // getline() takes off the line feed and leaves the carriage return. A row therefore ends with
    // the table number, an empty class rank and "\r".
    for (; std::getline(rows, line); ++count)
        EXPECT_TRUE(line.ends_with(",1,\r") || line.ends_with(",2,\r")) << line;
    // Two tables of four places: CPU players have rows in the results too.
    EXPECT_EQ(count, 8);
    bool said = false;
    for (const std::string& l : front->log().lines())
        said = said || text::toUtf8(l).find("卓ごとに問題が違うので、クラス順位は出しません") !=
                           std::string::npos;
    EXPECT_TRUE(said);
}

// No answers.csv is written here, so the race falls back to common questions and a class ranking,
// though the review setting is on.
TEST_F(ClassTest, AReviewRaceWithoutAFileToReadIsAnOrdinaryRace) {
    review = true;
    startClass(2, {}, 2);
    std::vector<int> pupils;
    for (int i = 0; i < 5; ++i) {
        pupils.push_back(player("p" + std::to_string(i)));
        bot(pupils.back(), i % 4, 900 + 150 * i);
    }
    front->startRace();
    EXPECT_FALSE(front->reviewRace());
    ASSERT_TRUE(runUntil([&] { return !front->anyUnderWay(); }));
    drain();
    EXPECT_EQ(questionTexts(received(pupils[0])), questionTexts(received(pupils[4])));
    EXPECT_EQ(front->lastRanking().size(), 5u);
    int lines = 0;
    for (const std::string& l : front->log().lines())
        lines +=
            text::toUtf8(l).find("がありません。ふつうのゲームにします。") != std::string::npos;
    // Two tables, one line: the file is looked for once for the class, not again by each table.
    EXPECT_EQ(lines, 1);
}

}  // namespace
}  // namespace numora::server
