/*
 * Tests the server as it runs with "--headless", from parsing its arguments through start-up,
 * typed commands and end of input to the results file. The plain tests call free functions or one
 * object directly. The fixture tests call start() first, then deliver peers' messages through
 * `sockets` and move the clock by hand with `time.advance`, so a whole game runs without real
 * waiting. Outcomes are read back from the messages queued for each peer, the log text in `out`
 * and the text from errText().
 */
#include <gtest/gtest.h>

#include <sstream>

#include "gameengine.h"
#include "operatorfixture.h"
#include "resultsfile.h"

using namespace numora;
using namespace numora::server;
using namespace numora::server::testing;

// Besides ranges, the table holds the rules between options: "--levels", "--linger", "--results"
// and "--chart" are refused without "--headless", while "--seed", "--web-port" and
// "--no-discovery" stand alone. A lone "2" is accepted for "--levels", and "--web-port" with its
// value missing gets the same range message as a value out of range.
TEST(ServerArguments, ParsedOrRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
        // Compared only when `ok` is false, so accepted cases leave it empty.
        std::string errorPart;
    } cases[] = {
        {{}, true, ""},
        {{"--headless", "--levels", "1-1", "--questions", "2", "--cpu", "a", "--cpu=b"}, true, ""},
        {{"--seed", "42"}, true, ""},
        {{"--headless", "--levels", "2"}, true, ""},
        {{"--headless", "--levels", "3-1"}, false, "lowest first"},
        {{"--headless", "--levels", "0-2"}, false, "1 to 5"},
        {{"--headless", "--questions", "0"}, false, "from 1"},
        {{"--headless", "--cpu", "a", "--cpu", "b", "--cpu", "c", "--cpu", "d"}, false, "three"},
        {{"--seed", "x"}, false, "--seed"},
        {{"--levels", "1-2"}, false, "--headless"},
        {{"--name", "elevenchars"}, false, "10 characters"},
        {{"--headless", "--linger", "0"}, true, ""},
        {{"--headless", "--linger", "-1"}, false, "0 to 3600"},
        {{"--linger", "5"}, false, "--headless"},
        {{"--headless", "--results", "games.csv"}, true, ""},
        {{"--headless", "--results", ""}, false, "name of a file"},
        {{"--results", "games.csv"}, false, "--headless"},
        {{"--headless", "--chart", "race.png"}, true, ""},
        {{"--headless", "--chart="}, false, "PNG file"},
        {{"--chart", "race.png"}, false, "--headless"},
        {{"--headless", "--no-discovery"}, true, ""},
        {{"--no-discovery"}, true, ""},
        {{"--headless", "--web-port", "0"}, true, ""},
        {{"--web-port=65535"}, true, ""},
        {{"--headless", "--web-port", "65536"}, false, "0 to 65535"},
        {{"--headless", "--web-port", "-1"}, false, "0 to 65535"},
        {{"--headless", "--web-port"}, false, "0 to 65535"},
        {{"--headless", "--no-web"}, true, ""},
        {{"--no-web", "--web-port", "8080"}, false, "do not go together"},
        {{"--bogus"}, false, "unknown"},
    };
    for (const Case& c : cases) {
        // The arguments are joined only to show in a failure message which case went wrong.
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        std::string error;
        const auto options = parseServerArguments(c.args, &error);
        EXPECT_EQ(options.has_value(), c.ok) << joined << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << joined << error;
        }
    }
    // A null error pointer is allowed when the caller does not want the reason. The arguments mix
    // "--cpu a" with "--cpu=b" to show that both spellings add to the same list, in the order
    // given.
    const auto options = parseServerArguments(
        {"--headless", "--levels", "1-1", "--questions", "2", "--cpu", "a", "--cpu=b", "--seed=9"},
        nullptr);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->lowestLevel, 1);
    EXPECT_EQ(options->highestLevel, 1);
    EXPECT_EQ(options->questionsPerLevel, 2);
    EXPECT_EQ(options->cpuNames, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(options->seed, 9u);
    EXPECT_TRUE(options->discovery);
    EXPECT_FALSE(parseServerArguments({"--headless", "--no-discovery"}, nullptr)->discovery);
    // The big screen is on, on its default port, unless told otherwise.
    EXPECT_TRUE(options->web);
    // With no port given, webPort tests as false; the default is not filled in by the parser.
    EXPECT_FALSE(options->webPort);
    EXPECT_FALSE(parseServerArguments({"--headless", "--no-web"}, nullptr)->web);
    EXPECT_EQ(parseServerArguments({"--web-port", "8080"}, nullptr)->webPort, 8080);
}

