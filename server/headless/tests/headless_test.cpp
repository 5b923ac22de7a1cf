/*
 * Checks the server's command line and its run without a window, from argument parsing to whole
 * games and the files they leave behind. The plain tests call the parser, the usage text, the log
 * display and the output path check directly. The fixture tests turn arguments into options, build
 * a core from them and start it; fake sockets then play the people and a fake clock moves the game
 * on. Results are read back from the log, standard error, the messages each connection received
 * and the CSV files. The server must be started before players join, and a game only progresses
 * while the test advances the clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>

#include "answersfile.h"
#include "csvreader.h"
#include "gameengine.h"
#include "operatorfixture.h"
#include "resultsfile.h"

using namespace numora;
using namespace numora::server;
using namespace numora::server::testing;
using text::format;

// Each row gives the arguments, whether they are accepted and, for a refusal, a piece of the
// reason. The piece is searched for rather than compared, so the rest of the wording may change.
// Two rows fix the order of judging: a bad --seed is not rescued by a good one after it, and
// --help lets --levels through without --headless.
TEST(ServerArguments, ParsedOrRefusedWithAReason) {
    struct Case {
        std::vector<std::string> args;
        bool ok;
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
        {{"--headless", "--answers", "every.csv"}, true, ""},
        {{"--headless", "--answers="}, false, "name of a file"},
        {{"--answers", "every.csv"}, false, "--headless"},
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
        {{"--bogus=3"}, false, "unknown argument: --bogus=3"},
        {{"--headless", "stray"}, false, "unknown argument: stray"},
        {{"-x"}, false, "unknown argument: -x"},
        {{"-h"}, true, ""},
        {{"--headless", "--seed"}, false, "--seed needs a number"},
        {{"--seed", "x", "--seed", "1"}, false, "--seed needs a number"},
        {{"--no-web=1"}, false, "--no-web takes no value"},
        {{"--levels", "1-2", "--help"}, true, ""},
        {{"--chart", "x.png"},
         false,
         "--levels, --questions, --cpu, --linger, --results, --answers and --chart are for "
         "--headless"},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args)
            joined += a + " ";
        std::string error;
        // The reason for a refusal is written to the string passed in. Calls further down pass
        // nullptr, including ones that are refused, so the parser has to cope with having nowhere
        // to write.
        const auto options = parseServerArguments(c.args, &error);
        EXPECT_EQ(options.has_value(), c.ok) << joined << error;
        if (!c.ok) {
            EXPECT_NE(error.find(c.errorPart), std::string::npos) << joined << error;
        }
    }
    const auto options = parseServerArguments(
        {"--headless", "--levels", "1-1", "--questions", "2", "--cpu", "a", "--cpu=b", "--seed=9"},
        nullptr);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->lowestLevel, 1);
    EXPECT_EQ(options->highestLevel, 1);
    EXPECT_EQ(options->questionsPerLevel, 2);
    // --cpu adds a name each time it is given, in order and in both spellings, while a repeated
    // --seed replaces the earlier value.
    EXPECT_EQ(options->cpuNames, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(options->seed, 9u);
    EXPECT_TRUE(options->discovery);
    EXPECT_EQ(options->answersFile, "answers.csv");
    EXPECT_EQ(parseServerArguments({"--headless", "--answers", "a/b.csv"}, nullptr)->answersFile,
              "a/b.csv");
    EXPECT_FALSE(parseServerArguments({"--headless", "--no-discovery"}, nullptr)->discovery);
    // --review in either mode; off unless given.
    EXPECT_FALSE(options->review);
    EXPECT_TRUE(parseServerArguments({"--headless", "--review"}, nullptr)->review);
    EXPECT_TRUE(parseServerArguments({"--review", "--tables", "3"}, nullptr)->review);
    // The big screen is on, on its default port, unless told otherwise.
    EXPECT_TRUE(options->web);
    EXPECT_FALSE(options->webPort);
    EXPECT_FALSE(parseServerArguments({"--headless", "--no-web"}, nullptr)->web);
    EXPECT_EQ(parseServerArguments({"--web-port", "8080"}, nullptr)->webPort, 8080);
}

// An option that needs a value takes the next word whatever it looks like. Here --name swallows
// "--headless", so that word becomes the operator's name and headless mode stays off.
TEST(ServerArguments, ValuesAreTakenAsTyped) {
    const auto options =
        parseServerArguments({"--name", "--headless", "--seed", "1", "--seed=2"}, nullptr);
    ASSERT_TRUE(options);
    EXPECT_EQ(options->operatorName, "--headless");
    EXPECT_FALSE(options->headless);
    EXPECT_EQ(options->seed, 2u);  // the last one given
    // The value starts after the first equals sign, so "--answers=a=b.csv" yields "a=b.csv" and
    // not "b.csv" or "a".
    const auto files =
        parseServerArguments({"--headless", "--answers=a=b.csv", "--results", "\xff.csv"}, nullptr);
    ASSERT_TRUE(files);
    EXPECT_EQ(files->answersFile, "a=b.csv");
    EXPECT_EQ(files->resultsFile, "\xff.csv");  // the bytes, UTF-8 or not
    EXPECT_TRUE(parseServerArguments({"-h"}, nullptr)->help);
}

// The usage text and the parser are made from one list: every option the text
// lists is one the parser takes, and the synopsis puts each in its place.
TEST(ServerArguments, TheUsageListsWhatTheParserTakes) {
    // Sample values for the placeholders of the usage text. A new placeholder needs an entry here,
    // or its option is tried without a value and refused.
    const std::map<std::string, std::string> valueFor = {{"L-H", "1-2"},    {"N", "1"},
                                                         {"NAME", "a"},     {"SECONDS", "1"},
                                                         {"FILE", "f.csv"}, {"FILE.png", "f.png"}};
    std::istringstream usage(serverUsage());
    // The window's synopsis, over as many lines as it takes.
    std::string windowLine;
    // The loop also consumes the line that stops it, the start of the next synopsis, without
    // adding it to windowLine. If no line matched, it would read to the end and leave nothing for
    // the option loop, which the count below would catch.
    for (std::string line; std::getline(usage, line) && line.rfind("       numora_s", 0) != 0;)
        windowLine += line;
    int listed = 0;
    for (std::string line; std::getline(usage, line);) {
        EXPECT_LE(line.size(), 90u) << line;
        if (line.rfind("  --", 0) != 0)
            continue;
        ++listed;
        std::istringstream words(line);
        std::string option, value;
        // For an option without a value, the second word is the start of its description. It is
        // passed on only if it matches a placeholder, so a description must not begin with a word
        // such as "FILE".
        words >> option >> value;
        std::vector<std::string> args = {"--headless", option};
        if (valueFor.count(value))
            args.push_back(valueFor.at(value));
        if (option == "--roster")  // a roster seats a class
            args.insert(args.end(), {"--tables", "2"});
        std::string error;
        EXPECT_TRUE(parseServerArguments(args, &error)) << line << ": " << error;
        // Parses the same arguments again without the leading --headless. A refusal now means the
        // option belongs to headless mode alone, since the full list has just been accepted.
        const bool headlessOnly =
            !parseServerArguments(std::vector<std::string>(args.begin() + 1, args.end()), nullptr);
        // Compares two truths: the option is absent from the window's synopsis exactly when it is
        // for headless mode or is one of the two named exceptions. Those two parse without the
        // leading --headless, so the second parse cannot sort them out.
        EXPECT_EQ(windowLine.find(option) == std::string::npos,
                  headlessOnly || option == "--help" || option == "--headless")
            << option;
    }
    // Guards against a loop that matched no lines and so checked nothing. Adding or removing a
    // listed option means changing this number.
    EXPECT_EQ(listed, 17);
    EXPECT_NE(serverUsage().find("[--cpu NAME]..."), std::string::npos);
    EXPECT_NE(windowLine.find("[--web-port N | --no-web]"), std::string::npos);
}

// Sends far more messages than may be kept. The store must stay within kKept by dropping old
// entries, with the newest last, so a long run does not grow without limit.
TEST(HeadlessMessages, OnlyTheLatestAreKept) {
    std::ostringstream err;
    HeadlessBoxes boxes(err);
    for (int i = 0; i < 10000; ++i)
        boxes.info("box " + std::to_string(i));
    EXPECT_LE(boxes.shown.size(), HeadlessBoxes::kKept);
    EXPECT_EQ(boxes.shown.back(), "box 9999");
}

// A line break inside the text is kept as a plain newline, and one at the end is removed. A
// carriage return on its own is spelled out as a backslash and an r, because a terminal would
// otherwise jump back and overwrite the start of the line.
TEST(LogDisplay, LineBreaksAtTheEndGoAndLoneReturnsShow) {
    EXPECT_EQ(logLineForDisplay("1:Ready!\n"), "1:Ready!");
    EXPECT_EQ(logLineForDisplay("a\r\nb\r\n"), "a\nb");
    EXPECT_EQ(logLineForDisplay("`M:x\revquart"), "`M:x\\revquart");
    EXPECT_EQ(logLineForDisplay(SJ("接続待機に成功しました。")), "接続待機に成功しました。");
}

namespace {

// Adds to the operator fixture the two steps these tests share: starting from command-line words,
// and playing a game to its end without a person at the table.
class Headless : public OperatorFixture {
  protected:
    // Puts --headless in front, so tests list just the options that matter to them. The arguments
    // must be ones the parser accepts, as the options are used right afterwards. The result is
    // that of startUp, which is false when the server refuses to start.
    bool start(std::vector<std::string> args) {
        args.insert(args.begin(), "--headless");
        const auto options = parseServerArguments(args, nullptr);
        EXPECT_TRUE(options);
        // The file names are handed over when the core is made, so this has to come before
        // startUp. Anything the core is to be built with, such as the fixture's files, must be set
        // before start is called.
        makeCore(options->resultsFile, options->answersFile);
        return op->startUp(*options);
    }

    // The fourth player joins, starts the game and leaves; the CPU players
    // play the game to its results.
    void playOneQuestionWith(const std::string& name) {
        const int human = player(name);
        sockets.deliver(human, "`GO");
        // The input ends while the game is running, so the server plays on instead of finishing.
        // Three CPU players have to be seated already, or the joining player would not be the
        // fourth.
        op->inputEnded();
        sockets.dropPeer(human);
        // Moves the clock one second at a time for at most 600 seconds, so a game that hangs fails
        // the test instead of blocking it. The number of questions comes from the options,
        // whatever the helper's name suggests.
        for (int second = 0; second < 600 && core->gameRunning(); ++second)
            time.advance(1000);
        // A failed ASSERT leaves this helper, not the test that called it, which goes on to its
        // own checks.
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
    // CPU players fill the places from the first one in the order of the --cpu options, and an
    // empty place reads "*none*".
    EXPECT_EQ(core->slotNames(),
              (std::array<std::string, 4>{SJ("神速"), SJ("達人"), "*none*", "*none*"}));
    EXPECT_EQ(core->engine().players()[0].averageTime, 700);
    const std::string log = out.str();
    EXPECT_NE(log.find("接続待機に成功しました。\n"), std::string::npos);
    EXPECT_NE(log.find("**CPUプレイヤーの追加: [神速]"), std::string::npos);
}

// Choosing the same profile twice, or one that does not exist, stops the start before the port is
// opened. The recorded port staying 0 proves that order.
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
        EXPECT_FALSE(start(args));
        EXPECT_NE(errText().find(c.errorPart), std::string::npos) << c.errorPart;
        EXPECT_EQ(sockets.lastListenPort(), 0) << "nothing listens";
    }
    // Values out of range are refused when adding, as from the dialog.
    ASSERT_TRUE(start({"--cpu", "bad"}));
    // Unlike an unknown name, a profile with unusable values does not stop the start. The server
    // runs, says why in a message and has no CPU player.
    EXPECT_NE(errText().find("message: CPU設定が不正です。"), std::string::npos);
    EXPECT_EQ(core->cpuCount(), 0);
}

// Runs one session by typed commands. A command whose button is disabled answers "not available
// now", and a question a button would ask is answered yes and noted on standard error.
TEST_F(Headless, CommandsRunTheOperatorsButtonsAndAnswerTheirQuestions) {
    ASSERT_TRUE(start({"--cpu", "神速", "--cpu", "達人", "--cpu", "slow"}));
    const int chat = chatWindow("bob");
    // Throws away what was sent on joining, so that the comparison below sees just the message
    // caused by the command.
    sockets.takeMessages(chat);

    op->command("start");
    EXPECT_NE(errText().find("start: not available now"), std::string::npos);
    op->command("say こんにちは");
    EXPECT_EQ(sockets.takeMessages(chat),
              std::vector<std::string>{"M:" + SJ("(Server) ： こんにちは")});

    // Releasing asks the dialog's question and answers it Yes.
    op->command("release slow");
    EXPECT_NE(errText().find("question: このプレイヤーの参加登録を削除しますか？ -> yes"),
              std::string::npos);
    EXPECT_EQ(core->cpuCount(), 2);
    op->command("release nobody");
    EXPECT_NE(errText().find("message: 参加解除エラー"), std::string::npos);

    // The fourth player starts the game at once; the buttons follow it.
    const int ken = player("ken");
    // Three CPU players less the released one leave two; ken makes three and amy four, which fills
    // the table and starts the game.
    player("amy");
    EXPECT_EQ(core->engine().timerState(), TimerState::WaitingAtStart);
    op->command("settings 1-2 5");
    EXPECT_NE(errText().find("settings: not available now"), std::string::npos);
    op->command("pause on");
    EXPECT_TRUE(view.isChecked(ids::kPause));
    op->command("pause off");
    EXPECT_FALSE(view.isChecked(ids::kPause));

    // Input ends: the game in progress is played out before the server ends.
    op->inputEnded();
    EXPECT_FALSE(op->finished());
    sockets.takeMessages(ken);
    sockets.takeMessages(chat);
    // The return value tells the caller whether to stop: false for an ordinary command, true for
    // "end". Commands still work after inputEnded, as the game is being played out.
    EXPECT_FALSE(op->command("ping"));
    EXPECT_EQ(sockets.takeMessages(ken), std::vector<std::string>{"PG"});
    EXPECT_TRUE(op->command("end"));
    EXPECT_NE(errText().find("question: ゲームを完全に終了しますか？ -> yes"), std::string::npos);
    EXPECT_EQ(sockets.takeMessages(ken), std::vector<std::string>{"ED"});
    EXPECT_EQ(
        sockets.takeMessages(chat),
        (std::vector<std::string>{SJ("M:***Serverの命令によりゲームが終了されました。"), "ED"}));
}

TEST_F(Headless, EndOfInputEndsAtOnceWhenNoGameRuns) {
    ASSERT_TRUE(start({}));
    const int chat = chatWindow("bob");
    sockets.takeMessages(chat);
    EXPECT_FALSE(op->finished());
    op->inputEnded();
    // Becoming finished does not itself say goodbye to the clients. The "ED" message goes out with
    // endNow, which the caller runs afterwards. With no game played there is no waiting time
    // either.
    EXPECT_TRUE(op->finished());
    op->endNow();
    EXPECT_EQ(
        sockets.takeMessages(chat),
        (std::vector<std::string>{SJ("M:***Serverの命令によりゲームが終了されました。"), "ED"}));
}

// With the input gone, the game in progress is played out, and its results
// stay on the screens for the linger time before "ED".
TEST_F(Headless, ResultsOfAGamePlayedOutStayForTheLingerTime) {
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "1", "--linger", "5", "--cpu", "神速",
                       "--cpu", "達人", "--cpu", "slow"}));
    const int ken = player("ken");
    sockets.deliver(ken, "`GO");
    ASSERT_TRUE(core->gameRunning());
    op->inputEnded();
    sockets.dropPeer(ken);
    for (int second = 0; second < 600 && core->gameRunning(); ++second)
        time.advance(1000);
    ASSERT_FALSE(core->gameRunning());
    EXPECT_NE(out.str().find("問題作成終了。"), std::string::npos);
    EXPECT_FALSE(op->finished());
    // The linger time is 5 seconds. The clock is checked at 4.9 and then at 5.1 seconds, on either
    // side of the limit, so the test does not depend on what happens at the exact moment.
    time.advance(4900);
    EXPECT_FALSE(op->finished());
    time.advance(200);
    EXPECT_TRUE(op->finished());
}

TEST_F(Headless, AFinishedGameIsKeptInTheResultsFile) {
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "1", "--cpu", "神速", "--cpu", "達人",
                       "--cpu", "slow"}));
    // The name holds a comma and a quote, the two characters that would split or spoil a CSV row
    // if written bare.
    playOneQuestionWith("a,\"b");

    // The rows follow the final table the server logged, winner first.
    std::vector<std::string> ranked;
    std::istringstream log(out.str());
    for (std::string line; std::getline(log, line);) {
        // Picks the names from table lines shaped "[ name ](". In "[ ken ](" the closing part is
        // found at 5, so 5 - 2 = 3 characters are taken from position 2, giving "ken".
        if (line.rfind("[ ", 0) == 0)
            ranked.push_back(line.substr(2, line.find(" ](") - 2));
    }
    ASSERT_EQ(ranked.size(), 4u);
    const std::string csv = dir.read("results.csv");
    // The file must open with the UTF-8 byte order mark, directly followed by the header record.
    ASSERT_EQ(csv.rfind("\xEF\xBB\xBF" + results::record(results::header()), 0), 0u) << csv;
    std::vector<std::string> rows;
    // Starts behind the header and steps from one CRLF to the next. The last row has to end in
    // CRLF too: without it find returns npos, and npos + 2 wraps round to 1, back near the start
    // of the file.
    for (std::size_t at = csv.find("\r\n") + 2; at < csv.size(); at = csv.find("\r\n", at) + 2)
        rows.push_back(csv.substr(at, csv.find("\r\n", at) - at));
    ASSERT_EQ(rows.size(), 4u);
    for (int rank = 0; rank < 4; ++rank) {
        const std::string& name = ranked[rank];  // the log is shown in UTF-8
        const bool human = name == "a,\"b";
        // Begins with a comma because the columns before it are not compared. For a CPU winner
        // named 神速 it reads ",7,L1-L1,1,1,神速,cpu,神速,"; for a human the column after the kind is
        // empty.
        const std::string expected = ",7,L1-L1,1," + std::to_string(rank + 1) + "," +
                                     results::field(name) +
                                     (human ? ",human,," : ",cpu," + name + ",");
        EXPECT_NE(rows[rank].find(expected), std::string::npos) << rows[rank];
    }
}

// startUp accepts a path whose folder is missing; the check of folders is a separate function,
// tested below. The failure shows up when the game ends: it is logged with the system's reason,
// opens no message box and creates no folder.
TEST_F(Headless, AResultsFileThatCannotBeWrittenIsOnlyLogged) {
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "1", "--results", "no/such/games.csv",
                       "--cpu", "神速", "--cpu", "達人", "--cpu", "slow"}));
    playOneQuestionWith("ken");
    EXPECT_NE(out.str().find("結果ファイル"), std::string::npos);
    EXPECT_NE(out.str().find("No such file or directory"), std::string::npos) << "and why";
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// The core reads and writes its files only through the files it is given: the
// options, the log and the results all live in memory here, and a disk too
// small for a game's rows leaves the results file exactly as it was.
TEST_F(Headless, ACoreWithItsFilesInMemoryKeepsAGameWholeOrNotAtAll) {
    struct Case {
        const char* name;
        std::size_t room;  // bytes the memory disk holds beyond what is there at the start
        bool kept;
    };
    // One mebibyte is ample for four rows, while 200 bytes cannot take them.
    const Case cases[] = {{"room for the game", 1 << 20, true}, {"a full disk", 200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fakes::MemoryFiles memory;
        const std::string before =
            "\xEF\xBB\xBF" + results::record(results::header()) + "old,row\r\n";
        memory.write(dir / "options.dat", "q_number 1\nlogging game.log\n");
        memory.write(dir / "results.csv", before);
        memory.setCapacity(before.size() + c.room);
        files = &memory;
        // Both passes share the fixture's log, so it is emptied to keep one pass's text out of the
        // other's checks.
        out.str("");
        ASSERT_TRUE(start({"--levels", "1-1", "--questions", "5", "--cpu", "神速", "--cpu", "達人",
                           "--cpu", "slow"}));
        // The command line asks for 5 questions, yet 1 is in force: the value in options.dat wins
        // here, which also proves that the file was read from memory.
        EXPECT_EQ(core->engine().questionsPerLevel(), 1) << "q_number of the options in memory";
        playOneQuestionWith("ken");

        const std::string csv = *memory.read(dir / "results.csv");
        EXPECT_EQ(csv.rfind(before, 0), 0u);
        if (c.kept) {
            // Six line ends: the header and the old row, then one row for each of the four
            // players.
            EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 2 + 4);
            EXPECT_EQ(out.str().find("結果ファイル"), std::string::npos);
            EXPECT_NE(memory.read(dir / "game.log")->find("\r\n"), std::string::npos);
        } else {
            EXPECT_EQ(csv, before);
            EXPECT_NE(out.str().find("結果ファイル"), std::string::npos);
        }
        // Nothing may have slipped past the given files onto the real disk.
        EXPECT_FALSE(std::filesystem::exists(dir / "game.log"));
        EXPECT_FALSE(std::filesystem::exists(dir / "results.csv"));
        // The core was made with a pointer to this pass's memory files, so both objects are
        // dropped while those still exist. The next pass builds new ones.
        op.reset();
        core.reset();
    }
}

// The files a game ends with are checked before the server starts, so that
// no game's results are lost to a folder that was mistyped.
TEST(HeadlessOutputFiles, AreCheckedAtStart) {
    const testsupport::ScratchFolder dir("outputs");
    std::filesystem::create_directory(dir / "folder");
    dir.write("plain", "x");
    const std::string d = dir.path().string();
    struct Case {
        const char* name;
        std::string results;
        std::string chart;
        std::vector<std::string> said;  // parts of what standard error says
        // The default lets the rows that are not about answers leave this field out.
        std::string answers = "answers.csv";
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
        {"answers folder missing",
         d + "/results.csv",
         "",
         {"--answers " + d + "/gone/a.csv", "the folder " + d + "/gone does not exist"},
         d + "/gone/a.csv"},
        {"answers is a folder",
         d + "/results.csv",
         "",
         {"--answers", "it is a folder"},
         d + "/folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options;
        options.resultsFile = c.results;
        options.chartFile = c.chart;
        options.answersFile = c.answers;
        std::ostringstream err;
        // The result is true exactly when nothing is reported. The checking does not stop at the
        // first problem: the "both wrong" row expects the results path and the chart path in one
        // run.
        EXPECT_EQ(outputFilesWritable(options, err), c.said.empty());
        for (const std::string& part : c.said)
            EXPECT_NE(err.str().find(part), std::string::npos) << err.str();
        if (c.said.empty()) {
            EXPECT_EQ(err.str(), "");
        }
    }
}

// A refused command returns false, so a typing mistake does not end the server. The two bad
// settings differ: "x" has the wrong shape and gets the usage, while "3-1" has the right shape but
// its levels are the wrong way round.
TEST_F(Headless, UnknownAndMalformedCommandsSayWhy) {
    ASSERT_TRUE(start({}));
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
        EXPECT_FALSE(op->command(c.line));
        EXPECT_NE(errText().find(c.errorPart), std::string::npos) << c.line;
    }
    // A valid settings change outside a game is applied and "DF" goes out.
    const int chat = chatWindow("bob");
    sockets.takeMessages(chat);
    op->command("settings 2-4 15");
    EXPECT_EQ(core->engine().questionsPerLevel(), 15);
    EXPECT_EQ(sockets.takeMessages(chat),
              (std::vector<std::string>{
                  "M:" + SJ("***ゲーム設定の変更が行われました。Lv.2～Lv.4, 各レベル15問"), "DF"}));
}

// A seeded game played to its end: every question the human's window was
// shown is in answers.csv with what the window was told of its judging.
TEST_F(Headless, EveryAnswerOfAGameIsKeptAsThePlayersSawIt) {
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "3", "--cpu", "神速", "--cpu", "達人",
                       "--cpu", "slow"}));
    const int ken = player("ken");
    sockets.deliver(ken, "`GO");
    // One question as ken's connection saw it, gathered from several messages and later compared
    // with the rows of answers.csv. A correct of -1 means that no "AW" message came, and it
    // matches no choice.
    struct Shown {
        std::string text, result;
        std::vector<std::string> choices;
        int correct = -1;
        int score = 0;  // ken's, after the question
    };
    std::vector<Shown> shown;
    int answers = 0;
    // At most 2000 steps of 100 ms, or 200 seconds of game time. Replies sent while a batch is
    // handled lead to messages that are read in a later step.
    for (int step = 0; step < 2000 && core->gameRunning(); ++step) {
        for (const std::string& m : sockets.takeMessages(ken)) {
            const std::string payload = m.substr(2);
            // "QT" opens a new entry and the following messages fill the last one, so it has to
            // come first. Scores can arrive before any question, which is why the "G4" branch
            // checks for an empty list. The result is the last word of "QD".
            if (m.rfind("QT", 0) == 0)
                shown.emplace_back();
            else if (m.rfind("Q:", 0) == 0)
                shown.back().text = text::toUtf8(payload);
            else if (m.size() == 2 + payload.size() && m[1] == 'A' && m[0] >= '1' && m[0] <= '4')
                shown.back().choices.push_back(payload);
            else if (m.rfind("QD", 0) == 0)
                shown.back().result = text::toUtf8(payload.substr(payload.rfind(' ') + 1));
            else if (m.rfind("AW", 0) == 0)
                shown.back().correct = payload[0] - '0';
            else if (m.rfind("G4", 0) == 0 && !shown.empty())  // ken is in the fourth place
                shown.back().score = std::stoi(payload);
            // The fourth choice completes the question, and ken's window then reports that it is
            // ready.
            if (m == "4A" + payload)
                sockets.deliver(ken, "`QO");
            // The choice is sent counting from 0 and stored counting from 1. The first answer goes
            // out as "`A:0,1000" and appears in the file as choice 1 with 1000; the next as choice
            // 2 with 1001.
            if (m == "RG") {
                // ken answers 1, 2, 3, ... in turn.
                sockets.deliver(ken, format("`A:%d,%d", answers % 4, 1000 + answers));
                ++answers;
            }
        }
        time.advance(100);
    }
    ASSERT_FALSE(core->gameRunning());
    ASSERT_EQ(shown.size(), 3u);
    const auto table = records::readTable(dir.read("answers.csv"));
    ASSERT_EQ(table.size(), 1 + 3 * 4u);
    EXPECT_EQ(table[0], answers::header());
    int before = 0;
    for (int q = 0; q < 3; ++q) {
        SCOPED_TRACE(q);
        for (int slot = 0; slot < 4; ++slot) {
            // Skips the header, then four rows for each question in the order of the places:
            // question 1, place 2, both counted from 0, is row 1 + 4 + 2 = 7.
            const auto& row = table[1 + q * 4 + slot];
            EXPECT_EQ(row[2], std::to_string(q + 1));
            EXPECT_EQ(row[3], shown[q].text);
            EXPECT_EQ(row[4], shown[q].result);
            EXPECT_EQ(std::vector<std::string>(row.begin() + 5, row.begin() + 9), shown[q].choices);
        }
        const auto& kens = table[1 + q * 4 + 3];
        ASSERT_EQ(kens[9], "ken");
        EXPECT_EQ(kens[10], "human");
        EXPECT_EQ(kens[11], std::to_string(q % 4 + 1));
        // Both sides count from 0 here, as the "AW" digit does, unlike the stored choice in column
        // 11.
        EXPECT_EQ(kens[12], q % 4 == shown[q].correct ? "right" : "wrong");
        EXPECT_EQ(kens[13], std::to_string(1000 + q));
        // This column holds the change made by the question, not the total, so the score after the
        // previous question is carried along. A total going from 30 to 20 would be stored as -10.
        EXPECT_EQ(kens[15], std::to_string(shown[q].score - before));
        before = shown[q].score;
    }
    // The results of the game name it as its answers do.
    const auto results = records::readTable(dir.read("results.csv"));
    ASSERT_EQ(results.size(), 5u);
    // The last column of a result row equals the first column of an answer row, which lets the two
    // files be joined by game.
    EXPECT_EQ(results[1].back(), table[1][0]);
}

// A file that cannot be written is said once a game in the log, and the
// game goes on.
TEST_F(Headless, AnAnswersFileThatCannotBeWrittenIsLoggedOnceAGame) {
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "3", "--answers", "no/such/answers.csv",
                       "--cpu", "神速", "--cpu", "達人", "--cpu", "slow"}));
    playOneQuestionWith("ken");
    auto count = [&] {
        const std::string log = out.str();
        int n = 0;
        // Searching on from the next byte is fine although the text is UTF-8: the match starts
        // with a lead byte, and the bytes inside a character can never be one.
        for (std::size_t at = log.find("解答ファイル"); at != std::string::npos;
             at = log.find("解答ファイル", at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(), 1);
    EXPECT_NE(out.str().find("No such file or directory"), std::string::npos);
    // The header and four players' rows: losing the answers file must not cost the results file.
    EXPECT_EQ(records::readTable(dir.read("results.csv")).size(), 5u) << "the game went on";
    EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

// The disk in memory fills: each question's rows are whole or not there.
TEST_F(Headless, AFullDiskKeepsTheAnswersOfWholeQuestionsOnly) {
    fakes::MemoryFiles memory;
    // Chosen to hold the first rows but not those of five questions, so that the disk fills in the
    // middle of the game.
    memory.setCapacity(1200);
    files = &memory;
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "5", "--cpu", "神速", "--cpu", "達人",
                       "--cpu", "slow"}));
    playOneQuestionWith("ken");
    const auto csv = memory.read(dir / "answers.csv");
    ASSERT_TRUE(csv);
    const auto table = records::readTable(*csv);
    EXPECT_GT(table.size(), 1u);
    // The three CPU players alone would give 1 + 5 * 3 = 16 records, so fewer than 16 shows that
    // some questions were left out.
    EXPECT_LT(table.size(), 1 + 5 * 3u) << "the first question has ken's time-out too";
    // A write cut off by the full disk would leave a last row without its line end or with too few
    // columns, which this and the loop below would show.
    EXPECT_EQ(csv->substr(csv->size() - 2), "\r\n");
    for (const auto& row : table)
        EXPECT_EQ(row.size(), answers::header().size()) << *csv;
    const std::string log = out.str();
    const std::size_t said = log.find("解答ファイル");
    EXPECT_NE(said, std::string::npos);
    // Later questions do not repeat the complaint once the log has it.
    EXPECT_EQ(log.find("解答ファイル", said + 1), std::string::npos);
}

// A results file begun before the game column keeps its columns, and the log
// says why the new one is missing.
TEST_F(Headless, AResultsFileWithTheOldHeaderKeepsItsColumns) {
    // The current header without its last column, the one that names the game, stands for a file
    // begun earlier.
    std::vector<std::string> old = results::header();
    old.pop_back();
    const std::string before = "\xEF\xBB\xBF" + results::record(old) + results::record({"x", "y"});
    writeFile("results.csv", before);
    ASSERT_TRUE(start({"--levels", "1-1", "--questions", "1", "--cpu", "神速", "--cpu", "達人",
                       "--cpu", "slow"}));
    playOneQuestionWith("ken");
    const std::string csv = dir.read("results.csv");
    // The old header and row must survive byte for byte, with the new rows appended behind them.
    ASSERT_EQ(csv.rfind(before, 0), 0u);
    const auto table = records::readTable(csv);
    ASSERT_EQ(table.size(), 2 + 4u);
    // Starts at 2 to pass over the header and the two-column row written above. The new rows must
    // be as wide as the header in the file, not as the current one.
    for (std::size_t i = 2; i < table.size(); ++i)
        EXPECT_EQ(table[i].size(), old.size());
    EXPECT_NE(out.str().find("結果ファイル"), std::string::npos);
    EXPECT_NE(out.str().find("前の版"), std::string::npos);
}
