#include "serverfixture.h"

using namespace numora;
using namespace numora::server;
using namespace numora::server::testing;
using text::format;

namespace {

class Game : public ServerTest {
  protected:
    int watcher = -1;
    int ken = -1, bob = -1, amy = -1, joe = -1;

    // ken, bob and amy in places 0..2 and the CPU player "cpu" (always 2000 ms,
    // always right) in place 3; the operator starts the game.
    void threeHumansAndCpu(const std::string& options = "") {
        startServer(options);
        watcher = chat("w");
        ken = player("ken");
        bob = player("bob");
        amy = player("amy");
        addCpu("cpu");
        core->startGame();
        ASSERT_EQ(engine().timerState(), TimerState::WaitingAtStart);
    }
    void fourHumans(const std::string& options = "") {
        startServer(options);
        watcher = chat("w");
        ken = player("ken");
        bob = player("bob");
        amy = player("amy");
        joe = player("joe");  // the fourth registration starts the game
        ASSERT_EQ(engine().timerState(), TimerState::WaitingAtStart);
    }
    std::vector<int> humans() const {
        std::vector<int> out;
        for (int h : {ken, bob, amy, joe}) {
            if (h >= 0)
                out.push_back(h);
        }
        return out;
    }
    void everybodyReady() {
        for (int h : humans())
            in(h, "GO");
        ASSERT_TRUE(engine().gameRunning());
    }
    void everybodyConfirms() {
        for (int h : humans())
            in(h, "QO");
        ASSERT_EQ(engine().questionPhase(), QuestionPhase::Answering);
    }
    int correct() { return engine().question().correctIndex; }
    // A wrong choice that is not the farthest one.
    int wrong() {
        for (int i = 0; i < 4; ++i) {
            if (i != correct() && i != engine().question().farthestIndex)
                return i;
        }
        return -1;
    }
    std::string answer(int choice, int ms) { return format("A:%d,%d", choice, ms); }
    bool sawCode(int handle, const std::string& code) {
        for (const std::string& m : received(handle)) {
            if (m.rfind(code, 0) == 0)
                return true;
        }
        return false;
    }
};

}  // namespace

TEST_F(Game, OneOrdinaryQuestionEndToEnd) {
    threeHumansAndCpu();
    in(ken, "GO");
    in(bob, "GO");
    take();
    in(amy, "GO");
    Lines kenSees = received(ken);
    EXPECT_EQ(codes(kenSees),
              (Lines{"SR", "GS", "NO", "QT", "L:", "N:", "Q:", "1A", "2A", "3A", "4A"}));
    const QuestionTexts texts = formatQuestionTexts(engine().question());
    EXPECT_EQ(kenSees[0], "SR2,1");
    EXPECT_EQ(kenSees[3], "QT0,1,30");
    EXPECT_EQ(kenSees[4], "L:1");
    EXPECT_EQ(kenSees[5], format("N:%d", engine().question().spreadIndex));
    EXPECT_EQ(kenSees[6], "Q:" + texts.question);
    EXPECT_EQ(kenSees[10], "4A" + texts.choices[3]);
    EXPECT_EQ(received(watcher), (Lines{SJ("M:***ゲームを開始します。")}));

    // "RG" once, after the last confirmation.
    take();
    in(ken, "QO");
    in(bob, "QO");
    EXPECT_EQ(take(), (Lines{"ken> QO", "bob> QO"}));
    in(amy, "QO");
    const std::uint32_t rg = time.now();
    EXPECT_EQ(codes(received(ken)), (Lines{"RG"}));

    const int right = correct(), bad = wrong();
    in(ken, answer(right, 1500));
    in(bob, answer(bad, 1000));
    in(amy, "TO");  // no "PA" for a time over
    EXPECT_EQ(received(ken), (Lines{"PA0", "PA1"}));
    take();

    // The CPU player answers 2000 ms + 3 s after "RG"; then the judging.
    advance(rg + 4999 - time.now());
    EXPECT_TRUE(received(ken).empty());
    advance(1);
    kenSees = received(ken);
    EXPECT_EQ(codes(kenSees), concat({{"PA", "QD", "1D", "2D", "3D", "4D", "AW", "R1", "R2", "R3",
                                       "R4", "PP", "P1", "P2", "P3", "P4"},
                                      scoreCodes()}));
    const Question& q = engine().question();
    const AnswerTexts answerTexts = formatAnswerTexts(q);
    const int base = 100 + 10 * q.spreadIndex;
    EXPECT_EQ(kenSees[0], "PA3");
    EXPECT_EQ(kenSees[1], "QD" + answerTexts.answer);
    EXPECT_EQ(kenSees[6], format("AW%d,%d", q.correctIndex, q.farthestIndex));
    // bob was fastest but wrong, ken won, the CPU came 500 ms later.
    EXPECT_EQ(
        kenSees[7],
        format(SJ("R11位：[    bob ] 1.000        = 1.000(秒) 選択:%d 判定:×").c_str(), bad + 1));
    EXPECT_EQ(kenSees[10], SJ("R4*位：[    amy ]　＊＊＊ Time Over ＊＊＊"));
    EXPECT_EQ(kenSees[11], "PP0,1,2");
    EXPECT_EQ(kenSees[12], format(SJ("P1得点 +%d /タイム修正 -0.05").c_str(), base));
    EXPECT_EQ(kenSees[13], format(SJ("P2得点 %d /タイム修正 +0.1").c_str(), -(base / 4)));
    EXPECT_EQ(kenSees[14], SJ("P3タイム修正 +0.05"));
    EXPECT_EQ(kenSees[15],
              format(SJ("P4得点 +%d /タイム修正 -0.05").c_str(), static_cast<int>(base * 0.3)));
    EXPECT_EQ(kenSees[16], format("G1%d pts.", base));
    EXPECT_EQ(received(bob), kenSees);       // every game window sees the same
    EXPECT_TRUE(received(watcher).empty());  // chats see none of it
    EXPECT_TRUE(logged(SJ("答え:") + std::to_string(q.correctIndex)));

    // 5 seconds later the next question, after the rest/bonus and score lines.
    advance(4990);
    EXPECT_TRUE(received(ken).empty());
    advance(10);
    kenSees = received(ken);
    EXPECT_EQ(codes(kenSees),
              concat({restBonusCodes(),
                      scoreCodes(),
                      {"GS", "NO", "QT", "L:", "N:", "Q:", "1A", "2A", "3A", "4A"}}));
    EXPECT_EQ(kenSees[18], "QT0,2,30");
}

