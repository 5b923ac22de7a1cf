/*
 * Plays the server against a real GameClient whose socket, clock, message boxes, sounds and window
 * are fakes. A test connects with connectAs or joinGame, feeds messages through in, and compares
 * what the client sent, showed, played and wrote to its folder. Time is virtual: timers run when a
 * test advances it, so limits can be checked to the millisecond. Reading with out empties the list
 * of sent messages, so each check sees what was sent since the last one. Within a test the fakes
 * outlive the client, which is why loops over cases reset counters and boxes by hand.
 */
#include <gtest/gtest.h>

#include "clientfixture.h"

namespace numora::client::testing {
namespace {

using ids::kChoiceLine0;
using ids::kJudgeLine0;
using text::format;

// --- start-up and handshake ------------------------------------------------

TEST_F(ClientFixture, HandshakeUsesBlankForSlashAndHandsNameToChat) {
    // The slash separates the handshake's fields: sent as typed, this name would give
    // "CG/a/b/1.65", one field too many. The chat's file gets the same changed name, then the
    // address on a line of its own.
    connectAs("a/b", "192.168.0.7");
    EXPECT_EQ(out(), std::vector<std::string>{"CG/a b/1.65"});
    EXPECT_EQ(fileText("data.tmp"), "a b\n192.168.0.7\n");
    // The numbers passed after --beside are the fake window's default rectangle.
    ASSERT_EQ(processes.started.size(), 1u);
    // Told where the game window stands, so that it opens beside it.
    EXPECT_EQ(processes.started[0], (dir / "chat").string() + " --beside 100,50,977,750");
}

TEST_F(ClientFixture, AnInstalledClientOpensTheInstalledChat) {
    // Has to be set before connecting, because the chat is started as soon as the connection is
    // up.
    client->setChatProgram("/usr/games/numora_chat");
    connectAs("ken", "192.168.0.7");
    // Only the program's path changes: data.tmp stays in the client's folder and is not written
    // beside the installed program.
    EXPECT_EQ(fileText("data.tmp"), "ken\n192.168.0.7\n") << "handed over in the working folder";
    EXPECT_EQ(processes.started,
              std::vector<std::string>{"/usr/games/numora_chat --beside 100,50,977,750"});
}

TEST_F(ClientFixture, CancelledConnectEndsWithoutConnecting) {
    // An empty request stands for a cancelled dialog. start then returns false, says goodbye and
    // ends without having made a socket.
    EXPECT_FALSE(client->start(std::nullopt));
    EXPECT_EQ(boxes.shown, std::vector<std::string>{SJ("終了します。")});
    EXPECT_EQ(socket.SocketCount(), 0);
    EXPECT_TRUE(client->ended());
}

// However the connection fails before it is up, the player is told to check the
// address and the connect dialog comes back: the window never shows, and the
// failure is no "error of a running game".
TEST_F(ClientFixture, ConnectionFailingBeforeItIsUpBringsTheDialogBack) {
    const std::string failed =
        SJ("接続に失敗しました。\n接続先IPアドレスを再確認の上、再接続して下さい。\n"
           "ゲーム主催者（Server）側の設定が未だ完了していなかった可能性もあります。");
    // The three ways differ in when the failure is known: inside start, by a later event from the
    // socket, or only when the client's own time limit runs out.
    enum class How { ConnectFails, Refused, NeverAnswers };
    for (const How how : {How::ConnectFails, How::Refused, How::NeverAnswers}) {
        SCOPED_TRACE(static_cast<int>(how));
        boxes.shown.clear();
        // The view and the boxes live on from case to case, so their records are cleared before
        // the new client starts.
        view.settled = 0;
        makeClient();
        // Set in each round, so the other two cases also switch the failure off.
        socket.failNextConnect = how == How::ConnectFails;
        const bool started = client->start(ConnectRequest{"nowhere", "ken"});
        // Only a failure known at once makes start return false. In the other cases it returns
        // true and the attempt goes on as Connecting.
        EXPECT_EQ(started, how != How::ConnectFails);
        const int attempt = socket.SocketCount() - 1;
        if (how == How::Refused) {
            EXPECT_EQ(client->connectStage(), ConnectStage::Connecting);
            socket.failConnect(attempt);
        } else if (how == How::NeverAnswers) {
            // One millisecond before the limit the client still waits; the next one turns the
            // stage to Failed.
            time.advance(GameClient::kConnectTimeoutMs - 1);
            EXPECT_EQ(client->connectStage(), ConnectStage::Connecting);
            time.advance(1);
        }
        EXPECT_EQ(client->connectStage(), ConnectStage::Failed);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{failed});
        EXPECT_EQ(view.settled, 1);
        // A failed attempt settles the connect dialog but does not end the window, so the same
        // client can be started again below.
        EXPECT_EQ(view.ended, 0);
        EXPECT_FALSE(client->ended());
        EXPECT_TRUE(processes.started.empty()) << "no chat window for a connection never up";
        if (how != How::ConnectFails) {
            EXPECT_FALSE(socket.isOpen(attempt));
        }
        // A window that never came up keeps the stored position as it was.
        EXPECT_FALSE(std::filesystem::exists(dir / "game_set.dat"));
    }

    // The dialog comes back, and the second try gets through.
    ASSERT_TRUE(client->start(ConnectRequest{"localhost", "ken"}));
    // This is still the client of the last round: a new start on it must work without building
    // another.
    handle = socket.SocketCount() - 1;
    socket.completeConnect(handle);
    EXPECT_EQ(client->connectStage(), ConnectStage::Connected);
    // One settling comes from the last round's failure, the second from this success.
    EXPECT_EQ(view.settled, 2);
    EXPECT_EQ(out(), std::vector<std::string>{"CG/ken/1.65"});
    // The timer of the first try has no say any more.
    time.advance(GameClient::kConnectTimeoutMs * 2);
    // The one box is the last round's. A timer left from the failed try would have added another
    // during this long wait.
    EXPECT_EQ(boxes.shown.size(), 1u);
    EXPECT_FALSE(client->ended());
}

// Giving up while the connection is being made closes the attempt at once and
// ends as a cancelled dialog does; a late answer from the server changes nothing.
TEST_F(ClientFixture, GivingUpWhileConnectingClosesTheAttemptAndEnds) {
    // Stops halfway through the time limit, so that both the server's answer and the timeout are
    // still to come when the player gives up.
    ASSERT_TRUE(client->start(ConnectRequest{"slow.example", "ken"}));
    const int attempt = socket.SocketCount() - 1;
    time.advance(GameClient::kConnectTimeoutMs / 2);
    client->cancelConnect();
    EXPECT_FALSE(socket.isOpen(attempt));
    EXPECT_EQ(boxes.shown, std::vector<std::string>{SJ("終了します。")});
    EXPECT_TRUE(client->ended());
    // Asks only that the attempt is over, leaving open which stage follows.
    EXPECT_NE(client->connectStage(), ConnectStage::Connecting);

    // The answer comes on a handle already closed. No handshake may go out and no chat may start,
    // and the wait past the limit shows that the timeout is off as well.
    socket.completeConnect(attempt);
    time.advance(GameClient::kConnectTimeoutMs * 2);
    EXPECT_EQ(boxes.shown.size(), 1u) << "no failure box after giving up";
    EXPECT_TRUE(processes.started.empty());
    EXPECT_TRUE(socket.allSent().empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "game_set.dat"));
}

TEST_F(ClientFixture, TheLastAddressAndNameComeBackNextTime) {
    // With nothing stored yet the address defaults to "localhost" and the name is empty.
    EXPECT_EQ(GameClient::lastConnection(dir), (ConnectRequest{"localhost", ""}));
    connectAs("a/b", "192.168.0.7");
    // As typed: the blank the handshake needs is not what the player typed.
    EXPECT_EQ(GameClient::lastConnection(dir), (ConnectRequest{"192.168.0.7", "a/b"}));
}