TEST(HeadlessMessages, OnlyTheLatestAreKept) {
    std::ostringstream err;
    HeadlessBoxes boxes(err);
    // Far more boxes are shown than may be kept. The newest sits at the back, so after i = 9999
    // the last entry must be "box 9999" and older ones must have been dropped.
    for (int i = 0; i < 10000; ++i)
        boxes.info("box " + std::to_string(i));
    EXPECT_LE(boxes.shown.size(), HeadlessBoxes::kKept);
    EXPECT_EQ(boxes.shown.back(), "box 9999");
}

// Only a break at the end is removed; one inside the text becomes a plain "\n". A return with no
// "\n" after it is written out as a backslash and an "r", so "x\revquart" gains one visible
// character instead of moving the cursor.
TEST(LogDisplay, LineBreaksAtTheEndGoAndLoneReturnsShow) {
    EXPECT_EQ(logLineForDisplay("1:Ready!\n"), "1:Ready!");
    EXPECT_EQ(logLineForDisplay("a\r\nb\r\n"), "a\nb");
    EXPECT_EQ(logLineForDisplay("`M:x\revquart"), "`M:x\\revquart");
    EXPECT_EQ(logLineForDisplay(SJ("接続待機に成功しました。")), "接続待機に成功しました。");
}

namespace {

// Each test has to call start() before it uses the core, because that is where makeCore runs. A
// test may call start() again, which runs makeCore afresh.
class Headless : public OperatorFixture {
  protected:
    bool start(std::vector<std::string> args) {
        // Added for every test, since the parser refuses options such as "--levels" and "--linger"
        // without it.
        args.insert(args.begin(), "--headless");
        const auto options = parseServerArguments(args, nullptr);
        // EXPECT is used because an ASSERT macro needs a function returning void, and this one
        // hands back startUp's answer so that tests can also expect a refusal.
        EXPECT_TRUE(options);
        // The results file is handed over when the core is made, so the options must be parsed
        // before this and startUp must come after.
        makeCore(options->resultsFile);
        return op->startUp(*options);
    }

    // The fourth player joins, starts the game and leaves; the CPU players
    // play the game to its results.
    void playOneQuestionWith(const std::string& name) {
        const int human = player(name);
        sockets.deliver(human, "`GO");
        // The input may end only after "`GO" has started the game: with no game running, the
        // server would be finished at once.
        op->inputEnded();
        sockets.dropPeer(human);
        // Simulated time moves one second per step, for at most 600 steps, so a game that never
        // ends fails the check below instead of hanging the test.
        for (int second = 0; second < 600 && core->gameRunning(); ++second)
            time.advance(1000);
        // An ASSERT in a helper leaves only the helper; the calling test still goes on to its own
        // checks.
        ASSERT_FALSE(core->gameRunning());
    }
};

}  // namespace

TEST_F(Headless, StartsWithSettingsAndCpuPlayersFromTheOptions) {
    ASSERT_TRUE(start({"--levels", "2-3", "--questions", "5", "--cpu", "神速", "--cpu", "達人"}));
    EXPECT_EQ(sockets.lastListenPort(), 12020);
    EXPECT_EQ(core->engine().startLevel(), 2);
    EXPECT_EQ(core->engine().endLevel(), 3);
    EXPECT_EQ(core->engine().questionsPerLevel(), 5);
    // CPU players take the slots from the front in the order of their options, and the slots left
    // over read "*none*".
    EXPECT_EQ(core->slotNames(),
              (std::array<std::string, 4>{SJ("神速"), SJ("達人"), "*none*", "*none*"}));
    // No option gives this number; it comes with the profile chosen by name.
    EXPECT_EQ(core->engine().players()[0].averageTime, 700);
    const std::string log = out.str();
    EXPECT_NE(log.find("接続待機に成功しました。\n"), std::string::npos);
    EXPECT_NE(log.find("**CPUプレイヤーの追加: [神速]"), std::string::npos);
}

