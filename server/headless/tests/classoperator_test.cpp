// The operator's commands of a class: on every table, or after "table K" on one.
#include <gtest/gtest.h>

#include <sstream>

#include "classfixture.h"
#include "classoperator.h"

namespace numora::server {
namespace {

// Runs a ClassOperator on the fixture's class and catches its messages in err. A test calls
// startWithOperator before using op. err is declared before op, so op is destroyed first and its
// stream is still there.
class ClassOperatorTest : public testing::ClassTest {
  protected:
    std::ostringstream err;
    std::unique_ptr<ClassOperator> op;

    void startWithOperator(int tables) {
        startClass(tables);
        op = std::make_unique<ClassOperator>(*front, time, "sensei", 0, err);
    }
    // table counts from 0 here, while the typed commands count from 1.
    bool paused(int table) {
        bool checked = false;
        front->atTable(
            table, [&](ClassFront::TableAccess& t) { checked = t.view.isChecked(ids::kPause); });
        return checked;
    }
    // Empties the stream as it reads, so each check sees just the messages since the last one. A
    // message left unread would turn up in the next check.
    std::string said() {
        std::string text = err.str();
        err.str("");
        return text;
    }
};

TEST_F(ClassOperatorTest, TableCommandsActOnOneTableAndWithoutTableOnEvery) {
    startWithOperator(2);
    // Four players fill table 1, so p4 sits alone at table 2.
    for (int i = 0; i < 5; ++i)
        player("p" + std::to_string(i));
    struct Case {
        std::string line;
        bool first, second;
    };
    // The cases build on each other: after "table 1 pause off", table 2 is still paused from the
    // line before.
    for (const Case& c : std::vector<Case>{{"table 2 pause on", false, true},
                                           {"pause on", true, true},
                                           {"table 1 pause off", false, true},
                                           {"pause off", false, false}}) {
        // False means that the server goes on.
        EXPECT_FALSE(op->command(c.line));
        EXPECT_EQ(paused(0), c.first) << c.line;
        EXPECT_EQ(paused(1), c.second) << c.line;
    }
    op->command("table 2 players");
    EXPECT_EQ(said(),
              "table 2 place 0: p4\ntable 2 place 1: *none*\ntable 2 place 2: *none*\n"
              "table 2 place 3: *none*\n");
    op->command("players");
    const std::string all = said();
    EXPECT_NE(all.find("table 1 place 3: p3\n"), std::string::npos);
    EXPECT_NE(all.find("table 2 place 0: p4\n"), std::string::npos);
    // A table beyond the two, a word for a number, a command not offered for one table, and no
    // table at all get the same answer.
    for (const std::string bad : {"table 3 force", "table x players", "table 1 start", "table"}) {
        op->command(bad);
        EXPECT_EQ(said().rfind("table: say table K", 0), 0u) << bad;
    }
}

TEST_F(ClassOperatorTest, ReleaseFindsThePlayersTableAndItsPlaceIsFreeOnceTheWindowLeaves) {
    startWithOperator(2);
    for (int i = 0; i < 4; ++i)
        player("p" + std::to_string(i));
    const int p4 = player("p4");
    op->command("release p4");
    EXPECT_EQ(said(), "table 2 release p4\n");
    // The released player first got place 0, then -1. The place is free only after the connection
    // is dropped below.
    EXPECT_EQ(only(received(p4), "YI"), (std::vector<std::string>{"YI0", "YI-1"}));
    drop(p4);
    EXPECT_EQ(engine(1).playerCount(), 0);
    EXPECT_EQ(front->seating().taken(1), 0);
    // Table 1 is still full, so the newcomer can only get the place p4 left.
    const int again = player("new");
    EXPECT_EQ(only(received(again), "YI"), (std::vector<std::string>{"YI0"}));
    EXPECT_EQ(engine(1).findPlayer("new"), 0);
}

TEST_F(ClassOperatorTest, TheStartOfAReviewRaceSaysTheClassIsNotRanked) {
    // A wrong answer on record for a human named "a", the name of the player who joins below.
    dir.write("answers.csv",
              "game,level,question,text,result,choice_1,choice_2,choice_3,choice_4,name,player,"
              "choice,outcome,time_ms,ranked_time_ms,points,score,roulette,roulette_stop,"
              "roulette_target,roulette_change,right_choice\r\n"
              "2026-01-01T09:00:00+09:00,1,1,3　＋　4　＝ ？,7,1,2,3,4,a,human,1,wrong,900,900,0,"
              "0,,,,,1\r\n");
    review = true;
    startWithOperator(2);
    player("a");
    op->command("start");
    EXPECT_EQ(said(),
              "start: a review race: each table asks its own players' misses, so the class "
              "ranking is left out\n");
}

TEST_F(ClassOperatorTest, StartSayForceAndEndReachEveryTable) {
    startWithOperator(3);
    const int a = player("a");
    // a and b0 to b2 fill table 1, b3 sits at table 2 and table 3 stays empty, which is why the
    // start leaves the third one out.
    for (int i = 0; i < 4; ++i)
        player("b" + std::to_string(i));
    const int ca = chat("a", "10.0.0.1");
    const int cb = chat("b3", "10.0.0.5");
    op->command("start");
    EXPECT_EQ(said(), "");
    EXPECT_TRUE(front->underWay(0));
    EXPECT_TRUE(front->underWay(1));
    EXPECT_FALSE(front->underWay(2));
    // Two tables are under way and the third has no players, so a second start finds nothing to
    // do.
    op->command("start");
    EXPECT_NE(said().find("start: no table could start"), std::string::npos);
    // The two chat windows belong to players at different tables, so both checks together show
    // that the line reached each table.
    op->command("say hello");
    EXPECT_EQ(only(received(ca), "M:").back().find("hello") != std::string::npos, true);
    EXPECT_EQ(only(received(cb), "M:").back().find("hello") != std::string::npos, true);
    op->command("table 1 force");
    EXPECT_EQ(said(), "table 1 forced\n") << "the start waits for readiness: force drops the "
                                             "players who are not ready";
    // True ends the server. b3 is at table 2, which shows that "end" without a table goes beyond
    // the first.
    EXPECT_TRUE(op->command("end"));
    EXPECT_EQ(only(received(cb), "ED").size(), 1u);
    (void)a;
}

}  // namespace
}  // namespace numora::server
