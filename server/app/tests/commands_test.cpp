/*
 * Checks how the server treats single messages from its peers and single commands from its
 * operator, both accepted and refused. SetUp() starts a server with default options for each test,
 * and some tests start another with an options text. in() plays a peer, while take() hands out the
 * recorded traffic in both directions and received() what one peer was sent; calling them before
 * the step under test clears away the messages of registration. Refused input is mostly judged by
 * three signs: nothing goes out, the engine's state stays as it was, and the log gains a line.
 */
#include "serverfixture.h"

using namespace numora;
using namespace numora::server;
using namespace numora::server::testing;
using text::format;

namespace {

class Commands : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        startServer();
    }
    std::array<int, 4> players{};

    // Four players, ready, and the first question confirmed by all.
    void answeringPhase(int& ken, int& bob) {
        // Braces evaluate left to right, so ken takes place 0, bob 1, amy 2 and joe 3; the tests
        // address the engine's arrays by these numbers.
        players = {player("ken"), player("bob"), player("amy"), player("joe")};
        ken = players[0];
        bob = players[1];
        for (int h : players)
            in(h, "GO");
        // A second loop, because the question goes out only after the last GO and a QO counts only
        // once it is out.
        for (int h : players)
            in(h, "QO");
        ASSERT_EQ(core->engine().questionPhase(), QuestionPhase::Answering);
        take();
    }
};

}  // namespace

TEST_F(Commands, ChatLinesAreRelayedOnlyUnderTheSendersOwnName) {
    const int amy = chat("amy");
    const int bob = chat("bob");
    const int ken = player("ken");
    // anon never registers, neither as a game nor as a chat window, yet it receives the chat
    // lines.
    const int anon = connect("c:anon");
    take();

    // In the literal, \r is a carriage return followed by the letters evquart; the relayed line
    // and the log show a backquote in its place.
    in(amy, SJ("M:amy ： こんにちは\revquart!"));
    const std::string line = SJ("M:amy ： こんにちは`!");
    EXPECT_EQ(take(), (Lines{"c:amy> " + SJ("M:amy ： こんにちは\revquart!"), to("c:amy", line),
                             to("c:bob", line), to("c:anon", line)}));
    EXPECT_TRUE(logged(SJ("amy ： こんにちは`!")));

    // Someone else's name, or no registered name at all: dropped and logged.
    in(bob, SJ("M:amy ： なりすまし"));
    in(anon, SJ("M:anon ： 誰？"));
    EXPECT_EQ(take(),
              (Lines{"c:bob> " + SJ("M:amy ： なりすまし"), "c:anon> " + SJ("M:anon ： 誰？")}));
    // Client numbers count connections from 0: amy 0, bob 1, ken 2, anon 3.
    EXPECT_TRUE(logged(SJ("***ClientNo:1 の発言は登録名と一致しないため中継しません。")));
    EXPECT_TRUE(logged(SJ("***ClientNo:3 の発言は登録名と一致しないため中継しません。")));

    // A game window's leave message goes to the chat windows only.
    in(ken, SJ("M:kenは退出しました。"));
    EXPECT_EQ(codes(received(ken)), Lines{});
    EXPECT_EQ(received(bob), (Lines{SJ("M:kenは退出しました。")}));
}

TEST_F(Commands, OperatorChat) {
    const int amy = chat("amy");
    const int ken = player("ken");
    take();
    // Empty text is refused, while an empty name falls back to (Server).
    EXPECT_FALSE(core->operatorChat("boss", ""));
    EXPECT_TRUE(core->operatorChat("", "hi"));
    EXPECT_EQ(take(), (Lines{to("c:amy", SJ("M:(Server) ： hi"))}));
    EXPECT_TRUE(logged(SJ("(Server) ： hi")));
    (void)amy;
    (void)ken;
}

TEST_F(Commands, PingRepliesAreMeasuredFromTheLastPing) {
    const int ken = player("ken");
    const int bob = player("bob");
    take();
    core->ping();
    EXPECT_EQ(received(ken), (Lines{"PG"}));
    time.advance(40);
    core->ping();
    // 65 ms after the first ping but 25 after the second; a result near 25 shows that each ping
    // restarts the measurement.
    time.advance(25);
    in(ken, "RP0");
    // The "PG" send itself waits its millisecond after the clock was read.
    EXPECT_TRUE(logged(SJ("Ping応答（ken）: 26 milliseconds")));
    // A reply for somebody else's place, or before a place was given, counts not.
    const std::size_t before = core->log().lines().size();
    in(bob, "RP0");
    in(bob, "RP-1");
    // One line for two replies: bob sits in place 1, so RP0 is logged as foreign, while RP-1 is
    // dropped without a word.
    EXPECT_EQ(core->log().lines().size(), before + 1);
    EXPECT_TRUE(logged(SJ("Ping応答のプレイヤー番号(0)が送信元と一致しないため破棄しました。")));
}