TEST_F(Headless, RefusesCpuChoicesTheDialogWouldRefuse) {
    struct Case {
        std::vector<std::string> cpus;
        std::string errorPart;
    } cases[] = {
        {{"神速", "神速"}, "同じCPUは選択できません。"},
        {{"nobody"}, "no CPU profile named nobody"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args;
        for (const auto& name : c.cpus)
            args.insert(args.end(), {"--cpu", name});
        // Both choices make startUp itself fail, and the port check below shows that they are
        // looked at before the server listens.
        EXPECT_FALSE(start(args));
        EXPECT_NE(errText().find(c.errorPart), std::string::npos) << c.errorPart;
        EXPECT_EQ(sockets.lastListenPort(), 0) << "nothing listens";
    }
    // Values out of range are refused when adding, as from the dialog.
    ASSERT_TRUE(start({"--cpu", "bad"}));
    EXPECT_NE(errText().find("message: CPU設定が不正です。"), std::string::npos);
    EXPECT_EQ(core->cpuCount(), 0);
}

TEST_F(Headless, CommandsRunTheOperatorsButtonsAndAnswerTheirQuestions) {
    ASSERT_TRUE(start({"--cpu", "神速", "--cpu", "達人", "--cpu", "slow"}));
    const int chat = chatWindow("bob");
    // Taking the messages empties the queue, so the exact comparisons below see only what a
    // command sent.
    sockets.takeMessages(chat);

    // Three of the four places are taken, so there is no full table to start with.
    op->command("start");
    EXPECT_NE(errText().find("start: not available now"), std::string::npos);
    op->command("say こんにちは");
    EXPECT_EQ(sockets.takeMessages(chat),
              std::vector<std::string>{"M:" + SJ("(Server) ： こんにちは")});

    // Releasing asks the dialog's question and answers it Yes.
    op->command("release slow");
    EXPECT_NE(errText().find("question: このプレイヤーの参加登録を削除しますか？ -> yes"),
              std::string::npos);
    // Three CPU players less the one released leaves two, which makes room for the two human
    // players who join below.
    EXPECT_EQ(core->cpuCount(), 2);
    op->command("release nobody");
    EXPECT_NE(errText().find("message: 参加解除エラー"), std::string::npos);

    // The fourth player starts the game at once; the buttons follow it.
    const int ken = player("ken");
    player("amy");
    EXPECT_EQ(core->engine().timerState(), GameEngine::kWaitingAtStart);
    op->command("settings 1-2 5");
    EXPECT_NE(errText().find("settings: not available now"), std::string::npos);
    op->command("pause on");
    EXPECT_TRUE(view.isChecked(ids::kPause));
    op->command("pause off");
    EXPECT_FALSE(view.isChecked(ids::kPause));

    // Input ends: the game in progress is played out before the server ends.
    op->inputEnded();
    EXPECT_FALSE(op->finished());
    // Both queues are emptied here so that the replies to "ping" and "end" can be compared
    // exactly.
    sockets.takeMessages(ken);
    sockets.takeMessages(chat);
    // The return value tells whether the server should end: false for "ping", true for "end".
    EXPECT_FALSE(op->command("ping"));
    EXPECT_EQ(sockets.takeMessages(ken), std::vector<std::string>{"PG"});
    EXPECT_TRUE(op->command("end"));
    EXPECT_NE(errText().find("question: ゲームを完全に終了しますか？ -> yes"), std::string::npos);
    EXPECT_EQ(sockets.takeMessages(ken), std::vector<std::string>{"ED"});
    // This queue was last emptied before the ping, so a lone "ED" also shows that "PG" went to the
    // player but not to the chat window.
    EXPECT_EQ(sockets.takeMessages(chat), std::vector<std::string>{"ED"});
}

TEST_F(Headless, EndOfInputEndsAtOnceWhenNoGameRuns) {
    ASSERT_TRUE(start({}));
    const int chat = chatWindow("bob");
    sockets.takeMessages(chat);
    EXPECT_FALSE(op->finished());
    op->inputEnded();
    EXPECT_TRUE(op->finished());
    // finished() only reports that the server may end; "ED" goes out with endNow().
    op->endNow();
    EXPECT_EQ(sockets.takeMessages(chat), std::vector<std::string>{"ED"});
}

// With the input gone, the game in progress is played out, and its results
// stay on the screens for the linger time before "ED".
TEST_F(Headless, ResultsOfAGamePlayedOutStayForTheLingerTime) {
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "1", "--linger", "5", "--cpu", "神速",
                       "--cpu", "達人", "--cpu", "slow"}));
    const int ken = player("ken");
    sockets.deliver(ken, "`GO");
    ASSERT_TRUE(core->gameRunning());
    // The order matters: the input ends while the game runs, so the server waits for it. The only
    // human then leaves, and the CPU players carry the game to its end.
    op->inputEnded();
    sockets.dropPeer(ken);
    for (int second = 0; second < 600 && core->gameRunning(); ++second)
        time.advance(1000);
    ASSERT_FALSE(core->gameRunning());
    EXPECT_NE(out.str().find("問題作成終了。"), std::string::npos);
    EXPECT_FALSE(op->finished());
    // The two steps fall on either side of the 5 second linger: 4900 ms is still short of it, and
    // 4900 + 200 = 5100 ms is past it.
    time.advance(4900);
    EXPECT_FALSE(op->finished());
    time.advance(200);
    EXPECT_TRUE(op->finished());
}