// The engine's questions about its phases, asked at each stop of one game:
// a roulette question that ends the level, the break, the next level.
TEST_F(Game, PhaseQuestionsFollowTheGame) {
    struct Stop {
        const char* what;
        std::function<void()> reach;
        QuestionPhase phase;
        TimerState timer;
        bool running, underWay, takesReady, mayForce;
    };
    const Stop stops[] = {
        {"three players, no game",
         [this] {
             startServer("q_number 1\nr_number 1\n");
             ken = player("ken");
             bob = player("bob");
             amy = player("amy");
         },
         QuestionPhase::Idle, TimerState::Nothing, false, false, false, false},
        {"the fourth player; the start waits for readiness", [this] { joe = player("joe"); },
         QuestionPhase::Idle, TimerState::WaitingAtStart, false, true, true, true},
        {"everybody ready; the question is delivered", [this] { everybodyReady(); },
         QuestionPhase::Delivery, TimerState::Nothing, true, true, false, true},
        {"everybody confirms; the answers", [this] { everybodyConfirms(); },
         QuestionPhase::Answering, TimerState::Nothing, true, true, false, true},
        {"everybody answered; the roulette is due",
         [this] {
             for (int h : humans())
                 in(h, answer(correct(), 1000));
         },
         QuestionPhase::Idle, TimerState::RoulettePending, true, true, false, false},
        {"the roulettes turn", [this] { advance(GameEngine::kPauseAfterQuestionMs); },
         QuestionPhase::Roulette, TimerState::RoulettePending, true, true, false, true},
        {"every roulette stopped; the level-up break",
         [this] {
             for (int h : humans())
                 in(h, "RR5");
         },
         QuestionPhase::Idle, TimerState::LevelBreak, true, true, true, false},
        {"everybody ready again; the next level's question", [this] { everybodyReady(); },
         QuestionPhase::Delivery, TimerState::Nothing, true, true, false, true},
    };
    for (const Stop& s : stops) {
        SCOPED_TRACE(s.what);
        s.reach();
        ASSERT_EQ(engine().questionPhase(), s.phase);
        ASSERT_EQ(engine().timerState(), s.timer);
        EXPECT_EQ(engine().gameRunning(), s.running);
        EXPECT_EQ(engine().gameUnderWay(), s.underWay);
        EXPECT_EQ(engine().waitingAtStart(), s.timer == TimerState::WaitingAtStart);
        EXPECT_EQ(engine().takesReadyNow(), s.takesReady);
        EXPECT_EQ(engine().mayForceNow(), s.mayForce);
    }
}