TEST_F(Commands, MalformedAnswersAreDroppedAndChangeNothing) {
    int ken = -1, bob = -1;
    answeringPhase(ken, bob);
    // An answer is a choice from 0 to 3, a comma and a time that is not negative, with nothing
    // before, between or after. The list breaks each part of that in turn; the long number is too
    // large for a 32-bit int.
    for (const char* payload : {"A:", "A:x", "A:1", "A:1,", "A:4,100", "A:-1,100", "A:1,-5",
                                "A:1,2,3", "A:1,99999999999", "A: 1,100"}) {
        SCOPED_TRACE(payload);
        time.sleep(ServerCore::kRefusalLogMs);  // each refusal gets its own log line
        in(ken, payload);
        EXPECT_TRUE(received(ken).empty());  // no "PA"
        EXPECT_FALSE(core->engine().readyFlags()[0]);
        EXPECT_EQ(core->engine().players()[0].choice, -1);
        EXPECT_TRUE(
            logged(format(SJ("0:解答の形式が不正なため破棄しました。(%s)").c_str(), payload)));
    }
    // The refused lines have not used up ken's turn: a well-formed answer still counts, is
    // confirmed with his place number and keeps its time.
    in(ken, "A:2,1234");
    EXPECT_EQ(received(ken), (Lines{"PA0"}));
    EXPECT_EQ(core->engine().players()[0].rawTime, 1234);
}

TEST_F(Commands, StrayPlayerMessagesOutsideTheirPhaseChangeNothing) {
    int ken = -1, bob = -1;
    answeringPhase(ken, bob);
    in(ken, "QO");
    in(ken, "RR3");
    EXPECT_TRUE(received(ken).empty());
    EXPECT_FALSE(core->engine().readyFlags()[0]);
    for (int h : players)
        in(h, "A:1,900");
    ASSERT_EQ(core->engine().questionPhase(), QuestionPhase::Idle);
    // The fourth answer has judged the question at once, so this score already includes it.
    const int score = core->engine().players()[0].score;
    take();
    // Late answers must not judge and score the question a second time.
    time.sleep(ServerCore::kRefusalLogMs);
    for (int h : players)
        in(h, "A:1,100");
    in(ken, "TO");
    // Waits again so that the refusal of QO gets a log line of its own after those of the late
    // answers and TO.
    time.sleep(ServerCore::kRefusalLogMs);
    in(ken, "QO");
    EXPECT_EQ(take(), (Lines{"ken> A:1,100", "bob> A:1,100", "amy> A:1,100", "joe> A:1,100",
                             "ken> TO", "ken> QO"}));  // nothing goes out
    EXPECT_EQ(core->engine().players()[0].score, score);
    EXPECT_EQ(core->engine().questionPhase(), QuestionPhase::Idle);
    EXPECT_TRUE(logged(SJ("0:A:は今の進行では受け付けないため破棄しました。")));
    EXPECT_TRUE(logged(SJ("0:QOは今の進行では受け付けないため破棄しました。")));
}

TEST_F(Commands, MalformedRouletteStopIsDropped) {
    startServer("r_number 1\n");
    int ken = -1, bob = -1;
    answeringPhase(ken, bob);
    // Everybody's time runs out; 5 seconds later the roulettes spin.
    for (int h : players)
        in(h, "TO");
    time.advance(5000);
    ASSERT_EQ(core->engine().questionPhase(), QuestionPhase::Roulette);
    received(ken);
    in(ken, "RRabc");
    in(ken, "RR");
    EXPECT_TRUE(received(ken).empty());
    EXPECT_FALSE(core->engine().readyFlags()[0]);
    EXPECT_TRUE(logged(SJ("0:ルーレット停止位置の形式が不正なため破棄しました。(RRabc)")));
    // A number outside the wheel stops the roulette without an effect.
    in(ken, "RR99");
    EXPECT_EQ(received(ken), (Lines{"RE0,99"}));
    EXPECT_TRUE(core->engine().readyFlags()[0]);
}