TEST_F(Headless, AFinishedGameIsKeptInTheResultsFile) {
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "1", "--cpu", "神速", "--cpu", "達人",
                       "--cpu", "slow"}));
    // The name holds a comma and a quote, the characters that would break a CSV row if written as
    // they are.
    playOneQuestionWith("a,\"b");

    // The rows follow the final table the server logged, winner first.
    std::vector<std::string> ranked;
    std::istringstream log(out.str());
    for (std::string line; std::getline(log, line);) {
        // rfind with position 0 tests for a prefix. The name lies between "[ " and " ](": in "[
        // ken ](" the end is found at 5, so 5 - 2 = 3 characters are taken from position 2.
        if (line.rfind("[ ", 0) == 0)
            ranked.push_back(line.substr(2, line.find(" ](") - 2));
    }
    ASSERT_EQ(ranked.size(), 4u);
    const std::string csv = dir.read("results.csv");
    // The file must open with the UTF-8 byte order mark and then the header record. The splitting
    // below relies on this, so a mismatch stops the test.
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF" + results::record(results::header()), 0), 0u) << csv;
    std::vector<std::string> rows;
    // Starts after the header's line break and cuts at each "\r\n". This needs every record to end
    // in "\r\n" and no field to contain one.
    for (std::size_t at = csv.find("\r\n") + 2; at < csv.size(); at = csv.find("\r\n", at) + 2)
        rows.push_back(csv.substr(at, csv.find("\r\n", at) - at));
    ASSERT_EQ(rows.size(), 4u);
    for (int rank = 0; rank < 4; ++rank) {
        const std::string& name = ranked[rank];  // the log is shown in UTF-8
        const bool human = name == "a,\"b";
        // Only the middle of the row is compared, as the columns before it are not fixed here. A
        // CPU player "slow" in third place gives ",7,1-1,1,3,slow,cpu,slow,", while the human's
        // row leaves the column after the kind empty.
        const std::string expected = ",7,1-1,1," + std::to_string(rank + 1) + "," +
                                     results::field(name) + (human ? ",human,," : ",cpu," + name + ",");
        EXPECT_NE(rows[rank].find(expected), std::string::npos) << rows[rank];
    }
}