TEST_F(Game, RouletteQuestionThroughRF) {
    fourHumans("r_number 1\n");  // every question is a roulette question
    everybodyReady();
    everybodyConfirms();
    const int right = correct(), bad = wrong();
    in(ken, answer(right, 1200));
    in(bob, answer(bad, 1300));
    in(amy, "TO");
    in(joe, answer(right, 1400));
    Lines kenSees = received(ken);
    EXPECT_EQ(codes(Lines(kenSees.end() - 8, kenSees.end())), scoreCodes());
    EXPECT_EQ(kenSees[kenSees.size() - 12],
              format(SJ("P1得点 +%d /プラスルーレット").c_str(),
                     (100 + 10 * engine().question().spreadIndex) * 3 / 2));
    EXPECT_EQ(engine().timerState(), TimerState::RoulettePending);

    advance(5000);
    EXPECT_EQ(received(ken), (Lines{"GR0", "BR1", "BR2", "GR3"}));
    EXPECT_EQ(engine().questionPhase(), QuestionPhase::Roulette);
    in(ken, "RR18");  // plus: +level x 100 for ken
    in(bob, "RR0");   // minus: -50 % for bob's next question
    in(amy, "RR27");  // minus: amy rests once
    const std::uint64_t sleptBefore = time.sleptMs();
    in(joe, "RR22");  // plus: +0.05 s for each of the others
    kenSees = received(ken);
    EXPECT_EQ(Lines(kenSees.begin(), kenSees.begin() + 13),
              (Lines{"RE0,18", "RE1,0", "RE2,27", "RE3,22", "O1", "O2", "O3", "O4",
                     SJ("R1[   ken] 点数:+100 /Time修正:+0.05 /Point修正:±０ /休み:なし"),
                     SJ("R2[   bob] 点数:±０ /Time修正:+0.05 /Point修正:-50 /休み:なし"),
                     SJ("R3[   amy] 点数:±０ /Time修正:+0.05 /Point修正:±０ /休み:1回"),
                     SJ("R4[   joe] 点数:±０ /Time修正:±０ /Point修正:±０ /休み:なし"), "RF"}));
    // A pause of two seconds, then the score lines again.
    EXPECT_EQ(codes(Lines(kenSees.begin() + 13, kenSees.end())), scoreCodes());
    EXPECT_GE(time.sleptMs() - sleptBefore, 2000u);
    EXPECT_EQ(engine().players()[1].pendingPointCorrection, -5);

    // The effects apply to the next question: amy rests, bob shows -50 %.
    take();
    advance(5000);
    kenSees = received(ken);
    EXPECT_EQ(kenSees[2], SJ("Y2"));
    EXPECT_EQ(kenSees[3], SJ("B2得点ペナルティ：-50％"));
    EXPECT_EQ(kenSees[4], SJ("Y31回休み"));
    EXPECT_TRUE(contains(received(amy), "NN"));
    EXPECT_FALSE(engine().players()[2].answering);
}

TEST_F(Game, LevelBreakEndsWhenEverybodyIsReady) {
    fourHumans("q_number 1\n");
    for (int h : humans())
        bot(h);
    everybodyReady();
    ASSERT_TRUE(runUntil([&] { return engine().timerState() == TimerState::LevelBreak; }));
    EXPECT_TRUE(
        contains(received(watcher),
                 SJ("M:***レベルアップ！！　180秒の休憩に入ります。\n休憩時間終了前にゲームを再"
                    "開するには解答ボタンを押して下さい。")));
    // ken changes his mind: the second press withdraws his readiness.
    unbot(ken);
    take();
    in(ken, "GO");
    in(ken, "GO");
    EXPECT_EQ(only(take(), "ken< SR0"), (Lines{"ken< SR0,1", "ken< SR0,0"}));
    bot(ken);
    ASSERT_TRUE(runUntil([&] { return engine().questionCounter() == 2; }, 10));
    EXPECT_EQ(engine().level(), 2);
    EXPECT_EQ(engine().timerState(), TimerState::Nothing);
    EXPECT_FALSE(time.isRunning(GameEngine::kMainTimer));
}

TEST_F(Game, LevelBreakCountsDownAndGoesOn) {
    fourHumans("q_number 1\n");
    for (int h : humans())
        bot(h);
    everybodyReady();
    ASSERT_TRUE(runUntil([&] { return engine().timerState() == TimerState::LevelBreak; }));
    for (int h : humans())
        unbot(h);
    received(watcher);
    advance(179 * 1000);
    EXPECT_EQ(engine().questionCounter(), 1);
    advance(1100);  // each announcement's send takes a millisecond of its own
    Lines expected;
    for (int s : {120, 60, 30, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}) {
        expected.push_back(format(SJ("M:***ゲーム再開まで、あと%d秒\n").c_str(), s));
    }
    EXPECT_EQ(received(watcher), expected);
    EXPECT_EQ(engine().questionCounter(), 2);
    EXPECT_EQ(engine().level(), 2);
    // The break is over: a readiness press during the question changes nothing.
    take();
    in(ken, "GO");
    EXPECT_EQ(take(), (Lines{"ken> GO"}));
    EXPECT_FALSE(logged("0:Ready!\n") && engine().readyFlags()[0]);
}

