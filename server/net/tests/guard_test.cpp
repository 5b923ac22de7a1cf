// What a peer on the LAN can do to the others: take a place, speak as someone
// else, hold the game up, or bury the log. Each must fail without hurting the
// game of the rest.
#include "serverfixture.h"

using namespace numora;
using namespace numora::server;
using namespace numora::server::testing;
using text::format;

namespace {

constexpr const char* kHome = "192.168.0.10";  // where the fixture's players connect from
constexpr const char* kElsewhere = "192.168.0.66";

class Guard : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        startServer();
    }
    // Four players in a running game; bob's connection is lost.
    void gameWithBobGone() {
        watcher = chat("w");
        ken = player("ken");
        bob = player("bob");
        player("joe");
        player("sue");
        for (int h : players())
            in(h, "GO");
        ASSERT_TRUE(engine().gameRunning());
        drop(bob);
        take();
    }
    std::vector<int> players() {
        std::vector<int> out;
        for (int h = 0; h < sockets.SocketCount(); ++h) {
            if (sockets.isOpen(h) && h != watcher && h != core->listenHandle())
                out.push_back(h);
        }
        return out;
    }
    int watcher = -1, ken = -1, bob = -1;
};

}  // namespace

TEST_F(Guard, ADroppedPlayersPlaceIsTakenUpOnlyFromItsMachine) {
    gameWithBobGone();
    const int thief = connect("thief", kElsewhere);
    in(thief, "CG/bob/1.65");
    EXPECT_EQ(received(thief), Lines{"HE"});
    EXPECT_FALSE(engine().players()[1].active);
    EXPECT_TRUE(logged(
        SJ("***bobが接続(Game Window)してきましたが、接続元(192.168.0.66)が異なるため受け付けません。")));

    const int back = connect("bob", kHome);
    in(back, "CG/bob/1.65");
    EXPECT_EQ(codes(received(back)), (Lines{"PI", "RC", "YI", "PN", "PI", "PI", "PI", "G1", "S1",
                                            "G2", "S2", "G3", "S3", "G4", "S4"}));
    EXPECT_TRUE(engine().players()[1].active);
}

TEST_F(Guard, AChatWindowTakesAPlayersNameOnlyFromThePlayersMachine) {
    player("ken");
    addCpu("cpu");
    struct Case {
        const char* name;
        const char* address;
        bool accepted;
    } cases[] = {
        {"ken", kHome, true},          // the player's own chat window
        {"ken", kElsewhere, false},    // someone posing as the player
        {"cpu", kElsewhere, true},     // nobody's machine: the name is free
        {"amy", kElsewhere, true},     // not a player
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " from " + c.address);
        const int window = connect("c", c.address);
        in(window, std::string("CC/") + c.name + "/1.65");
        const Lines got = received(window);
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back() == "HE", !c.accepted) << got.back();
        sockets.dropPeer(window);
    }
}

TEST_F(Guard, NobodySpeaksUnderAnotherNameOrAsTheServer) {
    const int kibo = player("kibo");
    const int ki = chat("ki");
    const int star = chat("*");
    // A name is six bytes at most: enough for a line break to start a line of its own.
    const int eve = chat(SJ("e\r\n***"));
    const int watcher = chat("w");
    const int stranger = connect("stranger");  // never registers
    received(watcher);
    for (const auto& [who, line] : std::vector<std::pair<int, std::string>>{
             {stranger, SJ("M:w ： hi")},
             {ki, SJ("M:kibo ： bye")},
             {ki, SJ("M:kiX ： hi")},
             {star, SJ("M:***kiboの参加登録解除がServerから指示されました。")},
             {kibo, SJ("M:kibo ： I give up")},
             {kibo, SJ("M:kiboは退出しました。 really")},
         }) {
        in(who, line);
    }
    in(kibo, SJ("M:kiboは退出しました。"));
    // Only the leave message went out, and eve's name came as one line.
    EXPECT_EQ(received(watcher), Lines{SJ("M:kiboは退出しました。")});
    EXPECT_EQ(core->connections().entries[3].name, SJ("e  ***"));
    // Each refusal is logged; none opens a box on the host's screen.
    EXPECT_TRUE(logged(SJ("***ClientNo:5 の発言は登録名と一致しないため中継しません。")));
    EXPECT_TRUE(boxes.shown.empty());
    (void)eve;
}