TEST(LastConnection, ADamagedFileCostsOnlyTheValueItDamaged) {
    // One character over the limit, the shortest address that has to be refused for its length.
    const std::string longAddress(GameClient::kAddressChars + 1, 'a');
    // Address and name are judged apart: "h" with the seven-byte name "abcdefg" keeps the address
    // and loses the name, while an empty first line gives "localhost" and keeps "ken". Text
    // without a line break counts as one address, here far too long.
    const struct {
        const char* name;
        std::string file;
        ConnectRequest read;
    } cases[] = {
        {"both", "10.0.0.2\nken\n", {"10.0.0.2", "ken"}},
        {"CRLF", "10.0.0.2\r\nken\r\n", {"10.0.0.2", "ken"}},
        {"no name", "10.0.0.2\n", {"10.0.0.2", ""}},
        {"empty", "", {"localhost", ""}},
        {"empty address", "\nken\n", {"localhost", "ken"}},
        {"address too long", longAddress + "\nken\n", {"localhost", "ken"}},
        {"name over six bytes", "h\nabcdefg\n", {"h", ""}},
        {"reserved name", "h\n*none*\n", {"h", ""}},
        {"control character", "h\x01st\nk\x1bn\n", {"localhost", ""}},
        {"no line breaks at all", std::string(100000, 'x'), {"localhost", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A folder for each case, so that no case reads what the one before it wrote.
        numora::testsupport::ScratchFolder dir{"lastconnect"};
        dir.write(GameClient::kLastConnectionFile, c.file);
        EXPECT_EQ(GameClient::lastConnection(dir.path()), c.read);
    }
}

// nameRefusal returns the text to show, or nothing if the name may be used. Blanks count as a
// name, and "*none*" is kept back because the protocol uses it for an empty place.
TEST(NameRefusal, EmptyAndReservedNamesAreRefused) {
    EXPECT_EQ(GameClient::nameRefusal(""), SJ("プレイヤーネームを入力して下さい。"));
    EXPECT_EQ(GameClient::nameRefusal("*none*"), SJ("このプレイヤーネームは使えません。"));
    EXPECT_EQ(GameClient::nameRefusal("   "), std::nullopt);
}

// A lost connection is not the end of the game for the window: it says so
// and gets back in under the same name, its chat with it.
TEST_F(ClientFixture, ALostConnectionGetsBackInUnderTheSameName) {
    joinGame(2);
    // The code is two characters long: "G1120 pts." is "G1" for slot 0 with the text "120 pts.".
    in({"G1120 pts.", "G250 pts."});
    const int lostHandle = handle;
    socket.dropPeer(handle);
    // Exactly one close. Handle numbers are used again, so a second close could hit a later
    // connection.
    EXPECT_EQ(std::count(socket.closed().begin(), socket.closed().end(), lostHandle), 1);
    EXPECT_TRUE(client->reconnecting());
    EXPECT_EQ(view.text(ids::kQuestionLine), SJ("接続が切れました。再接続しています…"));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(view.ended, 0);
    EXPECT_EQ(view.chatsEnded, 1) << "the chat goes with the connection";
    const int chatsBefore = static_cast<int>(processes.started.size());

    // The server has not seen the old connection go yet: the name still counts
    // as taken, and the window tries again.
    handle = connectingHandle();
    // No time has passed since the loss: the first new try starts at once.
    ASSERT_NE(handle, -1);
    socket.completeConnect(handle);
    EXPECT_EQ(out(), std::vector<std::string>{"CG/ken/1.65"});
    // While reconnecting, a taken name is no reason for a box or the dialog. The client closes
    // this try and makes the next one only after the pause.
    in({"HE"});
    EXPECT_FALSE(socket.isOpen(handle));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(view.dialogsAsked.empty());
    EXPECT_EQ(connectingHandle(), -1);
    time.advance(GameClient::kRetryPauseMs);
    handle = connectingHandle();
    ASSERT_NE(handle, -1);
    socket.completeConnect(handle);
    EXPECT_EQ(out(), std::vector<std::string>{"CG/ken/1.65"});
    // The server's greeting on return. It holds no "PI0 ken", yet the own panel must show the
    // name, so the client fills it from the name it kept. The score moves from 120 to 130 to show
    // that new values replace the old.
    in({"RC", "YI0", "PN2", "PI1 bob", "G1130 pts.", "G250 pts."});
    EXPECT_FALSE(client->reconnecting());
    EXPECT_EQ(view.text(ids::kQuestionLine), "");
    EXPECT_EQ(view.text(ids::kHeaderLine), SJ("＊　次の問題までお待ち下さい　＊"));
    EXPECT_EQ(view.text(ids::kPanel0), SJ("★ ken ★"));
    EXPECT_EQ(view.text(ids::kScoreFields[0]), "130 pts.");
    EXPECT_EQ(static_cast<int>(processes.started.size()), chatsBefore + 1)
        << "the chat comes back with the window";
    // Back in: the next question is answered on the new connection.
    deliverQuestion();
    EXPECT_EQ(out(), std::vector<std::string>{"QO"});
    showQuestion();
    client->answer(2);
    // The second number is the answer time in milliseconds. Nothing advanced the clock after the
    // question was shown, hence 0.
    EXPECT_EQ(out(), std::vector<std::string>{"A:2,0"});
    // Longer than the thirty seconds of reconnecting, so a timer left over from it would show its
    // box here.
    time.advance(60000);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(view.dialogsAsked.empty());
}

// Tries are paced, each has its time, and after 30 s without success the box
// of a lost connection comes, then the connect dialog with what was typed.
TEST_F(ClientFixture, ReconnectingGivesUpAfterThirtySecondsAndBringsTheDialogBack) {
    const std::string lost = SJ("接続にエラーが発生しました。\nClientを再起動して下さい。");
    // Each case says what the socket does to a try once it is seen connecting.
    struct Case {
        const char* name;
        std::function<void(int)> tryEnds;  // what becomes of each try
    };
    const Case cases[] = {
        {"refused at once", [&](int h) { socket.failConnect(h); }},
        {"never answers", [](int) {}},
        {"connects, never let in", [&](int h) { socket.completeConnect(h); }},
        {"name still taken",
         [&](int h) {
             socket.completeConnect(h);
             socket.deliver(h, "`HE");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        makeClient();
        // The socket fake is shared by the cases. A handle left connecting would be taken by
        // connectingHandle for a try of this case.
        for (int h = 0; h < socket.SocketCount(); ++h)
            socket.Close(h);  // the last case's
        boxes.shown.clear();
        view.dialogsAsked.clear();
        joinGame(2);
        const std::uint32_t lostAt = time.now();
        socket.dropPeer(handle);
        std::vector<std::uint32_t> tries;
        // The loop looks every 100 ms, so one slow try is met many times. The flag counts it once
        // and is cleared when no connection is being made.
        bool seen = false;  // the try now being made is counted
        // The 40 s bound ends the loop even if the client never gives up; the checks below then
        // fail instead of the test hanging.
        while (time.now() - lostAt < 40000 && view.dialogsAsked.empty()) {
            const int connecting = connectingHandle();
            if (connecting == -1) {
                seen = false;
            } else if (!seen) {
                seen = true;
                tries.push_back(time.now() - lostAt);
                EXPECT_EQ(socket.lastConnectHost(), "localhost");
                c.tryEnds(connecting);
                EXPECT_TRUE(boxes.shown.empty());
            }
            time.advance(100);
        }
        ASSERT_GE(tries.size(), 2u);
        // Times are counted from the loss, and the client has to try before any time passes.
        EXPECT_EQ(tries[0], 0u) << "the first try at once";
        for (std::size_t i = 1; i < tries.size(); ++i)
            EXPECT_GE(tries[i] - tries[i - 1],
                      static_cast<std::uint32_t>(GameClient::kRetryPauseMs))
                << "tries are paced";
        // One try at once and one a second for thirty seconds make 31.
        EXPECT_LE(tries.size(), 31u);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{lost});
        ASSERT_EQ(view.dialogsAsked.size(), 1u);
        EXPECT_EQ(view.dialogsAsked[0].first, (ConnectRequest{"localhost", "ken"}));
        // False, since the connection failed and not the name, so the dialog does not mark the
        // name as taken. That holds even in the case where the server kept refusing it.
        EXPECT_FALSE(view.dialogsAsked[0].second);
        const std::uint32_t gaveUp = time.now() - lostAt;
        EXPECT_GE(gaveUp, GameClient::kReconnectForMs);
        // A try begun just before the limit may use up its own time, and 200 ms allow for the 100
        // ms steps of the loop.
        EXPECT_LE(gaveUp, GameClient::kReconnectForMs + GameClient::kTryMs + 200);
        EXPECT_FALSE(client->reconnecting());
        EXPECT_EQ(view.ended, 0) << "the program goes on with the dialog";
        for (int h = 0; h < socket.SocketCount(); ++h)
            EXPECT_FALSE(socket.isOpen(h)) << "handle " << h;
        // The dialog brings the next start.
        for (int h = 0; h < 64; ++h)
            socket.takeMessages(h);  // what the tries sent, on numbers used again
        EXPECT_TRUE(client->start(ConnectRequest{"localhost", "ken"}));
        handle = connectingHandle();
        ASSERT_NE(handle, -1);
        socket.completeConnect(handle);
        EXPECT_EQ(out(), std::vector<std::string>{"CG/ken/1.65"});
        // A new start clears the panel of the game that was lost; the name comes back only when
        // the server sends it.
        EXPECT_EQ(view.text(ids::kPanel0), SJ("【 】"));
    }
}

// The next game's wait shows no ranking of the last; a level's break keeps
// the judged question's lines.
TEST_F(ClientFixture, ANewGamesWaitClearsTheLastRanking) {
    joinGame(2);
    in({"GF"});
    // Until the fanfare has ended, messages are held back. Finishing it here lets the ranking
    // lines below be handled as they arrive.
    ASSERT_TRUE(sounds.finish());
    in({"1D[ ken] 1st", "2D[ bob] 2nd", "YR0"});
    EXPECT_EQ(view.colour(kChoiceLine0), kBlue);
    // Has to undo three things the results left behind: the lines' texts, the blue of the own line
    // and the places written on the buttons.
    in({"WS"});
    // The labels the buttons have outside of results and roulettes, in UTF-8; text::literal
    // converts them for the comparison.
    const char* buttons[] = {"【　１ (Z)　】", "【　２ (X)　】", "【　３ (C)　】",
                             "【　４ (V)　】"};
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(view.text(kChoiceLine0 + k), "") << k;
        EXPECT_EQ(view.text(ids::kAnswerButtons[k]), text::literal(buttons[k])) << k;
        EXPECT_EQ(view.colour(kChoiceLine0 + k), std::nullopt) << k;
    }
    EXPECT_EQ(view.text(ids::kHeaderLine), SJ("＊　ゲーム開始待機　＊"));
    // "WG" opens the break instead of a new game, so the line set just before it has to survive.
    in({"1Dlast line", "WG"});
    EXPECT_EQ(view.text(kChoiceLine0), "last line");
}

// A name already in the game sends the player back to the dialog to change it.
TEST_F(ClientFixture, ATakenNameBringsTheDialogBackWithTheNameSelected) {
    connectAs("ken", "10.0.0.2");
    out();
    // The ping after the refusal shows that the rest of the same text is dropped: it gets no
    // reply, as the connection is already closed.
    in({"HE", "PG"});
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>{SJ("同じハンドル名のプレイヤーがすでに参加しています。\n"
                                          "名前を変更して接続し直して下さい。")});
    EXPECT_FALSE(socket.isOpen(handle));
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(view.ended, 0);
    ASSERT_EQ(view.dialogsAsked.size(), 1u);
    EXPECT_EQ(view.dialogsAsked[0].first, (ConnectRequest{"10.0.0.2", "ken"}));
    // True marks the name as the cause, unlike after a lost connection, where the same dialog gets
    // false.
    EXPECT_TRUE(view.dialogsAsked[0].second);
    EXPECT_GE(view.chatsEnded, 1);
}

// A window that ends, however it ends, takes its chats with it.
TEST_F(ClientFixture, AnEndingWindowEndsItsChats) {
    // Two ends by a message, one by the player and one by the window being destroyed.
    for (const char* end : {"ED", "YI-1", "leave", "destroyed"}) {
        SCOPED_TRACE(end);
        makeClient();
        // Reset only after makeClient, so that whatever the old client did on its way out is not
        // counted for this case.
        view.chatsEnded = 0;
        joinGame(2);
        // The names are C strings, so one side is made a std::string: a plain == would compare
        // addresses.
        if (std::string(end) == "leave")
            client->leave();
        else if (std::string(end) == "destroyed")
            client->windowDestroyed();
        else
            in({end});
        EXPECT_GE(view.chatsEnded, 1);
    }
}

// A box that a message asks for waits until its handler has returned: the
// socket goes on being read, and pings answered, while it is open.
TEST_F(ClientFixture, ErrorBoxesDoNotHoldUpTheSocket) {
    joinGame(2);
    std::vector<std::string> answeredWhileOpen;
    // The callback runs for each box, and its "PA7" asks for one more. Without this flag every box
    // would bring the next and the test would not end.
    bool once = false;
    boxes.whileOpen = [&](const std::string&) {
        if (once)
            return;
        once = true;
        // Arrives while the first box is open. The ping has to be answered right away, and the new
        // error has to join the boxes still waiting.
        in({"PG", "PA7"});
        answeredWhileOpen = out();
    };
    // Two errors around a ping: the ping is answered before either box is shown.
    in({"PA9", "PG", "YI99"});
    EXPECT_TRUE(boxes.shown.empty()) << "no box inside the socket's handler";
    EXPECT_EQ(out(), std::vector<std::string>{"RP0"});
    // The boxes are shown from a timer, so a step of virtual time brings them out.
    time.advance(1);
    EXPECT_EQ(boxes.shown,
              (std::vector<std::string>{SJ("回答状況表示エラー"), SJ("プレイヤー追加エラー2"),
                                        SJ("回答状況表示エラー")}));
    // "YI99" was handled before the first box opened, so the ping already reports slot 99,
    // although the box about it is still waiting.
    EXPECT_EQ(answeredWhileOpen, std::vector<std::string>{"RP99"});
    // A flood of them shows a bounded number.
    boxes.whileOpen = nullptr;
    boxes.shown.clear();
    // A thousand errors in one text leave kMaxNotices boxes, so a server cannot bury the player in
    // them.
    std::vector<std::string> flood(1000, "PA9");
    in(flood);
    time.advance(1);
    EXPECT_EQ(boxes.shown.size(), GameClient::kMaxNotices);
}

// --- one whole question ----------------------------------------------------

TEST_F(ClientFixture, WholeQuestionFromPartsToJudging) {
    joinGame();
    // Turns the log on. The file is called "game1_game.txt" and is read at the end of the test.
    in({"DFgame1"});
    // The paint of the question takes a while; the answer time starts after it.
    view.onRepaint = [&] { time.sleep(40); };

    // Everything but the fourth choice. The client must not confirm the question with "QO" before
    // its last part is there.
    in({"GS", "NO", "QT0,3,30", "L:2", "N:4", SJ("Q:12　＋　7　＝ ？"), "1A19", "2A20", "3A18"});
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(client->state(), ClientState::Announced);
    in({"4A29"});
    EXPECT_EQ(out(), std::vector<std::string>{"QO"});
    // From "QT0,3,30": type 0 is an ordinary question, the third of thirty.
    EXPECT_EQ(view.text(ids::kHeaderLine), SJ("【通常問題　(3/30問目)】"));
    // The level counts 100 points and the difficulty 10: "L:2" gives 200, "N:4" gives 40.
    EXPECT_EQ(view.text(ids::kPointsField), "200 pts.");
    EXPECT_EQ(view.text(ids::kBonusField), "+ 40 pts.");
    EXPECT_EQ(view.text(kChoiceLine0), "");  // not shown before the countdown

    in({"RG"});
    EXPECT_EQ(sounds.played, std::vector<std::string>{"snd/bell00.wav"});
    EXPECT_EQ(view.text(ids::kTimeGroup), SJ("次の問題まで…"));
    EXPECT_EQ(view.text(ids::kTimeField), "3");
    EXPECT_EQ(view.broughtToFront, 1);
    EXPECT_EQ(view.tookKeyboard, 1);
    client->answer(0);  // the countdown before the question takes no answer
    // At 2999 ms the countdown shows its last second and the question is still hidden; the next
    // millisecond opens it.
    time.advance(2999);
    EXPECT_EQ(view.text(ids::kTimeField), "1");
    EXPECT_EQ(view.text(ids::kQuestionLine), "");
    time.advance(1);
    EXPECT_EQ(client->state(), ClientState::Answering);
    EXPECT_EQ(view.text(ids::kQuestionLine), SJ("12　＋　7　＝ ？"));
    EXPECT_EQ(view.text(kChoiceLine0 + 3), "29");
    // An ordinary question gives ten seconds, a roulette question five.
    EXPECT_EQ(view.text(ids::kTimeField), "10");
    EXPECT_EQ(view.text(ids::kTimeGroup), SJ("制限時間"));

    // One full second has gone, so the field shows 10 - 1 = 9, while the answer reports the exact
    // 1234 ms. A clock started before the 40 ms repaint would report more.
    time.advance(1234);
    EXPECT_EQ(view.text(ids::kTimeField), "9");
    client->answer(1);
    client->answer(2);  // only the first press counts
    EXPECT_EQ(out(), std::vector<std::string>{"A:1,1234"});
    EXPECT_EQ(client->state(), ClientState::Answered);

    // Slot 0 is the player's own, so of these two only "PA1" makes the sound of another player's
    // answer.
    in({"PA1", "PA0"});
    EXPECT_EQ(view.text(ids::kStatusLines[1]), SJ("＜解答済み＞"));
    // The display runs on after the answer: 1234 + 2000 = 3234 ms, three full seconds, leaves 7.
    time.advance(2000);
    EXPECT_EQ(view.text(ids::kTimeField), "7");
    in({SJ("QD12　＋　7　＝ 19"), "1D19 (差：0)", "2D20 (差：1)", "AW0,3"});
    EXPECT_FALSE(time.isRunning(timers::kAnswer));
    EXPECT_EQ(view.text(ids::kTimeField), "7");  // keeps its last value
    EXPECT_EQ(view.colour(kChoiceLine0), kBlue);
    EXPECT_EQ(view.colour(kChoiceLine0 + 3), kRed);
    EXPECT_EQ(view.colour(kChoiceLine0 + 1), std::nullopt);
    // Well past the ten seconds: the judging stopped the answer timer, so no timeout may follow.
    time.advance(20000);
    EXPECT_TRUE(out().empty());  // no "TO" after an answer

    // In order: bell, question shown, one tick, own answer, the other player's answer, two more
    // ticks and the sound of a wrong answer. The three seconds before the question have no ticks.
    EXPECT_EQ(sounds.played,
              (std::vector<std::string>{"snd/bell00.wav", "snd/ohit01.wav", "snd/clock01.wav",
                                        "snd/click04.wav", "snd/click07.wav", "snd/clock01.wav",
                                        "snd/clock01.wav", "snd/ng.wav"}));
    const std::string log = fileText("game1_game.txt");
    // Received messages are logged without the leading backquote, these sent ones with it. "QO"
    // directly after "4A29" proves that the last choice set it off.
    EXPECT_NE(log.find("receive:GS\nreceive:NO\n"), std::string::npos);
    EXPECT_NE(log.find("receive:4A29\nsend:`QO\n"), std::string::npos);
    EXPECT_NE(log.find("send:`A:1,1234\n"), std::string::npos);
}

// One press and the sound the judging has to answer it with.
struct SoundCase {
    int press;
    const char* sound;
    // Test names and their values stay the same from build to build.
    friend void PrintTo(const SoundCase& c, std::ostream* out) {
        *out << "choice " << c.press << " " << c.sound;
    }
};
class JudgingSound : public ClientFixture, public ::testing::WithParamInterface<SoundCase> {};

// The messages are the same for each case, with choice 0 right and choice 3 the farthest; only the
// press differs.
TEST_P(JudgingSound, FollowsOwnChoice) {
    joinGame();
    deliverQuestion();
    showQuestion();
    client->answer(GetParam().press);
    in({"AW0,3"});
    // Only the last sound matters, since the bell, the question and the press have sounds of their
    // own before it.
    EXPECT_EQ(sounds.played.back(), GetParam().sound);
}
INSTANTIATE_TEST_SUITE_P(Choices, JudgingSound,
                         ::testing::Values(SoundCase{0, "snd/good2.wav"},
                                           SoundCase{3, "snd/bom17_a.wav"},
                                           SoundCase{1, "snd/ng.wav"}),
                         [](const ::testing::TestParamInfo<SoundCase>& info) {
                             // Gives names such as "Choice3", which stay readable when one case is
                             // run alone.
                             return "Choice" + std::to_string(info.param.press);
                         });

// With 自動アクティブ the window comes forward before each question; it takes
// the keyboard only when no chat line is being typed, so that the rest of the
// line never becomes an answer.
TEST_F(ClientFixture, AutoActiveLeavesTheKeyboardToAChatLineBeingTyped) {
    joinGame();
    // The window comes forward exactly when the checkbox is on. The keyboard also needs the chat
    // to be idle, so the last column is 1 in the first case only.
    const struct {
        const char* name;
        bool autoActive;
        bool chatTyping;
        int brought;
        int tookKeyboard;
    } cases[] = {
        {"nothing typed", true, false, 1, 1},
        {"chat being typed", true, true, 1, 0},
        {"auto-active off", false, false, 0, 0},
        {"auto-active off, chat typed", false, true, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.broughtToFront = view.tookKeyboard = 0;
        view.setChecked(ids::kAutoActive, c.autoActive);
        view.chatTyping = c.chatTyping;
        deliverQuestion();
        // Throws away the "QO" that each delivered question brings.
        out();
        showQuestion();
        EXPECT_EQ(view.broughtToFront, c.brought);
        EXPECT_EQ(view.tookKeyboard, c.tookKeyboard);
        // The question opens in every case: bringing the window forward has no say in that.
        EXPECT_EQ(client->state(), ClientState::Answering);
        // Judges the question, so that the next case starts a new one.
        in({"AW0,0"});
    }
}

TEST_F(ClientFixture, TimeOutSendsTOnceAndAnswersAreLateAfterIt) {
    joinGame();
    in({"DFlog"});
    // Type 1 makes it a roulette question, with another sound before it and a shorter time limit.
    deliverQuestion(true, 1);
    out();
    in({"RG"});
    EXPECT_EQ(sounds.played.back(), "snd/beep12.wav");
    time.advance(3000);
    EXPECT_EQ(view.text(ids::kTimeField), "5");  // a roulette question has five seconds
    // One millisecond short of the five seconds nothing is sent; the next one brings the timeout.
    time.advance(4999);
    EXPECT_TRUE(out().empty());
    time.advance(1);
    EXPECT_EQ(out(), std::vector<std::string>{"TO"});
    EXPECT_EQ(sounds.played.back(), "snd/bom17_a.wav");
    EXPECT_FALSE(time.isRunning(timers::kAnswer));
    // The question is closed for this player: neither a late press nor more time may send
    // anything.
    client->answer(0);
    time.advance(10000);
    EXPECT_TRUE(out().empty());
    // The timeout is logged without the backquote that stands before other sent messages, as in
    // "send:`QO".
    EXPECT_NE(fileText("log_game.txt").find("send:TO\n"), std::string::npos);
}

TEST_F(ClientFixture, RestingPlayerHearsTheClockAndSendsNothing) {
    joinGame();
    // False sends "NN" in place of "NO". The client still confirms with "QO", even though it will
    // not answer.
    deliverQuestion(false);
    EXPECT_EQ(out(), std::vector<std::string>{"QO"});
    showQuestion();
    EXPECT_EQ(view.text(ids::kHeaderLine), SJ("＊　休み　＊"));
    client->answer(2);
    // Past the ten-second limit. A resting player gets no timeout, and the clock stops after ten
    // ticks, one for each second of the limit.
    time.advance(12000);
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(count(sounds.played, "snd/clock01.wav"), 10);
    in({"AW0,3"});
    // Without an answer of one's own, the judging plays the sound of a wrong one.
    EXPECT_EQ(sounds.played.back(), "snd/ng.wav");
}

TEST_F(ClientFixture, QuestionOkayGoesOutOncePerQuestion) {
    joinGame();
    deliverQuestion();
    EXPECT_EQ(out(), std::vector<std::string>{"QO"});
    // The next question: type and answer mode stay marked, so the last choice sends it.
    in({"GS", "NO", "QT0,4,30", "L:2", "N:1", "Q:1　＋　1　＝ ？", "1A1", "2A2", "3A3"});
    // The first question had its fourth choice too, so this also shows that the count of received
    // choices starts again with "GS".
    EXPECT_TRUE(out().empty());
    in({"4A4"});
    EXPECT_EQ(out(), std::vector<std::string>{"QO"});
}

// --- readiness ---------------------------------------------------------------

TEST_F(ClientFixture, ReadinessPressesDuringStartAndBreak) {
    joinGame();
    client->answer(0);  // before "WS": nothing
    EXPECT_TRUE(out().empty());
    // The start of a game and the break between levels must treat presses alike.
    for (const char* wait : {"WS", "WG"}) {
        SCOPED_TRACE(wait);
        in({wait});
        EXPECT_EQ(client->state(), ClientState::WaitingReady);
        EXPECT_EQ(sounds.played.back(), "snd/bell02.wav");
        client->answer(3);
        client->answer(1);
        // Any button will do, and each press is sent, unlike an answer, where the first press
        // closes the question.
        EXPECT_EQ(out(), (std::vector<std::string>{"GO", "GO"}));
        // Slot, then 1 for ready or 0 for not ready. The second message has to take the mark away
        // again.
        in({"SR1,1"});
        EXPECT_EQ(view.text(ids::kStatusLines[1]), SJ("＜Ready!＞"));
        in({"SR1,0"});
        EXPECT_EQ(view.text(ids::kStatusLines[1]), "");
    }
    EXPECT_EQ(view.text(ids::kHeaderLine), SJ("＊　休憩時間　＊"));
    EXPECT_EQ(view.text(ids::kQuestionLine), SJ("解答ボタンで再開します。"));
    // A cancelled wait returns the client to Idle, where presses send nothing.
    in({"WC"});
    EXPECT_EQ(client->state(), ClientState::Idle);
    client->answer(0);
    EXPECT_TRUE(out().empty());
}

// --- roulette -----------------------------------------------------------------

TEST_F(ClientFixture, RouletteWithOwnStopAndOtherPlayers) {
    joinGame(3);
    in({"DFr"});
    // Fixes the order in which the spinning roulette shows its outcomes. The checks read the index
    // from the client and do not rely on a certain one.
    client->seedRandom(7);
    // The own roulette, one for slot 1 and a rest for slot 2. Slot 3 gets none, as three players
    // are in the game, so its button stays without a name.
    in({"GR0", "BR1", "RY2"});
    EXPECT_EQ(client->state(), ClientState::RouletteSpinning);
    EXPECT_EQ(view.text(ids::kHeaderLine), SJ("【　ルーレット決定 】"));
    EXPECT_EQ(view.text(ids::kAnswerButtons[1]), SJ("【　bob　】"));
    EXPECT_EQ(view.text(ids::kAnswerButtons[3]), SJ("【　　】"));
    EXPECT_EQ(view.text(kChoiceLine0 + 1), SJ("未受信"));
    EXPECT_EQ(view.colour(kChoiceLine0), kBlue);
    EXPECT_EQ(sounds.played.back(), "snd/puu51.wav");

    time.advance(350);
    EXPECT_EQ(view.text(kChoiceLine0 + 2), SJ("＊ 休み ＊"));
    const int shown = client->ownRouletteIndex();
    // The index is -1 before the first animation tick. Used below without this check, it would
    // read outside the outcomes.
    ASSERT_GE(shown, 0);
    EXPECT_EQ(view.text(kChoiceLine0), plusOutcomes()[shown]);
    // The button does not matter: what is sent is the index shown at that moment, not the number
    // of the press.
    client->answer(2);
    EXPECT_EQ(out(), std::vector<std::string>{"RR" + std::to_string(shown)});
    EXPECT_EQ(client->state(), ClientState::RouletteStopped);
    client->answer(2);
    EXPECT_TRUE(out().empty());

    time.advance(1000);
    EXPECT_EQ(view.text(kChoiceLine0), plusOutcomes()[shown]);  // stays where it stopped
    // The server reports the own stop as well. The line is already right, and taking outcome 28
    // from here would overwrite it.
    in({"RE0,28"});                                             // own slot: nothing
    EXPECT_EQ(view.text(kChoiceLine0), plusOutcomes()[shown]);
    in({"RE1,24"});
    EXPECT_EQ(sounds.played.back(), "snd/click04.wav");
    EXPECT_EQ(view.text(kChoiceLine0 + 1), SJ("誰か一人に得点ボーナス:+30％"));
    // Enough for several more animation ticks: a stopped line must no longer be touched by them.
    time.advance(500);
    EXPECT_EQ(view.text(kChoiceLine0 + 1), SJ("誰か一人に得点ボーナス:+30％"));

    in({"O1", "O2amy", "O3", SJ("R1[   ken] 点数:±０ /Time修正:±０ /Point修正:±０ /休み:なし"),
        "R2", "R3", "RF"});
    EXPECT_EQ(view.text(kChoiceLine0 + 1), SJ("[ amy ]に得点ボーナス:+30％"));
    // "RF" closes the roulette, so both the spinning and its countdown have to be off.
    EXPECT_FALSE(time.isRunning(timers::kAnimation));
    EXPECT_FALSE(time.isRunning(timers::kRoulette));
    EXPECT_EQ(view.text(ids::kQuestionLine), SJ("ルーレット決定！"));
    EXPECT_EQ(view.text(ids::kJudgeGroup), SJ("ルーレット決算"));
    EXPECT_EQ(view.colour(kJudgeLine0), kBlue);
    EXPECT_NE(fileText("r_game.txt").find("send:`RR" + std::to_string(shown) + "\n"),
              std::string::npos);
}

TEST_F(ClientFixture, RouletteCountdownStopsOwnRouletteLikeAPress) {
    joinGame();
    in({"BR0"});
    // The roulette has ten seconds: nothing is sent at 9999 ms, and the stop goes out one
    // millisecond later.
    time.advance(9999);
    EXPECT_TRUE(out().empty());
    time.advance(1);
    EXPECT_EQ(out(), std::vector<std::string>{"RR" + std::to_string(client->ownRouletteIndex())});
    EXPECT_EQ(client->state(), ClientState::RouletteStopped);
    EXPECT_FALSE(time.isRunning(timers::kRoulette));
}

TEST_F(ClientFixture, PressBeforeTheFirstAnimationTickSendsMinusOne) {
    joinGame();
    // No time is advanced after the start, so no outcome has been shown yet and the client reports
    // -1 instead of inventing one.
    in({"GR0"});
    client->answer(0);
    EXPECT_EQ(out(), std::vector<std::string>{"RR-1"});
}

TEST_F(ClientFixture, RestingOwnRouletteSendsNothing) {
    joinGame();
    // The rest is the player's own and the roulette spinning is slot 1's.
    in({"RY0", "GR1"});
    EXPECT_EQ(client->state(), ClientState::RouletteSpinning);
    time.advance(300);
    EXPECT_EQ(view.text(kChoiceLine0), SJ("＊ 休み ＊"));
    client->answer(0);
    // Beyond the ten-second countdown: for a resting player neither the press nor the countdown
    // may send a stop, and the state stays as it is.
    time.advance(11000);
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(client->state(), ClientState::RouletteSpinning);
}

// --- colours -------------------------------------------------------------------

TEST_F(ClientFixture, JudgeLineColours) {
    joinGame(4);
    const std::string correct = SJ("○");
    const std::string wrong = SJ("×");
    const std::string farthest = SJ("！");
    const std::string rest = SJ("*位：[    amy ]　＊＊＊　 休み    ＊＊＊");
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        const char* pp;
        std::vector<std::optional<Colour>> colours;
    };
    // Wrong lines above the winner turn red and those below stay plain. The winner is blue,
    // another correct line purple, the farthest pink, a resting player's line plain. In the second
    // case 5 names none of the four lines, so there is no winner and each wrong line is red.
    const Case cases[] = {
        {"winner second, bonus to the last",
         {"a " + wrong, "b " + correct, "c " + correct, "d " + wrong},
         "PP1,1,3",
         {kRed, kBlue, kPurple, std::nullopt}},
        {"nobody correct",
         {"a " + wrong, "b " + farthest, rest, "d " + wrong},
         "PP5,5,-1",
         {kRed, kPink, std::nullopt, kRed}},
        {"farthest before the winner is pink",
         {"a " + farthest, "b " + correct, "c " + wrong, rest},
         "PP1,1,-1",
         {kPink, kBlue, std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> messages;
        for (int k = 0; k < 4; ++k)
            messages.push_back("R" + std::to_string(k + 1) + c.lines[k]);
        // Sent after the four lines, because the colours depend on the marks in their texts.
        messages.push_back(c.pp);
        in(messages);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(view.colour(kJudgeLine0 + k), c.colours[k]) << k;
    }
    // After a roulette only the own summary is coloured.
    in({"RF"});
    EXPECT_EQ(view.colour(kJudgeLine0), kBlue);
    for (int k = 1; k < 4; ++k)
        EXPECT_EQ(view.colour(kJudgeLine0 + k), std::nullopt);
    // The next question starts with every line plain.
    deliverQuestion();
    showQuestion();
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(view.colour(kJudgeLine0 + k), std::nullopt);
        EXPECT_EQ(view.text(kJudgeLine0 + k), "");
    }
}

// --- end of the game -------------------------------------------------------

TEST_F(ClientFixture, FinalRankingAfterTheFanfare) {
    joinGame(3);
    // The ranking comes with "GF" and after it; the window waits for the fanfare's end.
    in({"GF", "1D[ amy ](正解: 9 問 /平均: 1.2 秒)"});
    // The fake sounds mark with "to end:" a sound whose end the client waits for.
    EXPECT_EQ(sounds.played.back(), "to end:snd/FAN2.WAV");
    // A second text, so that both the rest of the text with "GF" and a later arrival are shown to
    // be held.
    socket.deliver(handle, "`YR1");
    EXPECT_NE(view.text(ids::kQuestionLine), SJ("【　結果発表　】"));
    EXPECT_EQ(view.text(kChoiceLine0), "");
    // Ends the fanfare, and with it the held ranking lines are handled.
    ASSERT_TRUE(sounds.finish());
    EXPECT_EQ(view.text(ids::kHeaderLine), "");
    EXPECT_EQ(view.text(ids::kQuestionLine), SJ("【　結果発表　】"));
    EXPECT_EQ(view.text(ids::kAnswerButtons[2]), SJ("【　第３位　】"));
    EXPECT_EQ(view.text(kChoiceLine0), "[ amy ](正解: 9 問 /平均: 1.2 秒)");
    EXPECT_EQ(view.colour(kChoiceLine0 + 1), kBlue);
    for (int k : {0, 2, 3})
        EXPECT_EQ(view.colour(kChoiceLine0 + k), std::nullopt);
}

// The window keeps the race for "グラフ": every player's score after each
// judged question (after its roulette, if any), a player released during the
// game ending where it happened and one who took the place late starting there.
TEST_F(ClientFixture, KeepsEveryPlayersScorePerQuestionForTheChart) {
    joinGame(3);
    // Plays one question from its announcement to its judging; the caller sends the scores
    // afterwards, as the server does. The total is fixed at 5.
    auto question = [&](int number, int type, int level) {
        in({"GS", "NO", format("QT%d,%d,5", type, number), format("L:%d", level), "N:4",
            SJ("Q:12　＋　7　＝ ？"), "1A19", "2A20", "3A18", "4A29"});
        showQuestion();
        client->answer(0);
        in({SJ("QD12　＋　7　＝ 19"), "1D19 (差：0)", "2D20 (差：1)", "3D18 (差：1)",
            "4D29 (差：10)", "AW0,3", "R1", "R2", "R3", "R4", "PP0,0,-1"});
    };
    // The first digit is the place, counted from 1: "G3-20" sets slot 2 to -20 points.
    auto scores = [&](const std::vector<std::string>& lines) {
        std::vector<std::string> messages;
        for (const std::string& line : lines)
            messages.push_back(line + " pts.");
        in(messages);
    };
    scores({"G10", "G20", "G30"});
    question(1, 0, 1);
    scores({"G1150", "G20", "G3-20"});
    question(2, 1, 1);
    scores({"G1390", "G20", "G3-20"});
    // Question 2 has a roulette, so its point on the chart must be the score after it: 450 for
    // ken, not the 390 sent before.
    in({"GR0", "BR1", "RY2", "RE1,4", "O1", "O2", "O3", "R1", "R2", "R3", "RF"});
    scores({"G1450", "G2-40", "G3-20"});  // the roulette's outcome
    // Bob's place is emptied and joe takes slot 3, both between questions 2 and 3.
    in({"PI1 *none*", "PI3 joe"});
    // Scores sent between two questions belong to question 2. Joe's 0 gives his line its starting
    // point there.
    scores({"G1450", "G2-40", "G3-20", "G40"});  // before the next question
    question(3, 0, 2);
    EXPECT_FALSE(client->chartAvailable());
    scores({"G1700", "G3-20", "G4310"});
    in({"GF", "1D[ ken ](正解: 3 問 /平均: 1.2 秒)"});
    // Available as soon as "GF" has come, while the fanfare is still playing.
    EXPECT_TRUE(client->chartAvailable());

    using Points = std::vector<std::pair<int, int>>;
    const race::RaceChart chart = client->raceChart();
    EXPECT_EQ(chart.ownSlot, 0);
    // The total the server announced, although only three questions were played.
    EXPECT_EQ(chart.totalQuestions, 5);
    EXPECT_EQ(chart.rouletteQuestions(), std::vector<int>{2});
    // Each span holds the level, its first question and its last: level 1 covers questions 1 and
    // 2, level 2 only question 3.
    EXPECT_EQ(chart.levels(), (std::vector<race::LevelSpan>{{1, 1, 2}, {2, 3, 3}}));
    struct Expected {
        const char* name;
        int slot;
        Points points;
        bool released;
    };
    // Bob ends at question 2 with the roulette's -40 and is marked as released. Joe begins at 2
    // instead of 0, because he was not there for the first questions.
    const std::vector<Expected> expected = {
        {"ken", 0, {{0, 0}, {1, 150}, {2, 450}, {3, 700}}, false},
        {"bob", 1, {{0, 0}, {1, 0}, {2, -40}}, true},
        {"amy", 2, {{0, 0}, {1, -20}, {2, -20}, {3, -20}}, false},
        {"joe", 3, {{2, 0}, {3, 310}}, false},
    };
    // Stops the test on a wrong number of series, as the loop below would otherwise read past the
    // end.
    ASSERT_EQ(chart.series.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const race::Series& s = chart.series[i];
        EXPECT_EQ(s.name, expected[i].name);
        EXPECT_EQ(s.slot, expected[i].slot) << s.name;
        EXPECT_EQ(s.points, expected[i].points) << s.name;
        EXPECT_EQ(s.released, expected[i].released) << s.name;
    }
}

// The chart's lines have the game window's colours.
TEST(ChartColours, AreTheGameWindowsColours) {
    // Slots 0 to 3 are blue, red, purple and pink; the chart's own colour type is filled field by
    // field from the window's.
    EXPECT_EQ(race::slotColours()[0], (race::Rgb{kBlue.r, kBlue.g, kBlue.b}));
    EXPECT_EQ(race::slotColours()[1], (race::Rgb{kRed.r, kRed.g, kRed.b}));
    EXPECT_EQ(race::slotColours()[2], (race::Rgb{kPurple.r, kPurple.g, kPurple.b}));
    EXPECT_EQ(race::slotColours()[3], (race::Rgb{kPink.r, kPink.g, kPink.b}));
}

// Whatever arrives while the fanfare plays is handled after it, once each and
// in order: the rest of the text that brought "GF" first, then later arrivals.
TEST_F(ClientFixture, EverythingDuringTheFanfareIsHandledAfterItInOrder) {
    joinGame(3);
    // Pressed before anything is asked: it must neither send a message nor be kept for later.
    client->answer(0);  // nothing to answer
    in({"GF", "PG"});
    // The end of the game is held too, so the window must not close while the fanfare plays.
    in({"PG", "ED"});
    socket.deliver(handle, "`PG");  // after "ED": never handled
    EXPECT_TRUE(out().empty());
    client->answer(1);  // a press during the fanfare is not taken
    EXPECT_FALSE(client->ended());
    EXPECT_EQ(view.ended, 0);

    ASSERT_TRUE(sounds.finish());
    // Two of the three pings are answered. The third came after "ED", which closed the connection
    // first.
    EXPECT_EQ(out(), (std::vector<std::string>{"RP0", "RP0"}));
    EXPECT_TRUE(client->ended());
    EXPECT_EQ(view.ended, 1);
    EXPECT_EQ(std::count(socket.closed().begin(), socket.closed().end(), handle), 1);
    EXPECT_TRUE(boxes.shown.empty());
}

TEST_F(ClientFixture, ConnectionLostDuringTheFanfareIsReportedAfterIt) {
    joinGame(3);
    in({"GF"});
    in({"YR2"});
    // The loss takes its place behind the held messages. Acting on it at once would cover the
    // ranking the player is about to see.
    socket.dropPeer(handle);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(client->reconnecting());
    ASSERT_TRUE(sounds.finish());
    // The ranking first, then the lost connection.
    EXPECT_EQ(view.colour(kChoiceLine0 + 2), kBlue);
    EXPECT_TRUE(client->reconnecting());
    // Long enough for the reconnecting to give up, with the last try's own time added.
    time.advance(GameClient::kReconnectForMs + GameClient::kTryMs);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0], SJ("接続にエラーが発生しました。\nClientを再起動して下さい。"));
    EXPECT_EQ(view.dialogsAsked.size(), 1u);
}