TEST_F(Game, PauseHoldsTheGameBetweenQuestions) {
    fourHumans();
    everybodyReady();
    everybodyConfirms();
    for (int h : humans())
        in(h, answer(correct(), 1000));
    ASSERT_EQ(engine().timerState(), TimerState::NextQuestion);
    view.setChecked(ids::kPause, true);
    take();
    advance(5000);
    advance(3000);
    EXPECT_EQ(received(watcher),
              (Lines{SJ("M:***Serverの命令によりゲームが一時停止されました。")}));
    EXPECT_FALSE(sawCode(ken, "GS"));
    view.setChecked(ids::kPause, false);
    advance(1000);
    EXPECT_EQ(received(watcher), (Lines{SJ("M:***Serverの命令によりゲームが再開されました。")}));
    EXPECT_EQ(engine().questionCounter(), 2);
}

TEST_F(Game, ForceProgressDropsOnlyThoseWhoOwe) {
    fourHumans();
    everybodyReady();
    // Nothing to force between phases: not even the question is asked.
    in(ken, "QO");
    in(bob, "QO");
    in(amy, "QO");
    boxes.answers = {false};
    core->forceProgress();
    EXPECT_TRUE(sockets.isOpen(joe));
    take();
    boxes.answers = {true};
    core->forceProgress();
    EXPECT_EQ(boxes.shown.back(), SJ("強制的にゲームを進行させますか？"));
    EXPECT_FALSE(sockets.isOpen(joe));
    // Dropping joe completed the delivery; the answering phase that followed
    // must not cost the others their connections.
    for (int h : {ken, bob, amy})
        EXPECT_TRUE(sockets.isOpen(h));
    EXPECT_EQ(engine().questionPhase(), QuestionPhase::Answering);
    EXPECT_EQ(received(watcher), (Lines{SJ("M:joeとの通信が切断されました。"), "DCjoe"}));
    EXPECT_EQ(received(ken), (Lines{"RG"}));
}

// A player who never says it is ready cannot hold the start for ever: force
// starts the game with the others and drops the silent one.
TEST_F(Game, ForceAtTheStartGoesOnWithoutThePlayersWhoAreNotReady) {
    fourHumans();
    for (int h : {ken, bob, amy})
        in(h, "GO");
    take();
    core->forceProgress();
    EXPECT_EQ(boxes.shown.back(), SJ("強制的にゲームを進行させますか？"));
    EXPECT_TRUE(engine().gameRunning());
    EXPECT_FALSE(sockets.isOpen(joe));
    EXPECT_FALSE(engine().players()[3].active);
    EXPECT_TRUE(sawCode(ken, "Q:"));
    for (int h : {ken, bob, amy})
        in(h, "QO");
    EXPECT_EQ(engine().questionPhase(), QuestionPhase::Answering);
    // joe may come back from the machine it played on, from the next question.
    const int back = connect("joe");
    in(back, "CG/joe/1.65");
    EXPECT_TRUE(engine().players()[3].active);
}

TEST_F(Game, ForceIsNotAskedWhileNothingWaits) {
    startServer();
    player("ken");
    core->forceProgress();
    EXPECT_TRUE(boxes.shown.empty());
}