TEST_F(Guard, ChatLinesCarryNoLineBreaksButAnnouncementsKeepTheirs) {
    const int amy = chat("amy");
    const int bob = chat("bob");
    take();
    in(amy, SJ("M:amy ： hi\r\nM:***ゲームを開始します。\nbob ： yes"));
    EXPECT_EQ(received(bob), Lines{SJ("M:amy ： hi  M:***ゲームを開始します。 bob ： yes")});
    startServer("r_number 2\n");
    const int carl = chat("carl");
    player("ken");
    player("joe");
    player("sue");
    player("tom");
    EXPECT_TRUE(contains(received(carl),
                         SJ("M:***特殊オプションが設定されています。\r\n") +
                             SJ("【ルーレット問題は2問毎に出題されます。】\r\n")));
}

TEST_F(Guard, AConnectionRegistersOnce) {
    struct Case {
        const char* first;
        const char* again;
        bool player;  // the connection holds a place
    } cases[] = {
        {"CG/a/1.65", "CG/b/1.65", true},
        {"CG/a/1.65", "CG/a/1.65", true},
        {"CG/a/1.65", "CC/x/1.65", true},
        {"CC/a/1.65", "CG/b/1.65", false},
        {"CC/a/1.65", "CC/b/1.65", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.again);
        startServer();
        const int h = connect("peer");
        in(h, c.first);
        received(h);
        in(h, c.again);
        EXPECT_EQ(received(h), Lines{});
        EXPECT_TRUE(logged(format(SJ("***ClientNo:0 は登録済みのため、%.2sを破棄しました。").c_str(),
                                  c.again)));
        EXPECT_EQ(core->playerCount(), c.player ? 1 : 0);
        EXPECT_EQ(core->connections().entries[0].name, "a");
        EXPECT_EQ(core->connections().entries[0].isGameWindow(), c.player);
    }
    // A chat window that asks again under its own name hears it is taken, as
    // its program expects.
    startServer();
    const int amy = chat("amy");
    received(amy);
    in(amy, "CC/amy/1.65");
    EXPECT_EQ(received(amy), (Lines{SJ("M:amyはすでに参加しています。"), "HE"}));
}

TEST_F(Guard, ConnectionsThatDoNotRegisterInTimeAreClosed) {
    const int idle = connect("idle");
    const int refused = connect("old");
    in(refused, "CG/old/1.0");  // refused: stays unregistered
    const int chatter = chat("amy");
    const int ken = player("ken");
    advance(ServerCore::kRegisterWithinMs - 1000);
    EXPECT_TRUE(sockets.isOpen(idle));
    advance(1000);
    EXPECT_FALSE(sockets.isOpen(idle));
    EXPECT_FALSE(sockets.isOpen(refused));
    EXPECT_TRUE(sockets.isOpen(chatter));
    EXPECT_TRUE(sockets.isOpen(ken));
    EXPECT_FALSE(core->connections().entries[0].inUse());
    EXPECT_TRUE(logged(SJ("***ClientNo:0 は参加登録がないまま10秒たったため切断しました。")));
    // The freed entry serves the next connection.
    const int next = player("bob");
    EXPECT_EQ(received(next)[1], "YI1");
}