// The fanfare keeps what comes meanwhile, but only so much: a server that goes
// on sending then loses the connection instead of the player's memory. What
// was kept up to the bound is still shown.
TEST_F(ClientFixture, WhatComesDuringTheFanfareIsBounded) {
    const std::string lost = SJ("接続にエラーが発生しました。\nClientを再起動して下さい。");
    struct Case {
        const char* name;
        std::size_t pings;      // "PG" kept
        std::size_t pingBytes;  // payload bytes of each
        bool lost;
    };
    const std::size_t most = GameClient::kMaxHeldMessages;
    const std::size_t perPing = 1000;
    // A held ping counts its payload and its two-character code: 1000 + 2 bytes, without the
    // backquote. The division rounds down, so this many pings still fit.
    const std::size_t bytesMost = GameClient::kMaxHeldBytes / (perPing + 2);
    const std::vector<Case> cases = {
        {"within both bounds", most - 1, 0, false},
        {"too many messages", most + 5, 0, true},
        {"too many bytes", bytesMost + 5, perPing, true},
        {"just within the bytes", bytesMost, perPing, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.shown.clear();
        makeClient();
        joinGame(2);
        in({"GF"});
        std::string ping = "`PG" + std::string(c.pingBytes, 'x');
        std::string flood;
        for (std::size_t i = 0; i < c.pings; ++i)
            flood += ping;
        // In several texts, as a network delivers them.
        const std::size_t half = flood.size() / 2 / ping.size() * ping.size();
        socket.deliver(handle, flood.substr(0, half));
        // The first half may already have gone over the bound and closed the connection; then
        // there is nothing left to deliver to.
        if (!c.lost || socket.isOpen(handle))
            socket.deliver(handle, flood.substr(half));
        EXPECT_EQ(socket.isOpen(handle), !c.lost) << "closed at once when too much came";
        EXPECT_TRUE(boxes.shown.empty()) << "nothing shows before the fanfare's end";
        ASSERT_TRUE(sounds.finish());
        const std::size_t answered = out().size();
        if (c.lost) {
            // What was held before the bound was reached is still answered, and the rest is gone.
            EXPECT_LT(answered, c.pings);
            EXPECT_TRUE(client->reconnecting()) << "lost, as if the network had failed";
            // Runs the reconnecting to its end, so that its box is compared here and not left to
            // the next case.
            time.advance(GameClient::kReconnectForMs + GameClient::kTryMs);
            EXPECT_EQ(boxes.shown, std::vector<std::string>{lost});
        } else {
            EXPECT_EQ(answered, c.pings);
            EXPECT_TRUE(boxes.shown.empty());
            EXPECT_EQ(view.ended, 0);
        }
        view.ended = 0;
    }
}

// "GF" again while the fanfare plays does not play it again: one fanfare, and
// everything after the second "GF" is handled at the end of the first.
TEST_F(ClientFixture, ASecondResultWhileTheFanfarePlaysDoesNotPlayItAgain) {
    joinGame(2);
    // Three pings stand behind three "GF" in two texts. All three must wait for the one fanfare.
    in({"GF", "PG", "GF", "PG"});
    in({"GF", "PG"});
    ASSERT_TRUE(sounds.finish());
    EXPECT_EQ(count(sounds.played, "to end:snd/FAN2.WAV"), 1);
    EXPECT_FALSE(client->waitingForSound());
    EXPECT_EQ(out(), std::vector<std::string>(3, "RP0"));
    // finish returns false when no sound is waiting, which shows that the later "GF" messages
    // queued no second fanfare.
    EXPECT_FALSE(sounds.finish()) << "no fanfare left playing";
    // The next game's results have their fanfare.
    in({"PN2", "GF", "PG"});
    EXPECT_EQ(count(sounds.played, "to end:snd/FAN2.WAV"), 2);
    // The new fanfare holds messages back just as the first did.
    EXPECT_TRUE(out().empty());
    ASSERT_TRUE(sounds.finish());
    EXPECT_EQ(out(), std::vector<std::string>{"RP0"});
}

TEST_F(ClientFixture, ScoreGridKeepsTheExchangeSortOrderForTies) {
    joinGame(3);
    // Scores 5, 5 and 7 for ken, bob and amy. A stable sort would leave ken before bob in the tie;
    // the order kept here puts bob first.
    in({"G15 pts.", "G25 pts.", "G37 pts."});
    EXPECT_EQ(view.text(ids::kGridName0), "amy");
    EXPECT_EQ(view.text(ids::kGridName0 + 1), "bob");
    EXPECT_EQ(view.text(ids::kGridName0 + 2), "ken");
    // Each row shows its lead over the row below: 7 - 5 = 2, then 5 - 5 = 0. The last row has
    // nobody below it and gets the star.
    EXPECT_EQ(view.text(ids::kGridDiff0), SJ("＋2"));
    EXPECT_EQ(view.text(ids::kGridDiff0 + 1), SJ("±0"));
    EXPECT_EQ(view.text(ids::kGridDiff0 + 2), SJ("★"));
    EXPECT_EQ(view.text(ids::kGridName0 + 3), "");  // beyond the player count: untouched
    in({"G1-30 pts."});
    EXPECT_EQ(view.text(ids::kScoreFields[0]), "-30 pts.");
    // Ken falls to -30, so bob's lead becomes 5 - (-30) = 35 while the order stays the same.
    EXPECT_EQ(view.text(ids::kGridDiff0 + 1), SJ("＋35"));
    EXPECT_EQ(view.text(ids::kGridDiff0 + 2), SJ("★"));
}

// --- players and refusals --------------------------------------------------

TEST_F(ClientFixture, PlayerPanels) {
    connectAs("ken");
    out();
    in({"PG"});
    // The own slot is not known yet, and the reply says so with -1 instead of staying silent.
    EXPECT_EQ(out(), std::vector<std::string>{"RP-1"});  // before "YI"
    // A backquote in a name would start a new message, so it travels as a carriage return followed
    // by "evquart" and is put back for display. "*none*" leaves the panel empty.
    in({"PI1 bob smith", "YI1", "PI1 ken", "PI2 a\revquartb", "PI3 *none*", "PG"});
    EXPECT_EQ(view.text(ids::kPanel0 + 1), SJ("★ ken ★"));
    EXPECT_EQ(view.text(ids::kPanel0 + 2), "[ a`b ]");
    EXPECT_EQ(view.text(ids::kPanel0 + 3), "[  ]");
    EXPECT_EQ(out(), std::vector<std::string>{"RP1"});
    in({"PI0 bob smith"});
    // The name ends at the first blank, so "smith" is dropped.
    EXPECT_EQ(view.text(ids::kPanel0), "[ bob ]");
}

TEST_F(ClientFixture, OutOfRangeSlotsShowTheirBoxes) {
    joinGame();
    const std::pair<const char*, std::string> cases[] = {
        {"PI7 x", SJ("プレイヤー追加エラー1")}, {"PA4", SJ("回答状況表示エラー")},
        {"SR5,1", SJ("Ready状況表示エラー")},   {"RE6,3", SJ("ルーレット経過表示エラー")},
        {"YI9", SJ("プレイヤー追加エラー2")},
    };
    // One step of time is needed in each round, because these boxes are shown after the message's
    // handler has returned.
    for (const auto& [message, box] : cases) {
        SCOPED_TRACE(message);
        boxes.shown.clear();
        in({message});
        time.advance(1);
        EXPECT_EQ(boxes.shown, std::vector<std::string>{box});
    }
    boxes.shown.clear();
    // Not every bad message earns a box: these four are passed over in silence.
    in({"GR7", "PI-1 x", "PAx", "G5"});
    time.advance(1);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(view.ended, 0);
}

TEST_F(ClientFixture, HugeLevelAndDifficultyShowTheirWholePoints) {
    joinGame();
    // 99999999 * 100 is 9999999900, more than a 32-bit int can hold, so the points must be worked
    // out in a wider type. The plus sign is fixed text and stands even before a negative bonus.
    in({"L:99999999", "N:-999999999"});
    EXPECT_EQ(view.text(ids::kPointsField), "9999999900 pts.");
    EXPECT_EQ(view.text(ids::kBonusField), "+ -9999999990 pts.");
}

struct EndingCase {
    const char* message;
    const char* box;  // UTF-8; empty for none
    // Without it the test framework would print the pointers' raw bytes.
    friend void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.message; }
};