// The force box runs a nested loop: the game goes on while it is open. A Yes
// acts on what the operator was asked about; when the game has moved on to
// another phase meanwhile, nobody is dropped and the log says so.
TEST_F(Game, ForceDropsNobodyWhenTheGameMovedOnWhileTheBoxWasOpen) {
    const std::string movedOn =
        SJ("＊強制進行：確認の間にゲームが先へ進んだため、誰も切断しませんでした。");
    struct Case {
        const char* what;
        std::function<void()> reach;      // the game as the operator presses force
        std::function<void()> meanwhile;  // what happens while the box is open
        QuestionPhase phase;              // when the box closes
    };
    const Case cases[] = {
        {"joe away; the others answer, joe's clock runs out, the next question's answers start",
         [this] {
             everybodyReady();
             everybodyConfirms();
             for (int h : {ken, bob, amy})
                 in(h, answer(correct(), 1200));
         },
         [this] {
             in(joe, "TO");
             advance(GameEngine::kPauseAfterQuestionMs);
             ASSERT_EQ(engine().questionCounter(), 2);
             everybodyConfirms();
         },
         QuestionPhase::Answering},
        {"joe away; his clock runs out and the question is judged",
         [this] {
             everybodyReady();
             everybodyConfirms();
             for (int h : {ken, bob, amy})
                 in(h, answer(correct(), 1200));
         },
         [this] { in(joe, "TO"); }, QuestionPhase::Idle},
        {"joe not ready at the start; he says so and the question is sent",
         [this] {
             for (int h : {ken, bob, amy})
                 in(h, "GO");
         },
         [this] { in(joe, "GO"); }, QuestionPhase::Delivery},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fourHumans();
        c.reach();
        take();
        boxes.answers = {true};
        boxes.whileOpen = [&](const std::string&) {
            boxes.whileOpen = nullptr;
            c.meanwhile();
        };
        core->forceProgress();
        boxes.whileOpen = nullptr;
        EXPECT_EQ(boxes.shown.back(), SJ("強制的にゲームを進行させますか？"));
        for (int h : humans())
            EXPECT_TRUE(sockets.isOpen(h));
        for (const PlayerSlot& p : engine().players())
            EXPECT_TRUE(p.active);
        EXPECT_EQ(engine().questionPhase(), c.phase);
        EXPECT_TRUE(logged(movedOn));
        const Lines chats = received(watcher);
        for (const char* name : {"ken", "bob", "amy", "joe"})
            EXPECT_FALSE(contains(chats, std::string("DC") + name));
    }
}

