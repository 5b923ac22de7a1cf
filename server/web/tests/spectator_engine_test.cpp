// The big screen fed what the game engine itself sends, never hand-typed
// lines: a change to how the engine words a judge or ranking line that the
// screen does not follow fails here.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <string>

#include "gameengine.h"
#include "numora/fakes.h"
#include "numora/protocol/messages.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "spectator.h"

using namespace numora;
using namespace numora::server;

namespace {

// The engine's host with the screen where the game windows and chat windows
// would be, as the server's web side hears them.
class ScreenHost : public GameHost, public TimerEvents {
  public:
    explicit ScreenHost(spectator::SpectatorState& screen) : m_screen(screen) {}
    // Set after construction, because the engine takes this host in its own constructor. It must
    // be set before a timer fires, as onTimer uses it unchecked.
    GameEngine* engine = nullptr;

    // Text for all game windows and text for all chat windows take the same way to the screen; the
    // flag alone tells it who was addressed.
    void sendToGames(const std::string& text) override { hear(text, true); }
    void sendToChats(const std::string& text) override { hear(text, false); }
    // "NO", "NN" and "YR": each window its own, none of them the room's.
    void sendToEachPlayer(const std::function<std::optional<std::string>(int)>&) override {}
    void appendLog(const std::string&) override {}
    void gameResults(const std::array<int, 4>&) override {}
    void commandStates(CommandEvent) override {}
    bool pauseRequested() override { return false; }
    void dropPlayer(int) override {}
    // The virtual clock reports its timers here, and they go on to the engine, so time.advance()
    // is what moves the game past its pauses.
    void onTimer(int id) override { engine->onTimer(id); }

    // Splits the engine's text into its code and payload as they would come over the wire. Exactly
    // one of the two audience flags is true.
    void hear(const std::string& text, bool toGameWindows) {
        const wire::WireMessage m = wire::splitMessage(text);
        m_screen.onMessage(m.code, m.payload, toGameWindows, !toGameWindows);
    }

  private:
    spectator::SpectatorState& m_screen;
};

// A game of two players, ken in place 0 and たろう in place 1, brought up to its first question, so
// that a test can begin with the answers.
class EngineFedScreen : public ::testing::Test {
  protected:
    EngineFedScreen() : screen(time), host(screen), engine(host, time, time, boxes, ".", 7, files) {
        host.engine = &engine;
        time.setEvents(&host);
        // One level of two questions, neither a roulette question.
        engine.setSettings(1, 1, 2);
        // The second name has characters of several bytes, so the way from the engine's encoding
        // to the snapshot's UTF-8 is tried too.
        for (const char* name : {"ken", "たろう"}) {
            const std::string cp932 = text::literal(name);
            const int slot = engine.addPlayer(cp932, false);
            // The place is announced with the protocol's own builder, so this line is not typed by
            // hand either.
            host.hear(protocol::playerName(slot, cp932), true);
        }
        // Both players report ready and then confirm delivery, in this order; the tests answer the
        // question right after.
        engine.startGame();
        engine.ready(0);
        engine.ready(1);
        engine.deliveryConfirmed(0);
        engine.deliveryConfirmed(1);
    }

    QJsonObject snapshot() const {
        return QJsonDocument::fromJson(QByteArray::fromStdString(screen.snapshot())).object();
    }
    // Seconds with three decimals, as the judge lines write them: 1234 gives "1.234" and 2950
    // gives "2.950".
    static std::string seconds(int ms) { return text::format("%.3f", ms / 1000.0); }