TEST_F(Commands, ReadinessOutsideTheWaitIsIgnoredSilently) {
    int ken = -1, bob = -1;
    answeringPhase(ken, bob);
    // Compared afterwards to show that a GO outside the wait leaves no refusal line, unlike a
    // stray QO.
    const std::size_t lines = core->log().lines().size();
    in(ken, "GO");
    EXPECT_TRUE(received(ken).empty());
    EXPECT_EQ(core->log().lines().size(), lines);
}

TEST_F(Commands, PlayerMessagesFromChatWindowsAreDropped) {
    const int amy = chat("amy");
    take();
    for (const char* m : {"QO", "A:1,100", "TO", "RR3"})
        in(amy, m);
    EXPECT_EQ(core->engine().readyFlags(), (std::array<bool, 4>{}));
    EXPECT_TRUE(received(amy).empty());
}

TEST_F(Commands, SettingsNeedALevelRangeAndAQuestionCount) {
    struct Case {
        const char* name;
        LevelSettings settings;
        bool valid;
    };
    // Each entry gives start level, end level and questions per level; levels run from 1 to 5, the
    // start may not exceed the end and the count may not be 0.
    const Case cases[] = {
        {"levels 1 to 5", {1, 5, 20}, true},     {"start above end", {5, 3, 10}, false},
        {"level 0", {0, 3, 10}, false},          {"level 6", {1, 6, 10}, false},
        {"no question count", {1, 3, 0}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(core->settingsValid(c.settings), c.valid);
        EXPECT_EQ(core->applySettings(c.settings), c.valid);
    }
    // With the count fixed by the options, the dialog's count does not matter.
    startServer("q_number 7\n");
    const int amy = chat("amy");
    EXPECT_TRUE(core->settingsValid({1, 3, 0}));
    EXPECT_TRUE(core->applySettings({2, 4, 0}));
    EXPECT_EQ(core->engine().questionsPerLevel(), 7);
    EXPECT_EQ(received(amy).back(),
              SJ("M:***ゲーム設定の変更が行われました。Lv.2～Lv.4, 各レベル7問"));
    const int ken = player("ken");
    // ken registers after the change, and the third message he gets on joining shows the new
    // levels with the fixed 7 instead of the 0 passed in.
    EXPECT_EQ(received(ken)[2], SJ("QD出題レベル:2～4（各レベル：7問）"));
}

TEST_F(Commands, SettingsButtonSwitchesTheClientLogsOff) {
    startServer("logging srv.txt\nclient_logging 1\n");
    const int amy = chat("amy");
    const int ken = player("ken");
    EXPECT_TRUE(core->clientLogging());
    EXPECT_EQ(core->log().fileName(), "srv.txt");
    ASSERT_TRUE(core->settingsCommandAllowed());
    take();
    core->settingsChanged();
    EXPECT_EQ(received(amy), (Lines{"DF"}));
    EXPECT_EQ(received(ken), (Lines{"DF"}));
}

TEST_F(Commands, SettingsAreNotChangedDuringAGame) {
    int ken = -1, bob = -1;
    answeringPhase(ken, bob);
    EXPECT_FALSE(core->settingsCommandAllowed());
}

TEST_F(Commands, AddingCpuPlayers) {
    const int ken = player("ken");
    const int amy = chat("amy");
    take();
    // 10001 is one over the limit: the same call accepts 10000 further down, for the time as for
    // its spread.
    EXPECT_FALSE(core->addCpuPlayers({{"c1", 10001, 0, 0}}));
    EXPECT_EQ(boxes.shown.back(), SJ("CPU設定が不正です。"));
    EXPECT_FALSE(core->addCpuPlayers({{"ken", 1000, 0, 0}}));
    EXPECT_EQ(boxes.shown.back(), SJ("同じCPUネームがすでにあります。"));
    EXPECT_EQ(core->playerCount(), 1);

    // Three CPU players fill the game: the window minimizes.
    EXPECT_TRUE(
        core->addCpuPlayers({{"c1", 10000, 0, 1}, {"c2", 0, 10000, 0}, {"c3", 500, 5, 0.5}}));
    EXPECT_EQ(received(ken), (Lines{"PI1 c1", "PI2 c2", "PI3 c3"}));
    EXPECT_EQ(received(amy)[0], SJ("M:CPU[c1]が追加されました。"));
    EXPECT_TRUE(logged(SJ("**CPUプレイヤーの追加: [c3] （Ave.Time:500 Sd.Time:5 Sd.Calc:0.5）")));
    EXPECT_TRUE(view.enabled(ids::kStart));
    EXPECT_FALSE(view.enabled(ids::kCpu));
    EXPECT_FALSE(core->engine().gameRunning());  // a CPU player does not start the game
    EXPECT_EQ(core->engine().players()[2].timeSpread, 10000);

    // A fourth CPU player is refused, and the next choice is still tried.
    core->releasePlayer("ken");
    // ken's place is free now, so it is not lack of room but the rule against a game of CPU
    // players alone that refuses c4.
    EXPECT_EQ(core->addCpuPlayer({"c4", 1000, 0, 0}), CpuAddResult::Refused);
    EXPECT_EQ(boxes.shown.back(),
              SJ("CPU追加エラー\n（全てをCPUプレイヤーにすることはできません。）"));
}

TEST_F(Commands, ReleasingPlayers) {
    const int amy = chat("amy");
    const int ken = player("ken");
    addCpu("cpu");
    take();
    // A CPU player goes at once.
    core->releaseCommand("cpu");
    // ken registered first, so the CPU player held place 1, which his window is told to clear. amy
    // hears of the order, then of the release, then gets the DC line.
    EXPECT_EQ(take(), (Lines{to("c:amy", SJ("M:***cpuの参加登録解除がServerから指示されました。")),
                             to("c:amy", SJ("M:***cpuの参加登録解除。")), "ken< PI1 *none*",
                             "c:amy< DCcpu"}));
    EXPECT_TRUE(view.enabled(ids::kCpu));
    // A human player's window is told to leave; the place goes with its connection.
    core->releaseCommand("ken");
    EXPECT_EQ(received(ken), (Lines{"YI-1"}));
    EXPECT_EQ(core->playerCount(), 1);
    drop(ken);
    EXPECT_EQ(core->playerCount(), 0);
    core->releaseCommand("nobody");
    EXPECT_EQ(boxes.shown.back(), SJ("参加解除エラー"));
    (void)amy;
}

TEST_F(Commands, EndAndCloseBox) {
    const int amy = chat("amy");
    const int ken = player("ken");
    take();
    // The operator's prepared reply to the confirmation box; a No must leave every peer without a
    // message.
    boxes.answers = {false};
    EXPECT_FALSE(core->endCommand());
    EXPECT_TRUE(take().empty());
    boxes.answers = {true};
    EXPECT_TRUE(core->endCommand());
    // Every chat window is told that the host ended the game, then everybody "ED".
    EXPECT_EQ(take(), (Lines{to("c:amy", SJ("M:***Serverの命令によりゲームが終了されました。")),
                             "c:amy< ED", "ken< ED"}));
    core->closeBox();
    EXPECT_FALSE(sockets.isOpen(amy));
    EXPECT_FALSE(sockets.isOpen(ken));
    EXPECT_FALSE(sockets.isOpen(core->listenHandle()));
}

TEST_F(Commands, ListeningFailureLeavesOnlyTheEndCommand) {
    sockets.failNextListen = true;
    core->beginListen();
    EXPECT_FALSE(core->startListening());
    EXPECT_EQ(boxes.shown.back(), SJ("接続に失敗しました。"));
}

// The box says only that it failed; the log says where and why.
TEST_F(Commands, ListeningFailureLogsThePortAndTheReason) {
    sockets.failNextListen = true;
    sockets.listenFailure = "The bound address is already in use";
    core->beginListen();
    // Counted after beginListen(), so that only the line written by startListening() is measured.
    const std::size_t before = core->log().lines().size();
    EXPECT_FALSE(core->startListening());
    ASSERT_EQ(core->log().lines().size(), before + 1);
    const std::string line = text::toUtf8(core->log().lines().back());
    EXPECT_NE(line.find("12020"), std::string::npos) << line;
    EXPECT_NE(line.find("The bound address is already in use"), std::string::npos) << line;
    EXPECT_EQ(core->listenFailure(), core->log().lines().back());
}

TEST_F(Commands, UnknownHandleIsReported) {
    // Handle 17 belongs to no accepted peer, so the message goes straight to the socket fake.
    sockets.deliver(17, "`QO");
    EXPECT_EQ(boxes.shown.back(), SJ("予期せぬエラー：ハンドルナンバーがサーチできませんでした。"));
    EXPECT_TRUE(logged(SJ("ハンドルナンバーがサーチできませんでした。:17\n")));
}