// Within one phase, a force drops those who owed a reply when it was pressed
// and still owe it at the Yes: not one who replied meanwhile, and not one who
// owed nothing when the operator was asked.
TEST_F(Game, ForceDropsOnlyThoseWhoOweFromThePressToTheYes) {
    struct Case {
        const char* what;
        std::function<void()> reach;
        std::function<void()> meanwhile;
        std::vector<bool> open;  // ken, bob, amy, joe after the Yes
    };
    const Case cases[] = {
        {"nothing happens while the box is open",
         [this] {
             everybodyReady();
             everybodyConfirms();
             in(ken, answer(correct(), 1200));
         },
         [] {},
         {true, false, false, false}},
        {"bob answers while the box is open",
         [this] {
             everybodyReady();
             everybodyConfirms();
             in(ken, answer(correct(), 1200));
         },
         [this] { in(bob, answer(correct(), 1300)); },
         {true, true, false, false}},
        {"at the start: ken, ready when asked, takes it back while the box is open",
         [this] {
             for (int h : {ken, bob, amy})
                 in(h, "GO");
         },
         [this] { in(ken, "GO"); },
         {true, true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fourHumans();
        c.reach();
        boxes.answers = {true};
        boxes.whileOpen = [&](const std::string&) {
            boxes.whileOpen = nullptr;
            c.meanwhile();
        };
        core->forceProgress();
        boxes.whileOpen = nullptr;
        const std::vector<int> all = {ken, bob, amy, joe};
        for (std::size_t i = 0; i < all.size(); ++i)
            EXPECT_EQ(sockets.isOpen(all[i]), c.open[i]) << "player " << i;
        EXPECT_FALSE(
            logged(SJ("＊強制進行：確認の間にゲームが先へ進んだため、誰も切断しませんでした。")));
    }
}

// A player whose connection drops is completed for the phase in progress, so
// the others can go on.
TEST_F(Game, DroppedPlayerIsCompletedInEveryPhase) {
    struct Case {
        const char* phase;
        std::function<void()> reach;  // brings the game to the phase; joe owes
        std::string next;             // what ken sees next
    };
    const Case cases[] = {
        {"delivery",
         [this] {
             everybodyReady();
             for (int h : {ken, bob, amy})
                 in(h, "QO");
         },
         "RG"},
        {"answering",
         [this] {
             everybodyReady();
             everybodyConfirms();
             for (int h : {ken, bob, amy})
                 in(h, answer(correct(), 900));
         },
         "QD"},
        {"roulette",
         [this] {
             everybodyReady();
             everybodyConfirms();
             for (int h : humans())
                 in(h, answer(correct(), 900));
             advance(5000);
             for (int h : {ken, bob, amy})
                 in(h, "RR28");
         },
         "RE3,"},
        {"level break",
         [this] {
             everybodyReady();
             everybodyConfirms();
             for (int h : humans())
                 in(h, answer(correct(), 900));
             advance(5000);
             for (int h : humans())
                 in(h, "RR28");
             ASSERT_EQ(engine().timerState(), TimerState::LevelBreak);
             for (int h : {ken, bob, amy})
                 in(h, "GO");
         },
         "GS"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        fourHumans("q_number 1\nr_number 1\n");
        c.reach();
        received(ken);
        drop(joe);
        const Lines kenSees = received(ken);
        bool next = false;
        for (const std::string& m : kenSees)
            next = next || m.rfind(c.next, 0) == 0;
        EXPECT_TRUE(next) << c.next;
        EXPECT_FALSE(engine().players()[3].active);
        EXPECT_EQ(core->playerCount(), 4);
        if (c.next == "QD") {
            EXPECT_TRUE(contains(kenSees, SJ("R4*位：[    joe ]　＊＊＊ Time Over ＊＊＊")));
        }
        if (c.next == "RE3,") {
            EXPECT_LT(engine().players()[3].rouletteStopPosition, 20);
            EXPECT_TRUE(contains(kenSees, "RF"));
        }
        joe = -1;
    }
}

TEST_F(Game, DropWhileWaitingForTheStartCancelsIt) {
    fourHumans();
    in(ken, "GO");
    received(watcher);
    received(ken);
    drop(joe);
    EXPECT_EQ(
        received(watcher),
        (Lines{SJ("M:joeとの通信が切断されました。"), "DCjoe", SJ("M:***joeの参加登録解除。"),
               "DCjoe",
               SJ("M:***ゲーム開始待機中に切断されたため、ゲームの開始を一旦キャンセルします。")}));
    EXPECT_EQ(received(ken), (Lines{"PI3 *none*", "WC"}));
    EXPECT_EQ(engine().timerState(), TimerState::Nothing);
    EXPECT_FALSE(engine().gameRunning());
    EXPECT_FALSE(view.enabled(ids::kStart));
    for (int id : {ids::kCpu, ids::kRelease, ids::kSettings, ids::kPing}) {
        EXPECT_TRUE(view.enabled(id)) << id;
    }
    // A newcomer completes the four again and the start comes once more.
    const int sue = player("sue");
    EXPECT_TRUE(contains(received(sue), "WS"));
}

TEST_F(Game, EverybodyRestingSkipsTheQuestion) {
    fourHumans();
    everybodyReady();
    everybodyConfirms();
    for (PlayerSlot& p : engine().players())
        p.restCount = 2;  // one rest is used up below
    for (int h : humans())
        in(h, answer(correct(), 1000));
    received(watcher);
    advance(5000);
    EXPECT_EQ(received(watcher), (Lines{SJ("M:***全員が「休み」なので１問スキップします。")}));
    const Lines kenSees = received(ken);
    EXPECT_TRUE(contains(kenSees, "NN"));
    EXPECT_TRUE(contains(kenSees, "Q:" + formatQuestionTexts(engine().question()).question));
    for (int h : humans())
        in(h, "QO");
    EXPECT_FALSE(sawCode(ken, "QD"));  // nothing is judged
    advance(5000);
    EXPECT_EQ(engine().questionCounter(), 3);
    EXPECT_TRUE(contains(received(ken), "NO"));
}

TEST_F(Game, CompleteGameEndsWithTheRanking) {
    startServer();
    watcher = chat("w");
    ken = player("ken");
    addCpu("cpu1", 1500);
    bob = player("bob");
    addCpu("cpu2", 2500);
    core->startGame();
    // ken always right and quick, bob always wrong.
    bot(ken);
    bot(bob, [this](int, const Question&) { return Reply{wrong(), 800}; });
    ASSERT_TRUE(runUntil([&] {
        return !engine().gameRunning() && engine().questionCounter() == 30;
    })) << engine().questionCounter()
        << " " << static_cast<int>(engine().timerState()) << " "
        << static_cast<int>(engine().questionPhase()) << " " << take().size();

    const Lines kenSees = received(ken);
    int questions = 0, roulettes = 0, breaks = 0;
    for (const std::string& m : kenSees) {
        questions += m.rfind("QT", 0) == 0;
        roulettes += m == "GR0";
        breaks += m == "WG";
    }
    EXPECT_EQ(questions, 30);
    EXPECT_EQ(roulettes, 6);
    EXPECT_EQ(breaks, 2);
    const Lines chatSees = received(watcher);
    EXPECT_EQ(only(chatSees, SJ("M:***ゲームが終了しました。")).size(), 1u);

    // The end: "GF", the four ranking lines, then the player's own position.
    ASSERT_GE(kenSees.size(), 6u);
    const Lines tail(kenSees.end() - 6, kenSees.end());
    EXPECT_EQ(codes(tail), (Lines{"GF", "1D", "2D", "3D", "4D", "YR"}));
    int rankOf[4] = {};
    for (int rank = 0; rank < 4; ++rank) {
        int slot = -1;
        EXPECT_EQ(tail[1 + rank], format("%dD", rank + 1) + engine().resultLine(rank, &slot));
        EXPECT_TRUE(logged(engine().resultLine(rank)));
        rankOf[slot] = rank;
    }
    EXPECT_EQ(tail[5], format("YR%d", rankOf[0]));
    EXPECT_EQ(received(bob).back(), format("YR%d", rankOf[2]));
    EXPECT_EQ(engine().players()[2].correctCount, 0);
    EXPECT_EQ(engine().resultLine(rankOf[2]), SJ("[ bob ](正解: 0 問 /平均: 10 秒)"));
    for (int rank = 0; rank < 3; ++rank) {
        const auto& order = engine().rankingOrder();
        EXPECT_GE(engine().players()[order[rank]].score, engine().players()[order[rank + 1]].score);
    }
    EXPECT_TRUE(view.enabled(ids::kStart));
    EXPECT_FALSE(view.enabled(ids::kForce));
    EXPECT_FALSE(view.enabled(ids::kPause));
    EXPECT_TRUE(view.enabled(ids::kCpu));
    EXPECT_FALSE(time.isRunning(GameEngine::kMainTimer));

    // The race the server keeps for --chart is the one each game window can draw.
    race::RaceRecorder kensRace;
    for (const std::string& m : kenSees)
        kensRace.onMessage(m.substr(0, 2), m.substr(2));
    const race::RaceChart server = core->race().chart();
    const race::RaceChart client = kensRace.chart();
    EXPECT_TRUE(core->race().finished());
    EXPECT_EQ(server.ownSlot, -1);
    EXPECT_EQ(client.ownSlot, 0);
    EXPECT_EQ(server.questions, client.questions);
    EXPECT_EQ(server.rouletteQuestions(), (std::vector<int>{5, 10, 15, 20, 25, 30}));
    EXPECT_EQ(server.levels(),
              (std::vector<race::LevelSpan>{{1, 1, 10}, {2, 11, 20}, {3, 21, 30}}));
    ASSERT_EQ(server.series.size(), 4u);
    ASSERT_EQ(client.series.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        const race::Series& s = server.series[i];
        EXPECT_EQ(s.points, client.series[i].points) << s.name;
        EXPECT_EQ(s.name, engine().players()[s.slot].name);
        ASSERT_EQ(s.points.size(), 31u) << s.name;
        EXPECT_EQ(s.points.back(), std::make_pair(30, engine().players()[s.slot].score));
    }
}

TEST_F(Game, PlayerLostInTheLastGameDoesNotHoldUpTheNext) {
    startServer("q_number 1\n", {1, 1, 10});  // a game of one question
    ken = player("ken");
    bob = player("bob");
    amy = player("amy");
    joe = player("joe");
    for (int h : {ken, amy, joe})
        bot(h);
    in(bob, "GO");
    drop(bob);
    // bob's place is released while the game waits; sue takes it.
    const int sue = player("sue");
    bot(sue);
    in(sue, "GO");
    ASSERT_TRUE(runUntil([&] { return engine().questionPhase() == QuestionPhase::Answering; }));
    drop(sue);  // lost during the game: the place stays, inactive
    ASSERT_TRUE(runUntil([&] { return !engine().gameRunning(); }));
    EXPECT_FALSE(engine().players()[1].active);

    core->startGame();
    ASSERT_TRUE(runUntil([&] { return engine().gameRunning(); }, 50));
    EXPECT_FALSE(engine().players()[1].answering);
}

TEST_F(Game, RouletteOfALostPlayerHasNoEffect) {
    fourHumans("r_number 1\n");
    everybodyReady();
    everybodyConfirms();
    for (int h : humans())
        in(h, answer(wrong(), 1000));
    advance(5000);
    in(ken, "RR28");
    in(bob, "RR18");  // minus: -100 for bob
    in(amy, "RR28");
    in(joe, "RR28");
    advance(5000);  // the second question
    for (int h : humans())
        in(h, "QO");
    in(ken, answer(correct(), 900));
    in(amy, answer(correct(), 950));
    in(joe, answer(correct(), 990));
    drop(bob);  // a time over; his minus roulette will never stop
    const int scoreAfterJudging = engine().players()[1].score;
    advance(5000);
    EXPECT_EQ(engine().players()[1].rouletteKind, -1);
    received(ken);
    for (int h : {ken, amy, joe})
        in(h, "RR28");
    // The stop of his last roulette is not played again.
    EXPECT_TRUE(
        contains(received(ken), SJ("R2[   bob] 点数:±０ /Time修正:±０ /Point修正:±０ /休み:なし")));
    EXPECT_EQ(engine().players()[1].score, scoreAfterJudging);
}

// Once no human can answer any more (dropped by force, or gone), nothing the
// game waits for can come from anybody but the CPU players: every phase must
// go on at once, as it does when the last reply arrives.
TEST_F(Game, WithEveryHumanGoneTheCpuPlayersPlayOn) {
    struct Case {
        const char* how;
        std::function<void()> lose;  // ken is gone afterwards
    };
    auto force = [this] {
        boxes.answers = {true};
        core->forceProgress();
    };
    const Case cases[] = {
        {"force while ken owes an answer",
         [&] {
             in(ken, "QO");
             force();
         }},
        {"force while ken owes the confirmation", [&] { force(); }},
        {"ken drops after answering",
         [&] {
             in(ken, "QO");
             in(ken, answer(correct(), 900));
             drop(ken);
         }},
        {"ken drops in the level break",
         [&] {
             in(ken, "QO");
             in(ken, answer(correct(), 900));
             bot(ken);  // from the next question on
             ASSERT_TRUE(runUntil([&] { return engine().timerState() == TimerState::LevelBreak; }));
             unbot(ken);
             drop(ken);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        // Two levels of two questions, each with a roulette.
        startServer("r_number 1\n", {1, 2, 2});
        watcher = chat("w");
        ken = player("ken");
        for (const char* name : {"c1", "c2", "c3"})
            addCpu(name);
        core->startGame();
        in(ken, "GO");
        ASSERT_EQ(engine().questionPhase(), QuestionPhase::Delivery);
        c.lose();
        EXPECT_FALSE(sockets.isOpen(ken));
        EXPECT_TRUE(runUntil([&] { return !engine().gameRunning(); }));
        EXPECT_EQ(engine().questionCounter(), 4);
        EXPECT_TRUE(contains(received(watcher),
                             SJ("M:***ゲームが終了しました。５秒後に結果発表を行います！")));
    }
}

// The player a force dropped comes back under its name: it waits for the
// next question and plays from there, and the game waits for it again.
TEST_F(Game, APlayerDroppedByForceComesBackForTheNextQuestion) {
    startServer("", {1, 1, 4});
    ken = player("ken");
    for (const char* name : {"c1", "c2", "c3"})
        addCpu(name);
    core->startGame();
    in(ken, "GO");
    in(ken, "QO");
    boxes.answers = {true};
    core->forceProgress();
    ASSERT_FALSE(sockets.isOpen(ken));
    // The CPU players go on without him.
    ASSERT_TRUE(runUntil([&] {
        return engine().questionCounter() == 2 &&
               engine().questionPhase() == QuestionPhase::Answering;
    }));
    const int back = connect("ken");
    in(back, "CG/ken/1.65");
    EXPECT_TRUE(contains(received(back), "RC"));
    EXPECT_TRUE(engine().players()[0].active);
    EXPECT_FALSE(engine().players()[0].answering);  // not this question
    // This question is judged without him; the next one waits for his "QO".
    ASSERT_TRUE(runUntil([&] { return engine().questionCounter() == 3; }));
    EXPECT_EQ(engine().questionPhase(), QuestionPhase::Delivery);
    EXPECT_TRUE(engine().players()[0].answering);
    EXPECT_FALSE(runUntil([&] { return engine().questionPhase() == QuestionPhase::Answering; }));
    in(back, "QO");
    ASSERT_EQ(engine().questionPhase(), QuestionPhase::Answering);
    in(back, answer(correct(), 700));
    bot(back);
    ASSERT_TRUE(runUntil([&] { return !engine().gameRunning(); }));
    EXPECT_TRUE(sawCode(back, "YR"));
}

// Lost while a question is delivered, a player was down to answer it; back
// before the answers start, its new window never got the question, so it is
// not waited for until the next one.
TEST_F(Game, APlayerBackDuringTheDeliveryRestsThatQuestion) {
    startServer("", {1, 1, 4});
    ken = player("ken");
    bob = player("bob");
    for (const char* name : {"c1", "c2"})
        addCpu(name);
    core->startGame();
    in(ken, "GO");
    in(bob, "GO");
    drop(ken);
    const int back = connect("ken");
    in(back, "CG/ken/1.65");
    in(bob, "QO");
    ASSERT_EQ(engine().questionPhase(), QuestionPhase::Answering);
    in(bob, answer(correct(), 800));
    // The CPU players' answers complete the question.
    EXPECT_TRUE(runUntil([&] { return sawCode(bob, "QD"); }));
    EXPECT_FALSE(engine().players()[0].answering);
}