    // Members are built from top to bottom and destroyed in reverse. The screen needs the time,
    // the host needs the screen and the engine needs them all, so moving one of these lines would
    // hand out something not yet built.
    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    fakes::MemoryFiles files;
    spectator::SpectatorState screen;
    ScreenHost host;
    GameEngine engine;
};

TEST_F(EngineFedScreen, TheScreenReadsEveryJudgeLineTheEngineWrites) {
    // A copy, so that its indexes still belong to this question when the engine goes on to the
    // next.
    const Question first = engine.question();
    engine.answer(0, first.correctIndex, 1234);
    engine.answer(1, first.farthestIndex, 2468);
    // Both answers are in, so the judging comes at once and the clock need not move.
    ASSERT_EQ(screen.phase(), spectator::Phase::Judged);
    QJsonArray lines = snapshot()["judged"].toObject()["lines"].toArray();
    ASSERT_EQ(lines.size(), 4);
    QJsonObject ken = lines[0].toObject();
    EXPECT_EQ(ken["kind"].toString(), "answered");
    EXPECT_EQ(ken["rank"].toInt(), 1);
    EXPECT_EQ(ken["name"].toString(), "ken");
    // No correction has been earned before the first question, so the raw and the total time are
    // the same and the correction is empty.
    EXPECT_EQ(ken["rawTime"].toString().toStdString(), seconds(1234));
    EXPECT_EQ(ken["totalTime"].toString().toStdString(), seconds(1234));
    EXPECT_EQ(ken["correction"].toString(), "");
    // The engine counts choices from 0 and the judge line from 1.
    EXPECT_EQ(ken["choice"].toInt(), first.correctIndex + 1);
    EXPECT_EQ(ken["mark"].toString(), QString::fromUtf8("○"));
    QJsonObject taro = lines[1].toObject();
    EXPECT_EQ(taro["name"].toString(), QString::fromUtf8("たろう"));
    EXPECT_EQ(taro["rank"].toInt(), 2);
    EXPECT_EQ(taro["choice"].toInt(), first.farthestIndex + 1);
    EXPECT_EQ(taro["mark"].toString(), QString::fromUtf8("！"));
    // The two free places rest.
    for (int k : {2, 3}) {
        EXPECT_EQ(lines[k].toObject()["kind"].toString(), "resting") << k;
        EXPECT_EQ(lines[k].toObject()["name"].toString(), "") << k;
    }

    // The next question: the corrections the first one gave show in its lines,
    // and a missing answer is a time over.
    time.advance(GameEngine::kPauseAfterQuestionMs);
    engine.deliveryConfirmed(0);
    engine.deliveryConfirmed(1);
    const Question second = engine.question();
    // One past the correct choice, wrapping from 3 to 0, is wrong whatever the question is. It may
    // happen to be the farthest one, so either mark is accepted below.
    engine.answer(0, (second.correctIndex + 1) % 4, 3000);
    engine.timeOver(1);
    ASSERT_EQ(screen.phase(), spectator::Phase::Judged);
    lines = snapshot()["judged"].toObject()["lines"].toArray();
    ken = lines[0].toObject();
    EXPECT_EQ(ken["kind"].toString(), "answered");
    EXPECT_EQ(ken["correction"].toString(), "- 0.05");
    EXPECT_EQ(ken["rawTime"].toString().toStdString(), seconds(3000));
    // The 0.05 seconds ken earned with the first question come off the raw time: 3.000 - 0.05 =
    // 2.950.
    EXPECT_EQ(ken["totalTime"].toString().toStdString(), seconds(2950));
    const QString mark = ken["mark"].toString();
    EXPECT_TRUE(mark == QString::fromUtf8("×") || mark == QString::fromUtf8("！"))
        << mark.toStdString();
    taro = lines[1].toObject();
    EXPECT_EQ(taro["kind"].toString(), "timeOver");
    EXPECT_EQ(taro["name"].toString(), QString::fromUtf8("たろう"));
}

TEST_F(EngineFedScreen, TheScreenReadsTheRankingTheEngineWrites) {
    // Both end above the free places, whose lines the engine does not send.
    const Question first = engine.question();
    // At most two of the four choices are passed over, so the search ends at 2 or before: with 0
    // correct and 1 farthest it gives 2.
    int wrong = 0;
    while (wrong == first.correctIndex || wrong == first.farthestIndex)
        ++wrong;
    engine.answer(0, first.correctIndex, 1500);
    engine.answer(1, wrong, 1900);
    time.advance(GameEngine::kPauseAfterQuestionMs);
    engine.deliveryConfirmed(0);
    engine.deliveryConfirmed(1);
    engine.answer(0, engine.question().correctIndex, 2500);
    engine.answer(1, engine.question().correctIndex, 3000);
    time.advance(GameEngine::kPauseAfterQuestionMs);
    // Two questions were set and both are judged, so the pause after the second one ends the game.
    ASSERT_FALSE(engine.gameRunning());
    // The ranking is held back while the fanfare plays; a snapshot taken before this would not
    // have it.
    time.advance(spectator::SpectatorState::kFanfareMs);
    const QJsonArray ranking = snapshot()["ranking"].toArray();
    ASSERT_EQ(ranking.size(), 2) << QJsonDocument(ranking).toJson().toStdString();
    struct Expected {
        const char* name;
        int slot;
        int correct;
        const char* average;
    };
    // The average is that of the correct answers' times: ken's 1.5 and 2.5 give 2, while たろう's
    // wrong answer at 1.9 is left out and 3 remains.
    const Expected expected[] = {{"ken", 0, 2, "2"}, {"たろう", 1, 1, "3"}};
    for (int rank = 0; rank < 2; ++rank) {
        SCOPED_TRACE(rank);
        const QJsonObject r = ranking[rank].toObject();
        const PlayerSlot& p = engine.players()[expected[rank].slot];
        EXPECT_EQ(r["name"].toString(), QString::fromUtf8(expected[rank].name));
        EXPECT_EQ(r["slot"].toInt(), expected[rank].slot);
        // Compared with the engine's own count and with the count known from the answers above, so
        // a mistake shared by screen and engine would still show.
        EXPECT_EQ(r["correct"].toInt(), p.correctCount);
        EXPECT_EQ(r["correct"].toInt(), expected[rank].correct);
        EXPECT_EQ(r["average"].toString(), expected[rank].average);
        EXPECT_EQ(r["score"].toInt(), p.score);
    }
}

}  // namespace
