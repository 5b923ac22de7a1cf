/*
 * Exercises the server's main window by pressing its controls and calling its commands, then
 * looking at the widgets, the log box, the settings file and the messages sent. Most tests run on
 * a fixture whose sockets, time and message boxes are fakes, with lambdas in place of the three
 * sub-dialogs, so a client is a handle that text is delivered to and replies are taken from. A
 * test usually calls listenCommand() first, since that walks through the settings, the listening
 * and the CPU choice, and only then connects clients. The later tests outside the fixture use real
 * ports, files or Qt event loops where the fakes would hide what matters.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUdpSocket>
#include <cstdlib>
#include <filesystem>

#include "cpusettingdlg.h"
#include "discovery.h"
#include "gameengine.h"
#include "numora/qtplatform.h"
#include "settingdlg.h"

#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/widgets.h"
#include "servercore.h"
#include "tavrendlg.h"

using namespace numora;
using namespace numora::server;
using numora::widgets::findControl;

namespace {

// Holds one window over fake surroundings. The lambdas given to the window record what each dialog
// was shown and answer from members, so a test scripts the dialogs by filling those members before
// it calls listenCommand().
class ServerWindow : public ::testing::Test {
  protected:
    // Also called by hand in the middle of a test to open a second window on the same folder. The
    // folder, the fakes and the recorded dialogs carry over from the first window, and only the
    // window itself is new.
    void SetUp() override {
        CTavrenDlg::Config config;
        config.workingDirectory = dir.string();
        config.port = 12020;
        config.seed = 1;
        // These tests look at the game's own lines; the big screen has its own test.
        config.web = false;
        window = std::make_unique<CTavrenDlg>(sockets, time, time, config, &boxes);
        // Real dialogs would block the test in their own event loop, so all three are replaced
        // before any command can open one.
        window->setDialogs(
            [this](const GameSettings& preset) {
                settingsShown.push_back(preset);
                // With no scripted answer the preset comes back unchanged, as if the operator had
                // just pressed OK. Scripted answers are used up in order, one for each showing of
                // the dialog.
                return settingsAnswers.empty() ? preset : next(settingsAnswers);
            },
            [this]() -> std::optional<std::array<CpuProfile, 3>> {
                ++cpuShown;
                // Empty unless a test sets it, which stands for a CPU dialog left without a
                // choice; listening goes on regardless.
                return cpuChoices;
            },
            [](const std::array<std::string, 4>&) { return std::nullopt; });
    }

    // Takes the oldest entry off the list. The list must not be empty, since front() has nothing
    // to give then; the caller checks that first.
    template <typename T>
    static T next(std::vector<T>& list) {
        T value = list.front();
        list.erase(list.begin());
        return value;
    }

    QWidget* control(int id) { return findControl(window.get(), id); }
    bool enabled(int id) { return control(id)->isEnabled(); }
    // Goes through a real mouse event instead of calling the slot, so the button's enabled state
    // and its connection are part of what is tested. The tests show the window before they click.
    void click(int id) {
        QTest::mouseClick(qobject_cast<QAbstractButton*>(control(id)), Qt::LeftButton);
    }
    QPlainTextEdit* logBox() { return qobject_cast<QPlainTextEdit*>(control(ids::kLogBox)); }
    QString lastLogLine() { return logBox()->document()->lastBlock().text(); }

    // Connects a chat client with the `CC handshake (players use `CG) and throws away what the
    // server sent in reply. Whatever takeMessages() returns for this handle later was therefore
    // sent after the handshake.
    int chatWindow(const std::string& name) {
        const int handle = sockets.acceptPeer();
        sockets.deliver(handle, "`CC/" + name + "/1.65");
        sockets.takeMessages(handle);
        return handle;
    }

    testsupport::ScratchFolder dir{"server_window"};
    fakes::FakeSocketControl sockets;
    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    // Declared after the folder and the fakes it works with, so it is destroyed before them.
    std::unique_ptr<CTavrenDlg> window;
    std::vector<GameSettings> settingsShown;
    std::vector<GameSettings> settingsAnswers;
    int cpuShown = 0;
    std::optional<std::array<CpuProfile, 3>> cpuChoices;
};

}  // namespace

// Checks the window as built, before listenCommand(): captions, which buttons can be used, the
// limits of the two edits and the default button.
TEST_F(ServerWindow, OpensWithTheTemplatesControlsAndOnlyListenAndEndUsable) {
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Numora（Server)"));
    struct Case {
        int id;
        const char* text;
        bool enabled;
    } cases[] = {
        {ids::kSend, "送信", true},
        {ids::kListen, "接続待機", true},
        {ids::kSettings, "設定の変更", false},
        {ids::kRelease, "参加解除", false},
        {ids::kCpu, "CPU参加", false},
        {ids::kPause, "一時停止", false},
        {ids::kForce, "強制進行", false},
        {ids::kStart, "ゲームスタート", false},
        {ids::kEnd, "ゲームの終了", true},
        {ids::kPing, "Ping", false},
    };
    for (const Case& c : cases) {
        auto* button = qobject_cast<QAbstractButton*>(control(c.id));
        // An assert, not an expect: the lines below dereference the button, and the streamed id
        // tells which entry of the table failed.
        ASSERT_NE(button, nullptr) << c.id;
        EXPECT_EQ(button->text(), QString::fromUtf8(c.text)) << c.id;
        EXPECT_EQ(button->isEnabled(), c.enabled) << c.id;
    }
    // Every caption keeps its style's margins inside its button.
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        const QStyle* style = button->style();
        // The width needed is the text plus a margin and a frame on both sides. With a text of 60
        // pixels, a margin of 6 and a frame of 2 that is 60 + 12 + 4 = 76, so a button 75 wide
        // would fail.
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) +
                           2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        EXPECT_LE(needed, button->width()) << button->text().toStdString();
    }
    EXPECT_EQ(qobject_cast<QLineEdit*>(control(ids::kHandleName))->maxLength(), 10);
    EXPECT_EQ(qobject_cast<QLineEdit*>(control(ids::kChatInput))->maxLength(), 100);
    // Being the default button is what lets Enter in the chat edit send the line; the operator
    // chat test relies on it.
    EXPECT_TRUE(qobject_cast<QPushButton*>(control(ids::kSend))->isDefault());
}

TEST_F(ServerWindow, StartUpShowsSettingsUntilValidThenListensAndShowsTheCpuDialog) {
    // The fields are start level, end level and number of questions. The first answer runs from
    // level 3 down to level 1 and is refused; the second, levels 1 to 2 with 5 questions, is
    // taken.
    settingsAnswers = {{3, 1, 10}, {1, 2, 5}};
    window->listenCommand();
    EXPECT_EQ(settingsShown.size(), 2u);
    // The second showing starts from the refused values, so the operator corrects the entry
    // instead of typing it again.
    EXPECT_EQ(settingsShown[1], (GameSettings{3, 1, 10}));
    EXPECT_EQ(sockets.lastListenPort(), 12020);
    EXPECT_EQ(cpuShown, 1);
    EXPECT_EQ(lastLogLine(), QStringLiteral("接続待機に成功しました。"));
    // Listening swaps the usable buttons: the ones that manage players and settings come on, while
    // the listen button goes off. Start stays off because no one has joined yet.
    for (int id : {ids::kPing, ids::kCpu, ids::kRelease, ids::kSettings})
        EXPECT_TRUE(enabled(id));
    for (int id : {ids::kListen, ids::kStart, ids::kForce, ids::kPause})
        EXPECT_FALSE(enabled(id));
}

TEST_F(ServerWindow, FailedListenLeavesOnlyTheEndCommand) {
    // Makes the fake refuse the coming listen, so the settings dialog is passed but the port is
    // never opened.
    sockets.failNextListen = true;
    window->listenCommand();
    EXPECT_EQ(boxes.shown, std::vector<std::string>{SJ("接続に失敗しました。")});
    // The failure ends the start-up before the CPU dialog, which has no use without a listening
    // server.
    EXPECT_EQ(cpuShown, 0);
    for (int id : {ids::kListen, ids::kStart, ids::kForce, ids::kPause, ids::kPing, ids::kCpu,
                   ids::kRelease, ids::kSettings}) {
        EXPECT_FALSE(enabled(id)) << id;
    }
    EXPECT_TRUE(enabled(ids::kEnd));
    EXPECT_TRUE(enabled(ids::kSend));
}

TEST_F(ServerWindow, OperatorChatGoesToChatWindowsAndTheLogBox) {
    window->listenCommand();
    const int chat = chatWindow("bob");
    window->show();
    auto* input = qobject_cast<QLineEdit*>(control(ids::kChatInput));
    // The input is still empty here, so the click must not send an empty chat line.
    click(ids::kSend);
    EXPECT_TRUE(sockets.takeMessages(chat).empty());

    qobject_cast<QLineEdit*>(control(ids::kHandleName))->setText(QStringLiteral("鈴木"));
    input->setText(QStringLiteral("はじめます"));
    QTest::keyClick(input, Qt::Key_Return);  // Enter sends, as "送信" does
    // The handle name is followed by a server mark and the text. The chat client gets that line
    // behind an "M:" prefix, the log box gets it without one, and the input is emptied for the
    // next line.
    EXPECT_EQ(sockets.takeMessages(chat),
              std::vector<std::string>{"M:" + SJ("鈴木(Server) ： はじめます")});
    EXPECT_TRUE(input->text().isEmpty());
    EXPECT_EQ(lastLogLine(), QStringLiteral("鈴木(Server) ： はじめます"));
}

TEST_F(ServerWindow, EndAsksFirstAndSendsEdOnYes) {
    window->listenCommand();
    const int chat = chatWindow("bob");
    window->show();
    // The box answers No to the first click and Yes to the second. After No the window must still
    // be visible and the chat must have received nothing.
    boxes.answers = {false, true};
    click(ids::kEnd);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(sockets.takeMessages(chat).empty());
    click(ids::kEnd);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(window->result(), QDialog::Accepted);
    // The chat says why before "ED" closes it.
    EXPECT_EQ(
        sockets.takeMessages(chat),
        (std::vector<std::string>{SJ("M:***Serverの命令によりゲームが終了されました。"), "ED"}));
}

// During a game (or while its start waits for readiness) Esc asks as
// "ゲームの終了" does, and on Yes tells everybody; No changes nothing.
TEST_F(ServerWindow, EscDuringAGameAsksFirstAndTellsEverybody) {
    window->listenCommand();
    const int chat = chatWindow("bob");
    // Four `CG handshakes fill the table, and the fourth brings the engine into its wait at the
    // start without any press of the start button.
    std::vector<int> players;
    for (const char* name : {"ken", "amy", "joe", "eve"}) {
        players.push_back(sockets.acceptPeer());
        sockets.deliver(players.back(), std::string("`CG/") + name + "/1.65");
    }
    // The rest of the test has a point only in this state: with no game on, Esc closes the window
    // without asking.
    ASSERT_EQ(window->core().engine().timerState(), TimerState::WaitingAtStart);
    // Empties the queues of the join and start messages, so that the exact comparisons below see
    // just what the ending sends.
    sockets.takeMessages(chat);
    for (int p : players)
        sockets.takeMessages(p);
    window->show();
    boxes.answers = {false};
    // The key goes to the window itself, not to a button, so this covers the dialog's own handling
    // of Esc.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(boxes.shown, std::vector<std::string>{SJ("ゲームを完全に終了しますか？")});
    EXPECT_TRUE(sockets.takeMessages(chat).empty());

    boxes.answers = {true};
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(
        sockets.takeMessages(chat),
        (std::vector<std::string>{SJ("M:***Serverの命令によりゲームが終了されました。"), "ED"}));
    // A player gets the bare "ED", whereas the chat client above also gets the line with the
    // reason before it.
    EXPECT_EQ(sockets.takeMessages(players[0]), std::vector<std::string>{"ED"});
}

// While "ゲームスタート" is grey the window says how many places are missing
// and that "CPU参加" fills them; with four players the line goes.
TEST_F(ServerWindow, TheStartHintSaysHowManyPlacesAreMissing) {
    // Reads the label anew on each call, so one lambda serves before and after every change in the
    // number of players.
    auto hint = [this] { return qobject_cast<QLabel*>(control(ids::kStartHint))->text(); };
    EXPECT_TRUE(hint().isEmpty()) << "not listening yet";
    window->listenCommand();
    EXPECT_TRUE(hint().contains(QStringLiteral("あと4人"))) << hint().toStdString();
    EXPECT_TRUE(hint().contains(QStringLiteral("「CPU参加」"))) << hint().toStdString();
    for (const char* name : {"ken", "amy"}) {
        const int handle = sockets.acceptPeer();
        sockets.deliver(handle, std::string("`CG/") + name + "/1.65");
    }
    // A CPU player takes a place just as a client does: two clients and one CPU make three, which
    // leaves 4 - 3 = 1 place missing.
    ASSERT_EQ(window->core().addCpuPlayer(CpuChoice{"cpu", 2000, 0, 0}), CpuAddResult::Added);
    EXPECT_FALSE(enabled(ids::kStart));
    EXPECT_EQ(
        hint(),
        QStringLiteral("ゲームスタートにはあと1人必要です。\n「CPU参加」で空きを埋められます。"));
    const int last = sockets.acceptPeer();
    sockets.deliver(last, "`CG/joe/1.65");  // the fourth starts the game
    EXPECT_TRUE(hint().isEmpty()) << hint().toStdString();
}

// Tests the text function alone. The last argument is the number of places taken: 0 gives 4
// missing, 3 gives 1, and 4 gives an empty line. The first flag must be true and the second false
// for any text to appear, so the last two cases are empty although places are still free.
TEST(ServerWindowStartHint, CountsTheMissingPlacesOnlyWhileTheyCanBeFilled) {
    EXPECT_EQ(
        startHint(true, false, 0),
        QStringLiteral("ゲームスタートにはあと4人必要です。\n「CPU参加」で空きを埋められます。"));
    EXPECT_TRUE(startHint(true, false, 3).contains(QStringLiteral("あと1人")));
    EXPECT_TRUE(startHint(true, false, 4).isEmpty());
    EXPECT_TRUE(startHint(false, false, 2).isEmpty());
    EXPECT_TRUE(startHint(true, true, 3).isEmpty());
}

// The game settings and the handle name are kept in server_set.dat for the
// next start, with the big screen's switch.
TEST_F(ServerWindow, SettingsAndTheHandleNameAreKeptForTheNextStart) {
    // Used up by the first window. The second window finds no scripted answer and takes its
    // preset, which must then come from the file.
    settingsAnswers = {{2, 4, 15}};
    window->listenCommand();
    qobject_cast<QLineEdit*>(control(ids::kHandleName))->setText(QStringLiteral("鈴木"));
    window->show();
    // The name was typed after listening began, so it has to be picked up later than the start-up.
    // The file is read once the window is gone, which keeps the check independent of the step in
    // closing that writes it.
    window->reject();
    window.reset();
    const std::string file = dir.read(CTavrenDlg::kSettingsFile);
    EXPECT_NE(file.find("levels=L2-L4\nquestions=15\n"), std::string::npos) << file;

    SetUp();
    window->listenCommand();
    ASSERT_EQ(settingsShown.size(), 2u);
    // Entry 0 is what the first window was shown; entry 1 is the second window's preset and equals
    // what the first one was given.
    EXPECT_EQ(settingsShown[1], (GameSettings{2, 4, 15}));
    EXPECT_EQ(qobject_cast<QLineEdit*>(control(ids::kHandleName))->text(), QStringLiteral("鈴木"));
}

// A damaged file gives what can be used of it, and the defaults for the rest.
TEST(ServerWindowSettingsFile, ReadsWhatItCanOfADamagedFile) {
    testsupport::ScratchFolder dir{"server_set"};
    // The switch falls back to true when its line is missing. Levels and questions stand or fall
    // together: "L4-L2" with a good question count, or "L1-L2" with "ten", gives no level settings
    // at all. A bad line does not stop the reading, as the garbage case still finds web=0 and the
    // levels after it.
    const struct {
        const char* what;
        std::string text;
        bool web;
        std::optional<LevelSettings> levels;
        std::optional<QString> name;
    } cases[] = {
        {"whole", "web=0\nlevels=L1-L3\nquestions=10\nname=ken\n", false, LevelSettings{1, 3, 10},
         QStringLiteral("ken")},
        {"an older file: the switch only", "web=1\n", true, std::nullopt, std::nullopt},
        {"levels the wrong way round", "levels=L4-L2\nquestions=10\n", true, std::nullopt,
         std::nullopt},
        {"no number of questions", "levels=L1-L2\nquestions=ten\n", true, std::nullopt,
         std::nullopt},
        {"a name that is not UTF-8, an overlong line, garbage",
         "name=\xff\xfe\n" + std::string(5000, 'x') +
             "\nweb=0\n\x01\x02=\nlevels=L2-L2\nquestions=5",
         false, LevelSettings{2, 2, 5}, std::nullopt},
        {"a long name is cut to the edit's ten", "name=abcdefghijklmno\n", true, std::nullopt,
         QStringLiteral("abcdefghij")},
        {"nothing", "", true, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dir.write(CTavrenDlg::kSettingsFile, c.text);
        const WindowSettings read = readWindowSettings(dir.string());
        EXPECT_EQ(read.web, c.web);
        EXPECT_EQ(read.levels.has_value(), c.levels.has_value());
        // Whether both sides are present was compared just above, so this guard merely avoids
        // looking into an empty optional after a mismatch was reported.
        if (read.levels && c.levels) {
            EXPECT_EQ((std::tuple(read.levels->startLevel, read.levels->endLevel,
                                  read.levels->questionsPerLevel)),
                      (std::tuple(c.levels->startLevel, c.levels->endLevel,
                                  c.levels->questionsPerLevel)));
        }
        EXPECT_EQ(read.operatorName, c.name);
    }
    // Written whole: what is written is read back as it was.
    const WindowSettings written{false, LevelSettings{3, 5, 20}, QStringLiteral("佐藤"), true};
    ASSERT_TRUE(writeWindowSettings(dir.string(), written));
    // Read before the loop below overwrites the file; the checks after the loop still use this
    // copy.
    const WindowSettings back = readWindowSettings(dir.string());
    EXPECT_FALSE(back.web);
    EXPECT_TRUE(back.review);
    // The review box is on only when the file says 1.
    for (const auto& [line, on] : std::vector<std::pair<std::string, bool>>{
             {"review=1\n", true}, {"review=0\n", false}, {"review=yes\n", false}, {"", false}}) {
        dir.write(CTavrenDlg::kSettingsFile, "web=1\n" + line);
        EXPECT_EQ(readWindowSettings(dir.string()).review, on) << line;
    }
    ASSERT_TRUE(back.levels);
    EXPECT_EQ(back.levels->questionsPerLevel, 20);
    EXPECT_EQ(back.operatorName, QStringLiteral("佐藤"));
}

// Another server holding the port is named before any dialog opens.
TEST(ServerWindowPort, AHeldPortIsNamedBeforeAnythingOpens) {
    // Port 0 lets the system choose a free port, so the test does not depend on what else runs on
    // the machine. The holder keeps it busy until close(), after which the same port must no
    // longer be reported.
    QTcpServer holder;
    ASSERT_TRUE(holder.listen(QHostAddress::Any, 0));
    const int port = holder.serverPort();
    const auto said = portHeldElsewhere(port);
    ASSERT_TRUE(said);
    EXPECT_TRUE(said->contains(QString::number(port))) << said->toStdString();
    EXPECT_TRUE(said->contains(QStringLiteral("ほかのサーバーが使っている")))
        << said->toStdString();
    holder.close();
    EXPECT_FALSE(portHeldElsewhere(port));
}

// Sets two ways of leaving side by side when no game is on. Esc hides the window without a
// question and leaves the chat connection open; the close box drops the connection. Neither sends
// a message.
TEST_F(ServerWindow, EscEndsAtOnceAndTheCloseBoxClosesEveryConnection) {
    window->listenCommand();
    const int chat = chatWindow("bob");
    window->show();
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(sockets.takeMessages(chat).empty());
    EXPECT_TRUE(sockets.isOpen(chat));

    // Esc has hidden the window, so it is shown again to have something to close.
    window->show();
    window->close();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(sockets.isOpen(chat));
    EXPECT_TRUE(sockets.takeMessages(chat).empty());
}

TEST_F(ServerWindow, LogBoxDropsItsOldestHundredLinesPastAThousand) {
    ServerLog& log = window->core().log();
    const int before = logBox()->document()->blockCount();
    (void)before;
    log.appendLog("two\nlines");  // one log line, two lines of the box
    for (int i = 1; i <= 1000; ++i)
        log.appendLog("line " + std::to_string(i));
    // 1001 log lines: the first 100 (the two-line one among them) are gone.
    EXPECT_EQ(logBox()->document()->blockCount(), 901);
    EXPECT_EQ(logBox()->document()->firstBlock().text(), QStringLiteral("line 100"));
    EXPECT_EQ(lastLogLine(), QStringLiteral("line 1000"));
    // The newest line stays in view: the scroll bar stands at its maximum even after rows were
    // removed above.
    EXPECT_EQ(logBox()->verticalScrollBar()->value(), logBox()->verticalScrollBar()->maximum());
}

// With the real socket control: a player's handshake is answered while the
// CPU dialog of the start-up is still open, since its loop runs the events.
TEST(ServerWindowOnLoopback, HandshakesAreAnsweredWhileTheCpuDialogIsOpen) {
    const std::string dist = std::getenv("NUMORA_DIST_DIR") ? std::getenv("NUMORA_DIST_DIR") : "";
    ASSERT_FALSE(dist.empty());
    // Set ahead of loadSocketControl(), and it replaces any earlier value. It stays set for the
    // rest of the process.
    setenv("NUMORA_SYSTEM_DIR", (dist + "/bin").c_str(), 1);
    std::string error;
    auto control = loadSocketControl(&error);
    ASSERT_TRUE(control) << error;
    int port = 0;
    {
        // Borrows a free port number from the system. The inner scope closes the probe again, so
        // that the window can listen on that port afterwards.
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    SteadyClock clock;
    QtTimers timers;
    fakes::ScriptedMessageBoxes boxes;
    // A folder of its own with the game folder's CPU profiles, never the game
    // folder itself.
    testsupport::ScratchFolder dir{"server_window_loopback"};
    std::filesystem::copy_file(std::filesystem::path(dist) / "cpusetting.dat",
                               dir / "cpusetting.dat");
    CTavrenDlg::Config config;
    config.workingDirectory = dir.string();
    config.port = port;
    auto window = std::make_unique<CTavrenDlg>(*control, clock, timers, config, &boxes);

    QTcpSocket client;
    std::string received;
    // TCP may hand over one reply in several pieces, so the pieces are joined and the searches run
    // over the whole text.
    QObject::connect(&client, &QTcpSocket::readyRead,
                     [&] { received += client.readAll().toStdString(); });
    bool cpuDialogWasOpen = false;
    QTimer driver;
    // listenCommand() does not return while a dialog is open, so the test acts from this timer,
    // which fires inside the dialogs' own event loops. Each tick looks at the dialog in front;
    // with none open both casts give null and the tick does nothing.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* front = QApplication::activeModalWidget();
        if (auto* settings = qobject_cast<CSettingDlg*>(front)) {
            settings->accept();
        } else if (auto* cpu = qobject_cast<CCPUSettingDlg*>(front)) {
            // The client connects only after the CPU dialog is seen, so its handshake cannot have
            // been answered earlier. Once connecting has begun the state is no longer unconnected,
            // and later ticks go on to look for the reply.
            if (client.state() == QAbstractSocket::UnconnectedState) {
                QObject::connect(&client, &QTcpSocket::connected,
                                 [&] { client.write("`CG/ken/1.65"); });
                client.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
            } else if (received.find("`YI0") != std::string::npos) {
                // The reply has come while the dialog is up, which is the point of the test.
                // Rejecting the dialog lets listenCommand() return.
                cpuDialogWasOpen = cpu->isVisible();
                cpu->reject();
                driver.stop();
            }
        }
    });
    driver.start(20);
    QTimer::singleShot(10000, [&] { window->reject(); });  // bound: never hangs the suite
    window->listenCommand();

    EXPECT_TRUE(cpuDialogWasOpen);
    EXPECT_NE(received.find("`PI0 ken"), std::string::npos) << received;
    EXPECT_EQ(window->core().playerCount(), 1);
    // Destroys the window while the socket control, the clock and the timers it was given still
    // exist.
    window.reset();
}

// The window answers discovery queries once it listens, under the host name,
// with the players registered so far.
TEST(ServerWindowDiscovery, AnswersUnderTheHostNameOnceItListens) {
    int port = 0;
    {
        // Discovery runs over UDP, so the free port is looked up with a UDP socket. The same
        // number serves as the game port, which the fake sockets never really open.
        QUdpSocket probe;
        ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
        port = probe.localPort();
    }
    testsupport::ScratchFolder dir{"server_window_discovery"};
    fakes::FakeSocketControl sockets;
    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    CTavrenDlg::Config config;
    config.workingDirectory = dir.string();
    config.port = port;
    // Keeps the discovery traffic on this machine.
    config.discovery = discovery::Reach::Loopback;
    CTavrenDlg window(sockets, time, time, config, &boxes);
    window.setDialogs([](const GameSettings& preset) { return preset; },
                      []() -> std::optional<std::array<CpuProfile, 3>> { return std::nullopt; },
                      [](const std::array<std::string, 4>&) { return std::nullopt; });

    QUdpSocket asker;
    ASSERT_TRUE(asker.bind(QHostAddress::LocalHost, 0));
    const std::string query = discovery::encodeQuery();
    // Sends one query and returns the decoded answer, or nothing after ten seconds. The window
    // answers on this same thread, so the wait has to keep processing events; a plain sleep would
    // never let it reply.
    auto ask = [&]() -> std::optional<discovery::ServerInfo> {
        asker.writeDatagram(query.data(), static_cast<qint64>(query.size()),
                            QHostAddress::LocalHost, static_cast<quint16>(port));
        QElapsedTimer waited;
        waited.start();
        while (!asker.hasPendingDatagrams() && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        if (!asker.hasPendingDatagrams())
            return std::nullopt;
        return discovery::decodeAnswer(asker.receiveDatagram().data().toStdString());
    };

    window.listenCommand();
    const int handle = sockets.acceptPeer();
    // The player joins after listening began and before the query, so the answer must count 1.
    sockets.deliver(handle, "`CG/ken/1.65");
    const auto info = ask();
    ASSERT_TRUE(info);
    EXPECT_EQ(*info, (discovery::ServerInfo{discoveryHostName(), "1.65", 1, false}));
}

// The big screen's switch in the window's menu: it opens and closes the
// screen at once and is kept for the next start.
TEST(ServerWindowBigScreen, TheSwitchIsKeptAcrossStarts) {
    testsupport::ScratchFolder dir{"server_window_web"};
    fakes::FakeSocketControl sockets;
    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    CTavrenDlg::Config config;
    config.workingDirectory = dir.string();
    config.port = 12020;
    config.webPort = 0;  // any free port
    // Opens a new window on the same folder, as a restart would. The configuration is captured by
    // reference, so a change made to it between two starts counts for the next one.
    auto start = [&] {
        auto window = std::make_unique<CTavrenDlg>(sockets, time, time, config, &boxes);
        window->setDialogs(
            [](const GameSettings& preset) { return preset; },
            []() -> std::optional<std::array<CpuProfile, 3>> { return std::nullopt; },
            [](const std::array<std::string, 4>&) { return std::nullopt; });
        window->listenCommand();
        return window;
    };
    auto logged = [](CTavrenDlg& window, const QString& text) {
        auto* log = qobject_cast<QPlainTextEdit*>(findControl(&window, ids::kLogBox));
        return log->toPlainText().contains(text);
    };

    auto first = start();
    EXPECT_TRUE(first->webWanted());
    // Asserted because the port is used next. Port 0 was asked for, so the address in the log has
    // to carry the port really obtained.
    ASSERT_TRUE(first->spectators()->running());
    EXPECT_GT(first->spectators()->port(), 0);
    EXPECT_TRUE(logged(*first, QStringLiteral("観戦画面: http://%1:%2/")
                                   .arg(web::hostAddress())
                                   .arg(first->spectators()->port())));
    first->setWebWanted(false);
    EXPECT_FALSE(first->spectators()->running());
    // The first window is gone before the second opens, so the switch can reach the second only
    // through the folder.
    first.reset();

    auto second = start();
    EXPECT_FALSE(second->webWanted());
    EXPECT_FALSE(second->spectators()->running());
    EXPECT_FALSE(logged(*second, QStringLiteral("観戦画面: http://")));
    // Turns the screen on in a running window, and this is the choice the folder holds when the
    // third start comes.
    second->setWebWanted(true);
    EXPECT_TRUE(second->spectators()->running());
    second.reset();

    // Switched off for one start only, the remembered choice stays.
    config.web = false;
    auto third = start();
    EXPECT_FALSE(third->spectators()->running());
    // The third window ran without the screen because of its configuration, yet the stored choice
    // still reads as on.
    EXPECT_TRUE(readWebSetting(dir.string()));
}

// Widgets need the application object, so it is made before any test runs. Its event loop is never
// started here; events run inside dialogs, key and mouse helpers or explicit calls.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