class EndingMessage : public ClientFixture, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(EndingMessage, ShowsItsBoxAndEnds) {
    connectAs("ken");
    out();
    // A ping in the same text shows that nothing behind the ending message is handled.
    in({GetParam().message, "PG"});  // nothing after the end
    EXPECT_EQ(view.ended, 1);
    const std::string box = GetParam().box;
    // "ED" is the regular end and shows no box; the other three have to give their reason.
    EXPECT_EQ(boxes.shown, box.empty() ? std::vector<std::string>{}
                                       : std::vector<std::string>{text::literal(box)});
    EXPECT_TRUE(out().empty());
}
INSTANTIATE_TEST_SUITE_P(
    Messages, EndingMessage,
    ::testing::Values(EndingCase{"ED", ""},
                      EndingCase{"YI-1", "Server側から参加を解除されました。"},
                      EndingCase{"CF",
                                 "すでに４名のプレイヤーが参加しているため、接続できません。"},
                      EndingCase{"VE", "Serverとソフトのバージョンが一致しません。"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) {
        std::string name;
        // The minus sign is the only character in these messages that has to be replaced.
        for (const char* c = info.param.message; *c; ++c)
            name += *c == '-' ? 'm' : *c;  // "YI-1" is "YIm1": a name has letters and digits only
        return name;
    });

// --- files -----------------------------------------------------------------

TEST_F(ClientFixture, LogNameMustBeAPlainFileName) {
    joinGame();
    for (const char* bad : {"../evil", "sub/x", "/tmp/numora_evil", "a\\b", "x\ny"}) {
        SCOPED_TRACE(bad);
        // A good name first, so that an empty name afterwards proves that the bad one also turned
        // the running log off.
        in({"DFok", std::string("DF") + bad, "PG"});
        EXPECT_EQ(client->logFileName(), "");
    }
    // Two dots inside a name lead to no other folder, so this one is allowed.
    in({"DFa..b", "PG"});
    EXPECT_EQ(client->logFileName(), "a..b_game.txt");
    EXPECT_TRUE(std::filesystem::exists(dir / "a..b_game.txt"));
    // An empty name is the server's way to turn the log off.
    in({"DF"});
    EXPECT_EQ(client->logFileName(), "");
    // Looks where "../evil" and the absolute path would have led.
    EXPECT_FALSE(std::filesystem::exists(dir.parent_path() / "evil_game.txt"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/numora_evil_game.txt"));
}

// A server that turns the log on and floods the window fills at most the log's
// limit; a name that is no CP932 text makes no file at all.
TEST_F(ClientFixture, TheLogAServerTurnsOnIsBounded) {
    joinGame();
    // Ends in a lead byte without its trail byte, so the name is cut off in the middle of a
    // character.
    in({"DFab\x81", "PG"});
    EXPECT_EQ(client->logFileName(), "");
    in({"DF\xFD\xFE", "PG"});
    EXPECT_EQ(client->logFileName(), "");
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find("_game.txt"), std::string::npos) << entry.path();

    in({"DFflood"});
    // Empties the list, since the pings counted below must be only those of the flood.
    out();
    const std::string big = "M:" + std::string(65000, 'x');
    for (int i = 0; i < 200; ++i)  // 13 MB
        in({big, "PG"});
    // A full log must not disturb the game: messages go on being handled after the writing has
    // stopped.
    EXPECT_EQ(out().size(), 200u) << "every ping still answered";
    const auto size = std::filesystem::file_size(dir / "flood_game.txt");
    EXPECT_LE(size, logfile::kMaxBytes);
    // A logged message takes a little over 65000 bytes. The first one that does not fit therefore
    // leaves less than 70000 unused.
    EXPECT_GT(size, logfile::kMaxBytes - 70000);
    const std::string logged = fileText("flood_game.txt");
    const std::string closing = "\n" + std::string(logfile::kClosingLine) + "\n";
    EXPECT_TRUE(logged.ends_with(closing));
    // The first place the closing line is found is also the end of the file, so it stands there
    // once even though messages kept coming.
    EXPECT_EQ(logged.find(closing), logged.size() - closing.size()) << "closed once";
}

TEST_F(ClientFixture, LogFileHasAUtf8Name) {
    joinGame();
    // The second byte of "ソ" is a backslash; the name is still a plain one.
    in({SJ("DFソフト"), "PG"});
    EXPECT_EQ(client->logFileName(), "ソフト_game.txt");
    // The log begins after the message that named it: only the ping is in the file.
    EXPECT_EQ(fileText("ソフト_game.txt"), "receive:PG\n");
}

TEST_F(ClientFixture, WindowSettingsRoundTrip) {
    connectAs("ken");
    view.rect = WindowRect{30, 40, 907, 740};
    view.controls.setChecked(ids::kAutoActive, false);
    client->windowDestroyed();
    // The file has its own order: fourth, first, third and second number of the rectangle. The
    // second line is the checkbox, 0 for off.
    EXPECT_EQ(fileText("game_set.dat"), "740,30,907,40\n0\n");

    // Minimised at the end: the file keeps the last normal position.
    makeClient();
    // Cleared, so that the position checked below can only have come from the file.
    view.rect = WindowRect{};
    connectAs("ken");
    EXPECT_EQ(view.rect, (WindowRect{30, 40, 907, 740}));
    EXPECT_FALSE(view.isChecked(ids::kAutoActive));
    // A minimised window reports no rectangle, so nothing may be written over the stored one.
    view.minimised = true;
    client->windowDestroyed();
    EXPECT_EQ(fileText("game_set.dat"), "740,30,907,40\n0\n");
}

TEST_F(ClientFixture, ChatHandOverWaitsUntilTheFileCanBeWritten) {
    // A folder with the file's name makes opening it fail on any try until it is removed.
    std::filesystem::create_directory(dir / "data.tmp");  // cannot be opened as a file
    int tries = 0;
    boxes.whileOpen = [&](const std::string&) {
        // The first box is answered with the obstacle still there, the second removes it: two
        // failures, then the third try writes the file.
        if (++tries == 2)
            std::filesystem::remove(dir / "data.tmp");
    };
    connectAs("ken");
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>(
                  2, SJ("チャットウィンドウが開けません。data.tmpを開いていませんか？")));
    EXPECT_EQ(fileText("data.tmp"), "ken\nlocalhost\n");
    // The chat is started once, after the file is written, and not once for each try.
    EXPECT_EQ(processes.started.size(), 1u);
}

TEST_F(ClientFixture, LeaveAsksThenTellsTheChat) {
    connectAs("k/n");
    out();
    // The first question is declined and the second accepted: declining must leave the connection
    // and the window as they were.
    boxes.answers = {false, true};
    client->leave();
    EXPECT_TRUE(out().empty());
    EXPECT_EQ(view.ended, 0);
    client->leave();
    // Goes out before the socket is closed, with the slash of the name already a blank as in the
    // handshake.
    EXPECT_EQ(out(), std::vector<std::string>{SJ("M:k nは退出しました。")});
    EXPECT_FALSE(socket.isOpen(handle));
    EXPECT_EQ(view.ended, 1);
}

}  // namespace
}  // namespace numora::client::testing