TEST_F(Guard, ChatLinesAreRelayedAtABoundedRateAndLength) {
    const int amy = chat("amy");
    const int bob = chat("bob");
    take();
    time.sleep(ServerCore::kChatIntervalMs);  // the handshake was amy's first message
    auto line = [](int chars) { return SJ("M:amy ： ") + std::string(chars, 'x'); };
    // A burst passes; beyond it lines are dropped until the rate allows again.
    for (std::uint32_t i = 0; i < ServerCore::kChatBurst + 5; ++i)
        in(amy, line(10));
    EXPECT_EQ(received(bob).size(), ServerCore::kChatBurst);
    time.sleep(ServerCore::kChatIntervalMs);
    in(amy, line(10));
    in(amy, line(10));
    EXPECT_EQ(received(bob).size(), 1u);
    // As long as a chat window lets a user type, and not a character more.
    time.sleep(ServerCore::kChatIntervalMs * ServerCore::kChatBurst);
    in(amy, line(ServerCore::kMaxChatTextChars));
    in(amy, SJ("M:amy ： ") + std::string(ServerCore::kMaxChatTextChars - 1, 'x') + SJ("あ"));
    in(amy, line(ServerCore::kMaxChatTextChars + 1));
    EXPECT_EQ(received(bob).size(), 2u);
}

TEST_F(Guard, RefusalsAreLoggedOnceASecondWithACount) {
    const int ken = player("ken");
    const std::size_t before = core->log().lines().size();
    for (int i = 0; i < 1000; ++i)
        in(ken, "QO");
    EXPECT_EQ(core->log().lines().size(), before + 1);
    time.sleep(ServerCore::kRefusalLogMs);
    in(ken, "QO");
    EXPECT_EQ(core->log().lines().size(), before + 3);
    EXPECT_TRUE(logged(SJ("***ClientNo:0 の受け付けなかったメッセージ999件の記録を省きました。")));
    // A burst that nothing follows has its count told all the same.
    for (int i = 0; i < 5; ++i)
        in(ken, "QO");
    advance(ServerCore::kRefusalLogMs + 1000);
    EXPECT_TRUE(logged(SJ("***ClientNo:0 の受け付けなかったメッセージ5件の記録を省きました。")));
    // Ping replies nobody asked for are refusals too.
    for (int i = 0; i < 100; ++i)
        in(ken, "RP0");
    EXPECT_FALSE(logged(SJ("Ping応答（ken）: 0 milliseconds")));
    core->ping();
    in(ken, "RP0");
    in(ken, "RP0");
    EXPECT_EQ(std::count(core->log().lines().begin(), core->log().lines().end(),
                         SJ("Ping応答（ken）: 1 milliseconds")),
              1);
}

TEST_F(Guard, HandshakesThatKeepBeingRefusedAreAnsweredAtTheChatRate) {
    const int peer = connect("old");
    for (int i = 0; i < 1000; ++i)
        in(peer, "CG/old/1.0");
    EXPECT_EQ(received(peer).size(), ServerCore::kChatBurst);
    EXPECT_LT(time.sleptMs(), 100u) << "the answers' waits stay few";
}

// A box on the operator's screen per message would let any peer bury the
// server's window; ping replies for a place that is not the sender's are refusals.
TEST_F(Guard, PingRepliesForAnotherPlaceOpenNoBox) {
    const int ken = player("ken");
    addCpu("cpu");
    for (const char* reply : {"RP1", "RP2", "RP3", "RP0"})
        in(ken, reply);
    const int chatter = chat("amy");
    in(chatter, "RP0");
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(logged(SJ("Ping応答のプレイヤー番号(1)が送信元と一致しないため破棄しました。")));
}

TEST_F(Guard, APlaceWhoseConnectionIsGoneCanBeReleasedAfterTheGame) {
    startServer("", {1, 1, 1});
    watcher = chat("w");
    ken = player("ken");
    addCpu("c1", 100);
    addCpu("c2", 100);
    addCpu("c3", 100);
    core->startGame();
    in(ken, "GO");
    ASSERT_TRUE(engine().gameRunning());
    drop(ken);
    for (int i = 0; i < 200 && engine().gameRunning(); ++i)
        advance(1000);
    ASSERT_FALSE(engine().gameRunning());
    EXPECT_EQ(engine().findPlayer("ken"), 0);
    core->releaseCommand("ken");
    EXPECT_EQ(engine().findPlayer("ken"), -1);
    EXPECT_TRUE(boxes.shown.empty() ||
                boxes.shown.back() != SJ("予期せぬエラー：ハンドルナンバーがサーチできませんでした。"));
}