TEST_F(Headless, AResultsFileThatCannotBeWrittenIsOnlyLogged) {
    // startUp does not refuse the missing folder; the failure shows only when the finished game is
    // written.
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "1", "--results", "no/such/games.csv",
                       "--cpu", "神速", "--cpu", "達人", "--cpu", "slow"}));
    playOneQuestionWith("ken");
    EXPECT_NE(out.str().find("結果ファイル"), std::string::npos);
    EXPECT_NE(out.str().find("No such file or directory"), std::string::npos) << "and why";
    // The failure must not raise a message box, and the missing folder must not be created on the
    // way.
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// The files a game ends with are checked before the server starts, so that
// no game's results are lost to a folder that was mistyped.
TEST(HeadlessOutputFiles, AreCheckedAtStart) {
    const testsupport::ScratchFolder dir("outputs");
    // "folder" is a real directory and "plain" an ordinary file, so the cases can use one where
    // the other is needed.
    std::filesystem::create_directory(dir / "folder");
    dir.write("plain", "x");
    const std::string d = dir.path().string();
    struct Case {
        const char* name;
        std::string results;
        std::string chart;
        std::vector<std::string> said;  // parts of what standard error says
    };
    const std::vector<Case> cases = {
        {"both fine", d + "/results.csv", d + "/folder/race.png", {}},
        {"default results, no chart", "results.csv", "", {}},
        {"results folder missing",
         d + "/no/such/games.csv",
         "",
         {"--results " + d + "/no/such/games.csv", "the folder " + d + "/no/such does not exist"}},
        {"chart folder missing",
         d + "/results.csv",
         d + "/gone/race.png",
         {"--chart " + d + "/gone/race.png", "does not exist"}},
        {"results is a folder", d + "/folder", "", {"--results", "it is a folder"}},
        {"folder is a file", d + "/plain/games.csv", "", {"--results", "plain does not exist"}},
        {"both wrong",
         d + "/x/r.csv",
         d + "/y/c.png",
         {"--results " + d + "/x/r.csv", "--chart " + d + "/y/c.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.resultsFile = c.results;
        options.chartFile = c.chart;
        std::ostringstream err;
        // An empty `said` means two things: the check returns true and prints nothing. In the
        // "both wrong" case both paths must be named, so the check may not stop at the first bad
        // one.
        EXPECT_EQ(outputFilesWritable(options, err), c.said.empty());
        for (const std::string& part : c.said)
            EXPECT_NE(err.str().find(part), std::string::npos) << err.str();
        if (c.said.empty()) {
            EXPECT_EQ(err.str(), "");
        }
    }
}

TEST_F(Headless, UnknownAndMalformedCommandsSayWhy) {
    ASSERT_TRUE(start({}));
    // A known command at the wrong time, like "force", gets a different answer from an unknown one
    // like "jump". A well-formed but reversed range, "3-1", is likewise told apart from "x", which
    // gets the usage text.
    struct Case {
        const char* line;
        const char* errorPart;
    } cases[] = {
        {"jump", "unknown command: jump"},
        {"pause maybe", "pause on or pause off"},
        {"force", "force: not available now"},
        {"settings 3-1", "settings not usable"},
        {"settings x", "settings L-H"},
        {"cpu", "name up to three"},
        {"say \xF0\x9F\x98\x80", "cannot be sent"},
    };
    for (const Case& c : cases) {
        // A refused command returns false, so a typing mistake does not end the server.
        EXPECT_FALSE(op->command(c.line));
        EXPECT_NE(errText().find(c.errorPart), std::string::npos) << c.line;
    }
    // A valid settings change outside a game is applied and "DF" goes out.
    const int chat = chatWindow("bob");
    sockets.takeMessages(chat);
    op->command("settings 2-4 15");
    EXPECT_EQ(core->engine().questionsPerLevel(), 15);
    // The order is part of the check: the notice with the new levels and question count comes
    // first, then "DF".
    EXPECT_EQ(sockets.takeMessages(chat),
              (std::vector<std::string>{
                  "M:" + SJ("***ゲーム設定の変更が行われました。Lv.2～Lv.4, 各レベル15問"), "DF"}));
}
