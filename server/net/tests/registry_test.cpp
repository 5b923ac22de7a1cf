#include "serverfixture.h"

using namespace numora;
using namespace numora::server;
using namespace numora::server::testing;

namespace {

class Registry : public ServerTest {
  protected:
    void SetUp() override {
        ServerTest::SetUp();
        startServer();
    }
};

}  // namespace

TEST_F(Registry, NewPlayersLearnTheirSlotTheSettingsAndEachOther) {
    const int ken = player("ken");
    EXPECT_EQ(take(), (Lines{"ken> CG/ken/1.65", "ken< PI0 ken", "ken< YI0",
                             to("ken", SJ("QD出題レベル:1～3（各レベル：10問）"))}));
    const int bob = player("bob");
    EXPECT_EQ(take(),
              (Lines{"bob> CG/bob/1.65", "ken< PI1 bob", "bob< PI1 bob", "bob< YI1",
                     to("bob", SJ("QD出題レベル:1～3（各レベル：10問）")), "bob< PI0 ken"}));
    EXPECT_EQ(core->playerCount(), 2);
    (void)ken;
    (void)bob;
}

TEST_F(Registry, RefusedHandshakes) {
    const int peer = connect("x");
    struct Case {
        const char* name;
        std::string message;
        Lines reply;
        std::string logLine;
    };
    const Case cases[] = {
        {"game, other version",
         "CG/ken/1.64",
         {"VE"},
         SJ("***kenが接続(GameWindow)してきましたが、バージョン違い(1.64)のため受け付けません。")},
        {"game, no version",
         "CG/ken",
         {SJ("SDバージョンが古すぎます。")},
         SJ("***kenが接続(GameWindow)してきましたが、バージョン違い()のため受け付けません。")},
        {"chat, other version",
         "CC/ken/1.6",
         {"VE"},
         SJ("***kenが接続(Chat Window)してきましたが、バージョン違い(1.6)のため受け付けません。")},
        {"chat, no version",
         "CC/ken",
         {SJ("SDバージョンが古すぎます。")},
         SJ("***kenが接続(Chat Window)してきましたが、バージョン違い()のため受け付けません。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        in(peer, c.message);
        EXPECT_EQ(received(peer), c.reply);
        EXPECT_TRUE(logged(c.logLine));
        EXPECT_EQ(core->connections().entries[0].name, "");
    }
    EXPECT_EQ(core->playerCount(), 0);
}

// Names are held to what the client lets a player type (six CP932 bytes):
// a longer one is refused with the reason on both kinds of connection, and
// the log shows no more of it than a name's worth.
TEST_F(Registry, LongNamesAreRefusedWithTheReason) {
    const int peer = connect("x");
    const std::string why = SJ("名前が長すぎます。名前は半角6文字（全角3文字）までです。");
    const std::string huge(65000, 'a');
    struct Case {
        const char* what;
        std::string message;
        Lines reply;
        std::string logLine;
    };
    const Case cases[] = {
        {"game, seven half-width",
         "CG/abcdefg/1.65",
         {"SD" + why},
         SJ("***abcdef...が接続(GameWindow)してきましたが、名前が長すぎる(7バイト)"
            "ため受け付けません。")},
        {"game, four full-width",
         "CG/" + SJ("あいうえ") + "/1.65",
         {"SD" + why},
         SJ("***あいう...が接続(GameWindow)してきましたが、名前が長すぎる(8バイト)"
            "ため受け付けません。")},
        {"chat, 65000 bytes",
         "CC/" + huge + "/1.65",
         {"M:" + why, "HE"},
         SJ("***aaaaaa...が接続(Chat "
            "Window)してきましたが、名前が長すぎる(65000バイト)ため受け付けません。")},
        {"chat, a half-width after three full-width",
         "CC/" + SJ("あいう") + "x/1.65",
         {"M:" + why, "HE"},
         SJ("***あいう...が接続(Chat "
            "Window)してきましたが、名前が長すぎる(7バイト)ため受け付けません。")},
        {"game, long name and another version",
         "CG/" + huge + "/1.64",
         {"VE"},
         SJ("***aaaaaa...が接続(GameWindow)してきましたが、バージョン違い(1.64)"
            "のため受け付けません。")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in(peer, c.message);
        EXPECT_EQ(received(peer), c.reply);
        EXPECT_TRUE(logged(c.logLine));
        EXPECT_EQ(core->connections().entries[0].name, "");
    }
    EXPECT_EQ(core->playerCount(), 0);
    // The longest names the client allows are taken, on both kinds.
    const int six = connect("y");
    in(six, "CG/" + SJ("あいa") + "b/1.65");
    EXPECT_EQ(core->playerCount(), 1);
    const int chat = connect("z");
    in(chat, "CC/abcdef/1.65");
    EXPECT_EQ(core->connections().entries[2].name, "abcdef");
    (void)six;
}

TEST_F(Registry, DuplicateNamesAreRefused) {
    player("ken");
    addCpu("cpu");
    const int chatKen = chat("ken");  // a chat window beside the game window is fine
    take();

    const int again = connect("ken2");
    in(again, "CG/ken/1.65");
    EXPECT_EQ(received(again), (Lines{"HE"}));
    in(again, "CG/cpu/1.65");
    EXPECT_EQ(received(again), (Lines{"HE"}));

    const int chatAgain = connect("c:ken2");
    in(chatAgain, "CC/ken/1.65");
    EXPECT_EQ(received(chatAgain), (Lines{SJ("M:kenはすでに参加しています。"), "HE"}));
    // A registered chat window that shakes hands again is refused as well.
    in(chatKen, "CC/ken/1.65");
    EXPECT_EQ(received(chatKen), (Lines{SJ("M:kenはすでに参加しています。"), "HE"}));
    EXPECT_EQ(core->playerCount(), 2);
}

TEST_F(Registry, ChatWindowIsWelcomedAndToldWhoIsThere) {
    chat("amy");
    connect("c:anon");  // not yet identified: nobody to name
    take();
    chat("bob");
    EXPECT_EQ(take(), (Lines{"c:bob> CC/bob/1.65", to("c:amy", SJ("M:bobが接続しました。")),
                             to("c:anon", SJ("M:bobが接続しました。")),
                             to("c:bob", SJ("M:bobが接続しました。")),
                             to("c:bob", SJ("M:amyが参加しています。"))}));
}

TEST_F(Registry, FourthRegistrationStartsTheGameAndAFifthIsRefused) {
    const int watcher = chat("amy");
    const int ken = player("ken");
    addCpu("cpu");
    player("bob");
    take();
    player("joe");
    const Lines kenSees = received(ken);
    EXPECT_EQ(codes(kenSees), concat({{"PI", "PN"}, scoreCodes(), restBonusCodes(), {"WS"}}));
    EXPECT_EQ(kenSees[0], "PI3 joe");
    EXPECT_EQ(kenSees[1], "PN4");
    EXPECT_TRUE(
        contains(received(watcher),
                 SJ("M:***ゲームを開始します。準備が出来たら、解答ボタンを押して下さい。")));
    EXPECT_EQ(engine().timerState(), TimerState::WaitingAtStart);
    EXPECT_FALSE(view.enabled(ids::kStart));
    EXPECT_TRUE(view.enabled(ids::kForce));

    const int fifth = connect("sue");
    in(fifth, "CG/sue/1.65");
    EXPECT_EQ(received(fifth), (Lines{"PI0 ken", "PI1 cpu", "PI2 bob", "PI3 joe", "CF"}));
    EXPECT_TRUE(logged(SJ("***sueが接続してきましたが、人数オーバーため受け付けません。")));
}

TEST_F(Registry, PlayerReconnectsDuringAGame) {
    const int watcher = chat("amy");
    const int ken = player("ken");
    int bob = player("bob");
    const int joe = player("joe");
    const int sue = player("sue");
    for (int h : {ken, bob, joe, sue})
        in(h, "GO");
    ASSERT_TRUE(engine().gameRunning());
    drop(bob);
    EXPECT_FALSE(engine().players()[1].active);
    EXPECT_EQ(core->playerCount(), 4);  // the place waits for its player
    take();

    // Under another name the game is full.
    const int stranger = connect("bob2");
    in(stranger, "CG/bobby/1.65");
    EXPECT_EQ(codes(received(stranger)), (Lines{"PI", "PI", "PI", "PI", "CF"}));

    bob = connect("bob");
    received(watcher);
    in(bob, "CG/bob/1.65");
    EXPECT_EQ(received(bob), (Lines{"PI1 bob", "RC", "YI1", "PN4", "PI0 ken", "PI2 joe", "PI3 sue",
                                    "G10 pts.", SJ("S1±0.00秒"), "G20 pts.", SJ("S2±0.00秒"),
                                    "G30 pts.", SJ("S3±0.00秒"), "G40 pts.", SJ("S4±0.00秒")}));
    EXPECT_EQ(received(ken).back(), "PI1 bob");
    EXPECT_EQ(received(watcher), (Lines{SJ("M:bobが再接続しました。")}));
    EXPECT_TRUE(engine().players()[1].active);
}

TEST_F(Registry, DropOutsideAGameReleasesThePlace) {
    const int watcher = chat("amy");
    const int ken = player("ken");
    const int bob = player("bob");
    take();
    drop(bob);
    EXPECT_EQ(received(watcher), (Lines{SJ("M:bobとの通信が切断されました。"), "DCbob",
                                        SJ("M:***bobの参加登録解除。"), "DCbob"}));
    EXPECT_EQ(received(ken), (Lines{"PI1 *none*"}));
    EXPECT_EQ(core->playerCount(), 1);
    EXPECT_FALSE(sockets.isOpen(bob));
    EXPECT_TRUE(logged(SJ("**Player参加解除: [bob]")));

    // The gap is filled by the next player, who sees the players around it.
    const int joe = player("joe");
    EXPECT_EQ(received(joe)[0], "PI1 joe");
}

TEST_F(Registry, LostChatWindowIsFreedSilently) {
    const int amy = chat("amy");
    const int bob = chat("bob");
    take();
    drop(amy);
    EXPECT_EQ(take(), (Lines{"c:amy drops"}));
    EXPECT_LT(core->connections().entries[0].HandleNo, 0);
    EXPECT_FALSE(sockets.isOpen(amy));
    (void)bob;
}

TEST_F(Registry, MoreThanTwentySocketsAreRefused) {
    // The listening socket is handle 0; peers take 1..19.
    for (int i = 1; i <= 19; ++i)
        connect("p" + std::to_string(i));
    const int last = connect("p20");
    EXPECT_FALSE(sockets.isOpen(last));
    EXPECT_TRUE(logged(SJ("19:接続最大数です。")));
    EXPECT_EQ(core->connections().connectionHighWater, 20);
    // Earlier connections keep working.
    const int first = 1;
    in(first, "CG/ken/1.65");
    EXPECT_EQ(core->playerCount(), 1);
}

TEST_F(Registry, SendWaitsOneMillisecondBeforeEveryMessageAndLogsItWithTheFileOn) {
    startServer("logging srv.txt\n");
    const int ken = player("ken");
    const int sleepsBefore = time.sleeps();
    core->sendToClients("M:a`b", -1, true, true);
    EXPECT_EQ(time.sleeps(), sleepsBefore + 1);
    EXPECT_EQ(sockets.takeRaw(ken).back(), "`M:a\revquartb");
    EXPECT_TRUE(logged("`M:a\revquartb"));
    EXPECT_TRUE(logged("CG/ken/1.65"));  // received pieces too
}

// Whatever a peer puts into a name, a version or any message, each log line
// stays one line: no peer writes a line of its own into the log (or onto the
// operator's screen), nor steers the operator's terminal.
TEST_F(Registry, NoPeerTextForgesALogLine) {
    startServer("logging srv.txt\n");
    struct Case {
        const char* name;
        bool chat;
        std::string message;
    };
    const std::string forged = "***forged";
    const std::vector<Case> cases = {
        {"game version", false, "CG/vv/1.65\n" + forged},
        {"chat version", true, "CC/cc/1.65\r\n" + forged},
        {"game name", false, "CG/a\n" + forged + "/1.65"},
        {"chat name", true, "CC/b\r" + forged + "/1.65"},
        {"terminal escape in a name", false, "CG/\x1b[2Jx/1.65"},
        {"version with an escape", true, "CC/e/\x1b]0;t\x07"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = core->log().lines().size();
        const int peer = connect(c.chat ? "c" : "g");
        in(peer, c.message);
        const auto& lines = core->log().lines();
        ASSERT_GT(lines.size(), before);
        for (std::size_t i = before; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            EXPECT_NE(line.rfind(forged, 0), 0u) << line;
            // The lone "\r" of an escaped back-quote in what the server sends
            // (the trail byte of "～" among them) shows as "\r" on the screen.
            for (const char ch : line) {
                const auto b = static_cast<unsigned char>(ch);
                EXPECT_FALSE((b < 0x20 && b != '\r') || b == 0x7F) << "control " << int(b);
            }
        }
    }
    // Visible, not lost: the operator can still read what came.
    EXPECT_TRUE(logged("CG/vv/1.65\\n" + forged));
}

TEST_F(Registry, ClientLoggingSendsTheLogNameRawOnConnect) {
    startServer("logging srv`log\nclient_logging 1\n");
    const int peer = connect("x");
    EXPECT_EQ(sockets.takeRaw(peer), (Lines{"`DFsrv`log"}));
}

// A listener hears each message that goes to every game window, in order, as
// the race chart does; nothing told to one window only or to the chat windows.
TEST_F(Registry, GameWindowListenersHearWhatEveryGameWindowIsTold) {
    struct Heard : GameWindowListener {
        Lines lines;
        void heard(const std::string& message) override { lines.push_back(message); }
    } first, second;
    core->addGameWindowListener(first);
    core->addGameWindowListener(second);
    const int watcher = chat("w");
    const int ken = player("ken");
    player("bob");
    addCpu("cpu");
    core->ping();
    core->settingsChanged();
    const Lines everyGameWindow{"PI0 ken", "PI1 bob", "PI2 cpu", "PG", "DF"};
    EXPECT_EQ(first.lines, everyGameWindow);
    EXPECT_EQ(second.lines, everyGameWindow);
    // ken's window got these among its own ("YI0", the levels) ...
    const Lines kens = received(ken);
    for (const std::string& message : everyGameWindow)
        EXPECT_TRUE(contains(kens, message)) << message;
    EXPECT_TRUE(contains(kens, "YI0"));
    // ... and the chat window its announcements, which no listener heard.
    EXPECT_TRUE(contains(received(watcher), SJ("M:CPU[cpu]が追加されました。")));
}
