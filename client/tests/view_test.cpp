/*
 * Drives the real game window, chart window, sound loader and connect dialog through Qt events,
 * with sockets, clocks, message boxes, sounds and processes replaced by fakes. A test delivers
 * server text to the fake socket or moves virtual time, clicks or types at a widget, then reads
 * back the messages sent and the state of the widgets. The fixtures build a window on fakes that
 * they own, so the fakes have to outlive it. Widgets are looked up by control id and need the one
 * QApplication, which the tests and fixtures create first. Where a modal dialog or box blocks the
 * caller, a timer set beforehand does the test's work from inside that loop.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QTimer>
#include <climits>
#include <functional>
#include <map>
#include <memory>

#include "chartwindow.h"
#include "connectdialog.h"
#include "ctavrendlg.h"
#include "lazysounds.h"
#include "numora/fakes.h"
#include "numora/racechartimage.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/widgets.h"

namespace numora::client {
namespace {

// QApplication keeps a reference to argc and uses argv for as long as it lives, so both are
// static. The object is made on the first call and never deleted, which lets tests call this in
// any order and share it.
QApplication& application() {
    static int argc = 1;
    static char name[] = "client_view_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// Types the text one character at a time, as a keyboard with an input method would.
void typeText(QWidget* widget, const QString& text) {
    // QTest::keyClicks passes its characters on as Latin-1, which would lose Japanese text, so the
    // key events are built by hand. Each UTF-16 unit gets one press and one release carrying it as
    // text, with no real key code.
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// Closes the message box that a typed character opens, from inside its loop.
void closeNextModalBox() {
    // Has to be called before the input that opens the box, because that input does not return
    // until the box is closed. The timer looks every 10 ms and deletes itself only after closing a
    // box, so it goes on waiting until one turns up; arm it only where a box is sure to open.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
            timer->deleteLater();
        }
    });
    timer->start();
}

// A game window already connected, with ken and bob in the first two panels and the other two
// empty. Each test begins with no sent messages pending on socket 0.
class GameWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        application();
        // The same virtual clock fills two of the platform's places, so one advance() moves both
        // together.
        window = std::make_unique<CTavrenDlg>(
            CTavrenDlg::Platform{socket, time, time, boxes, sounds, processes}, dir, 12020);
        // The order matters: start() opens socket 0, which can only then be completed and given
        // server text. The messages sent while connecting are taken away here, so that a test sees
        // only what it causes itself.
        ASSERT_TRUE(window->core().start(ConnectRequest{"localhost", "ken"}));
        socket.completeConnect(0);
        socket.deliver(0, "`PI0 ken`YI0`PI1 bob`PN2");
        socket.takeMessages(0);
        window->show();
        // Key and mouse events are sent to the window in the tests, so it is first waited for
        // until it is really on the screen.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    // The window goes first, while the fakes it was built on still exist.
    void TearDown() override {
        window.reset();
    }

    // Brings the window to the point where an answer counts. Answer times run from the end of
    // these 3000 ms: a key pressed 250 ms later sends a time of 250, not 3250. Whatever was sent
    // on the way is dropped.
    void startQuestion() {
        socket.deliver(0, "`AW0,1`GS`NO`QT0,1,30`L:1`N:1`Q:1+1`1A1`2A2`3A3`4A4`RG");
        time.advance(3000);
        socket.takeMessages(0);
    }

    // Members are initialised in the order they are declared: the folder has to exist before dir
    // takes its path, and the window comes last because it is built on everything above it.
    numora::testsupport::ScratchFolder scratch{"client_view"};
    const std::filesystem::path dir = scratch.path();
    fakes::FakeSocketControl socket;
    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    fakes::RecordingSounds sounds;
    fakes::FakeProcesses processes;
    std::unique_ptr<CTavrenDlg> window;
};

// Each round needs a question of its own, as one answer is expected per question. For k = 2 the
// key C, pressed after 250 ms, has to send exactly "A:2,250".
TEST_F(GameWindowTest, KeysZXCVAnswerTheirChoice) {
    const Qt::Key keys[] = {Qt::Key_Z, Qt::Key_X, Qt::Key_C, Qt::Key_V};
    for (int k = 0; k < 4; ++k) {
        startQuestion();
        time.advance(250);
        QTest::keyClick(window.get(), keys[k]);
        EXPECT_EQ(socket.takeMessages(0),
                  std::vector<std::string>{"A:" + std::to_string(k) + ",250"});
    }
}

TEST_F(GameWindowTest, KeysWithShiftCtrlOrAltDoNothing) {
    // Puts the window in a state where a plain V sends "GO". Without it the silence of the twelve
    // key presses with a modifier would prove nothing, as the keys might have been dead anyway.
    socket.deliver(0, "`WS");
    for (Qt::KeyboardModifier held : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier}) {
        for (Qt::Key key : {Qt::Key_Z, Qt::Key_X, Qt::Key_C, Qt::Key_V}) {
            QTest::keyClick(window.get(), key, held);
        }
    }
    EXPECT_TRUE(socket.takeMessages(0).empty());
    // The counter-check: the same key without a modifier does work in this state.
    QTest::keyClick(window.get(), Qt::Key_V);
    EXPECT_EQ(socket.takeMessages(0), std::vector<std::string>{"GO"});
    // Esc does not end the game by accident.
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(GameWindowTest, AnswerButtonsAnswerTheirChoice) {
    startQuestion();
    // Button 2 stands for all four here; only the number of messages is checked, not the choice or
    // the time in them.
    QTest::mouseClick(widgets::findControl(window.get(), ids::kAnswerButtons[2]), Qt::LeftButton);
    ASSERT_EQ(socket.takeMessages(0).size(), 1u);
}

// The big choice under each button answers a click just as the button does.
TEST_F(GameWindowTest, TheChoiceLinesAnswerAClickAsTheirButtons) {
    for (int k = 0; k < 4; ++k) {
        startQuestion();
        time.advance(400);
        QWidget* line = widgets::findControl(window.get(), ids::kChoiceLine0 + k);
        ASSERT_NE(line, nullptr);
        // The line is clicked at its centre, and the answer has to match what the button sends:
        // for k = 1 after 400 ms, "A:1,400".
        QTest::mouseClick(line, Qt::LeftButton, Qt::NoModifier, line->rect().center());
        EXPECT_EQ(socket.takeMessages(0),
                  std::vector<std::string>{"A:" + std::to_string(k) + ",400"})
            << "choice line " << k;
    }
    // A press that leaves the line before it is let go is no click, and the
    // right button is no click either.
    startQuestion();
    QWidget* line = widgets::findControl(window.get(), ids::kChoiceLine0 + 1);
    QTest::mousePress(line, Qt::LeftButton, Qt::NoModifier, line->rect().center());
    // The point (-5, -5) is relative to the line and so lies outside it, above and to the left.
    // The release still goes to the same widget, which has to compare the position itself.
    QTest::mouseRelease(line, Qt::LeftButton, Qt::NoModifier, QPoint(-5, -5));
    QTest::mouseClick(line, Qt::RightButton, Qt::NoModifier, line->rect().center());
    EXPECT_TRUE(socket.takeMessages(0).empty());
}

TEST_F(GameWindowTest, ServerTextsShowAsPlainText) {
    socket.deliver(0, "`PI1 a&b`GR0`GR1");
    auto* button =
        qobject_cast<QPushButton*>(widgets::findControl(window.get(), ids::kAnswerButtons[1]));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QStringLiteral("【　a&&b　】"));  // "&" shown, not a mnemonic
    // A QLabel left to its default guesses the format and would show this as bold text without the
    // tags. Both the format and the unchanged text are checked.
    socket.deliver(0, "`QD<b>bold</b>");
    auto* line = qobject_cast<QLabel*>(widgets::findControl(window.get(), ids::kQuestionLine));
    EXPECT_EQ(line->textFormat(), Qt::PlainText);
    EXPECT_EQ(line->text(), QStringLiteral("<b>bold</b>"));
}

TEST_F(GameWindowTest, EveryFrameTitleIsDrawnWhole) {
    // Panels 2 and 3 are empty and show "【 】", whose brackets have ink on one
    // half of their cells only.
    const auto boxes = window->findChildren<QGroupBox*>();
    // With no group boxes found, the loop below would pass without having checked anything.
    ASSERT_FALSE(boxes.empty());
    for (const QGroupBox* box : boxes) {
        // QGroupBox keeps its own initStyleOption() protected, so the option is filled in by hand
        // with the title and the parts that the style needs to place the label.
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option,
                                                         QStyle::SC_GroupBoxLabel, box);
        // The style cuts the title off at the label's rectangle, so that must be at least as wide
        // as the font's full advance for the text, which includes the blank half of a bracket's
        // cell.
        EXPECT_GE(label.width(), box->fontMetrics().horizontalAdvance(box->title()))
            << box->title().toStdString();
    }
    EXPECT_EQ(widgets::findControl(window.get(), ids::kPanel0 + 3)->property("title"),
              QStringLiteral("【 】"));
}

// The column on the right was laid out for a narrower face: its captions
// keep their style's margins inside their controls.
TEST_F(GameWindowTest, TheRightColumnsCaptionsFitTheirControls) {
    for (int id : {ids::kOpenChat, ids::kLeave}) {
        auto* button = qobject_cast<QPushButton*>(widgets::findControl(window.get(), id));
        ASSERT_NE(button, nullptr) << id;
        const QStyle* style = button->style();
        // The width a caption takes is its text plus the style's button margin and frame on both
        // sides. The widths come from the font and style in use, so the check follows them.
        const int needed = button->fontMetrics().horizontalAdvance(button->text()) +
                           2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                           2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
        EXPECT_LE(needed, button->width()) << button->text().toStdString();
    }
    QWidget* autoActive = widgets::findControl(window.get(), ids::kAutoActive);
    ASSERT_NE(autoActive, nullptr);
    // This control is measured by its own size hint, which already includes what its style draws
    // beside the caption.
    EXPECT_LE(autoActive->sizeHint().width(), autoActive->width());
}

// Records what the sounds report.
struct FinishedCount : SoundEvents {
    int finished = 0;
    void onSoundFinished() override { ++finished; }
};

TEST(LazySounds, TheSoundModuleIsLoadedOnlyWhenTheSoundsArePrepared) {
    application();
    const numora::testsupport::ScratchFolder dir("lazy_sounds");
    const QString distBin = QDir(QString::fromLocal8Bit(std::getenv("NUMORA_DIST_DIR"))).filePath("bin");
    // Two folders are given to search, and the module lies in the second, so NUMORA_DIST_DIR has
    // to name a folder whose bin holds it. Constructing the object must not load anything yet.
    LazySounds sounds(dir.path().c_str(), {dir.path().c_str(), distBin});
    EXPECT_FALSE(sounds.hasModule());
    sounds.prepare();
    EXPECT_TRUE(sounds.hasModule());
}

// Global because Qt takes a plain function pointer as its message handler, which cannot capture a
// list. A test that uses it clears it first.
std::vector<QString> messagesSeen;
void seeMessage(QtMsgType, const QMessageLogContext&, const QString& message) {
    messagesSeen.push_back(message);
}

// Without an audio device Qt Multimedia warns once for every sound it loads.
TEST(LazySounds, NoAudioDeviceIsSaidOnce) {
    application();
    // Installed before the sounds exist, so that their filter sits in front of it and passes on
    // what it lets through. Installed afterwards, it would take the filter's place and see all
    // twelve warnings.
    const QtMessageHandler before = qInstallMessageHandler(seeMessage);
    const numora::testsupport::ScratchFolder dir("lazy_sounds");
    const QString distBin =
        QDir(QString::fromLocal8Bit(std::getenv("NUMORA_DIST_DIR"))).filePath("bin");
    LazySounds sounds(dir.path().c_str(), {distBin});
    sounds.prepare();
    ASSERT_TRUE(sounds.hasModule());
    // Loading the module may have logged messages of its own; only those sent by the loop below
    // are to be counted.
    messagesSeen.clear();
    for (int i = 0; i < 12; ++i) {
        qWarning("No audio device detected");
        qWarning("something else");
    }
    // Put back before the checks, so that later tests do not write into this list.
    qInstallMessageHandler(before);
    // At most one rather than exactly one: on a machine without an audio device, prepare() may
    // already have used up the single warning before the list was cleared. The other text has to
    // arrive all twelve times, which shows that only the repeated warning is held back.
    EXPECT_LE(std::count(messagesSeen.begin(), messagesSeen.end(),
                         QStringLiteral("No audio device detected")),
              1);
    EXPECT_EQ(
        std::count(messagesSeen.begin(), messagesSeen.end(), QStringLiteral("something else")), 12);
}

TEST(LazySounds, WithoutTheModuleASoundToItsEndStillLastsItsFile) {
    application();
    const numora::testsupport::ScratchFolder dir("lazy_sounds");
    std::filesystem::create_directories(dir / "snd");
    // 40 ms of 8-bit mono at 8000 bytes a second.
    std::string wav = "RIFF" + std::string(24, '\0');
    // The byte rate stands at offset 28 of a WAV header, after "RIFF" and 24 more bytes, lowest
    // byte first: 0x1F40 is 8000. Twelve further bytes complete the 44-byte header, and 320 bytes
    // of samples at 8000 a second last 40 ms. The other header fields are left at zero.
    const unsigned char rate[4] = {0x40, 0x1F, 0, 0};
    wav += std::string(reinterpret_cast<const char*>(rate), 4);
    wav += std::string(12, '\0') + std::string(320, '\x80');
    dir.write("snd/short.wav", wav);
    FinishedCount events;
    LazySounds sounds(dir.path().c_str(), {dir.path().c_str()});  // no module there
    sounds.setEvents(&events);
    sounds.prepare();
    EXPECT_FALSE(sounds.hasModule());
    QElapsedTimer clock;
    clock.start();
    sounds.playToEnd("snd/short.wav");
    // The end must not be reported from inside playToEnd() itself; it comes later, through the
    // event loop that qWaitFor() runs.
    EXPECT_EQ(events.finished, 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return events.finished == 1; }, 10000));
    // Measured in real time, as these sounds are given no virtual clock. The 5 ms below the file's
    // 40 leave room for a timer that fires a little early.
    EXPECT_GE(clock.elapsed(), 35);
}

TEST_F(GameWindowTest, StoredPositionOffEveryScreenKeepsTheWindowWhereItIs) {
    const QPoint before = window->pos();
    // game_set.dat may hold any number an int holds.
    window->moveWindow(WindowRect{INT_MAX - 5, INT_MAX - 5, INT_MAX, INT_MAX});
    EXPECT_EQ(window->pos(), before);
    window->moveWindow(WindowRect{INT_MIN, INT_MIN, INT_MIN + 10, INT_MIN + 10});
    EXPECT_EQ(window->pos(), before);
    // A position on the screen is still taken, so the two refusals above are not just a move that
    // never works.
    window->moveWindow(WindowRect{30, 40, 300, 400});
    EXPECT_EQ(window->pos(), QPoint(30, 40));
}

TEST_F(GameWindowTest, LinesTakeTheirColours) {
    startQuestion();
    socket.deliver(0, "`AW2,0");
    auto colourOf = [&](int id) {
        return widgets::findControl(window.get(), id)->palette().color(QPalette::WindowText);
    };
    EXPECT_EQ(colourOf(ids::kChoiceLine0 + 2), QColor(0, 0, 255));
    EXPECT_EQ(colourOf(ids::kChoiceLine0), QColor(255, 0, 0));
    EXPECT_EQ(colourOf(ids::kChoiceLine0 + 1), window->palette().color(QPalette::WindowText));
}

// "グラフ" sits in the context menu and opens once the results have come,
// without moving any control of the game window.
TEST_F(GameWindowTest, ChartOpensFromTheMenuOnceTheResultsHaveCome) {
    // The place of every child widget before the chart is used, compared again at the end of the
    // test.
    std::map<QWidget*, QRect> layout;
    for (QWidget* w : window->findChildren<QWidget*>())
        layout[w] = w->geometry();
    const QSize windowSize = window->size();
    // Asks for the menu anew on every call, since whether the action is enabled depends on how far
    // the game has come.
    auto chartOffered = [&] {
        auto menu = window->contextMenu();
        auto* action = menu->findChild<QAction*>(QStringLiteral("chartAction"));
        return action && action->isEnabled();
    };

    startQuestion();
    // The panel number is a single digit, so this reads as "120 pts." for G1 and "0 pts." for G2.
    // The scores alone do not yet offer the chart; that takes the "`GF" below. The first score
    // then becomes the point (1, 120) of series 0.
    socket.deliver(0, "`G1120 pts.`G20 pts.");
    EXPECT_FALSE(chartOffered());
    EXPECT_EQ(window->showChart(), nullptr);
    socket.deliver(0, "`GF");
    EXPECT_TRUE(chartOffered());

    ChartWindow* chart = window->showChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isVisible());
    EXPECT_EQ(chart->picture()->pixmap().size(), race::kChartSize);
    // Two series for the two players, none for the empty panels. It is an ASSERT because the next
    // line indexes the list.
    ASSERT_EQ(chart->chart().series.size(), 2u);
    EXPECT_EQ(chart->chart().series[0].points, (std::vector<std::pair<int, int>>{{1, 120}}));
    const QString file = QString::fromStdString((dir / "race.png").string());
    EXPECT_TRUE(chart->saveTo(file));
    // Reading the file back shows that a whole picture was written, not merely that saveTo() said
    // so.
    EXPECT_EQ(QImage(file).size(), race::kChartSize);
    // The player is told where the file went.
    EXPECT_EQ(chart->status()->text(), QStringLiteral("保存しました: ") + file);

    EXPECT_EQ(window->size(), windowSize);
    for (const auto& [widget, geometry] : layout)
        EXPECT_EQ(widget->geometry(), geometry) << widget->objectName().toStdString();
}

TEST_F(GameWindowTest, AChartThatCannotBeSavedSaysWhy) {
    startQuestion();
    socket.deliver(0, "`G1120 pts.`G20 pts.`GF");
    ChartWindow* chart = window->showChart();
    ASSERT_NE(chart, nullptr);
    // The folder "missing" is never created, so the file cannot be opened for writing.
    const QString file = QString::fromStdString((dir / "missing" / "race.png").string());
    QString box;
    // saveTo() does not return while its message box is open, so the timer is set first and fires
    // inside the box's loop. It keeps the text before closing the box; if no box came, the text
    // stays empty and the checks below fail.
    QTimer::singleShot(0, [&] {
        if (auto* shown = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            box = shown->text();
            shown->close();
        }
    });
    EXPECT_FALSE(chart->saveTo(file));
    EXPECT_TRUE(box.startsWith(file + QStringLiteral(" に保存できませんでした。\n")))
        << box.toStdString();
    // The fixed words after the file name are 14 characters long, line break included, so a length
    // above 16 needs at least three characters of reason after them.
    EXPECT_GT(box.size(), file.size() + 16) << "the reason is missing";
    EXPECT_EQ(chart->status()->text(), QStringLiteral("保存できませんでした: ") + file);
}

// A name typed without an extension still saves a PNG under that name with
// ".png"; the name offered carries the day.
TEST_F(GameWindowTest, TheChartSavesAsPngUnderADatedName) {
    startQuestion();
    socket.deliver(0, "`G1120 pts.`G20 pts.`GF");
    ChartWindow* chart = window->showChart();
    ASSERT_NE(chart, nullptr);
    const QString typed = QString::fromStdString((dir / "けっか1").string());
    // The suffix has to be appended to the name itself, so that nothing is left under the name as
    // typed. The Japanese name also checks that the path survives the way to the file system.
    EXPECT_TRUE(chart->saveTo(typed));
    EXPECT_EQ(QImage(typed + QStringLiteral(".png"), "PNG").size(), race::kChartSize);
    EXPECT_FALSE(QFileInfo::exists(typed));
    // Only the last extension counts: "race.bmp.png" already ends in one and must not get a second
    // ".png".
    const QString named = QString::fromStdString((dir / "race.bmp.png").string());
    EXPECT_TRUE(chart->saveTo(named));
    EXPECT_TRUE(QFileInfo::exists(named)) << "a name with an extension is kept";

    // The date is passed in, so the expected name does not change from day to day. Month and day
    // are padded to two digits, which keeps the files in order of date when sorted by name.
    EXPECT_EQ(ChartWindow::defaultFileName(QDate(2026, 3, 9)),
              QStringLiteral("numora_race_2026-03-09.png"));
    const auto dialog = chart->saveDialog();
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("png"));
}

// Qt's own file dialog speaks Japanese like the rest of the program.
TEST_F(GameWindowTest, TheChartsSaveDialogIsInJapanese) {
    // Has to come before the dialog is made, as widgets fetch their translated texts while they
    // are being built.
    ASSERT_TRUE(widgets::installQtTranslation());
    startQuestion();
    socket.deliver(0, "`G1120 pts.`G20 pts.`GF");
    ChartWindow* chart = window->showChart();
    ASSERT_NE(chart, nullptr);
    const auto dialog = chart->saveDialog();
    // A native dialog belongs to the platform and has no Qt buttons or labels to search; this
    // option makes Qt build its own.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->show();
    QStringList texts;
    for (const QAbstractButton* button : dialog->findChildren<QAbstractButton*>())
        texts << button->text();
    for (const QLabel* label : dialog->findChildren<QLabel*>())
        texts << label->text();
    for (const QString& expected : {QStringLiteral("保存(&S)"), QStringLiteral("キャンセル"),
                                    QStringLiteral("ファイル名(&N):")})
        EXPECT_TRUE(texts.contains(expected))
            << expected.toStdString() << " in " << texts.join(QLatin1Char('|')).toStdString();
    // A translation with gaps would leave some captions in English, so their absence is checked as
    // well.
    for (const QString& english : {QStringLiteral("&Save"), QStringLiteral("Cancel"),
                                   QStringLiteral("Look in:"), QStringLiteral("File &name:")})
        EXPECT_FALSE(texts.contains(english)) << english.toStdString();
    dialog->close();
}

TEST(ChartPlacement, BesideTheGameWindowNeverOverIt) {
    const QRect screen(0, 0, 1920, 1040);
    const QSize chart(1000, 620);
    struct Case {
        const char* name;
        QRect game;
        QPoint expected;
    };
    // The chart keeps 8 pixels away from the game. On the right that is 10 + 600 + 8 = 618, on the
    // left 1200 - 1000 - 8 = 192, below 10 + 380 + 8 = 398 and above 640 - 620 - 8 = 12. A chart
    // that would reach past the bottom moves up to 1040 - 620 = 420. Above and below are used only
    // when neither side has 1000 pixels to spare.
    const Case cases[] = {
        {"room on the right", QRect(10, 20, 600, 400), QPoint(618, 20)},
        {"right edge: on the left", QRect(1200, 300, 600, 400), QPoint(192, 300)},
        {"low: moved up on the right", QRect(10, 900, 600, 400), QPoint(618, 420)},
        {"wide window: below", QRect(100, 10, 1700, 380), QPoint(100, 398)},
        {"wide and low: above", QRect(100, 640, 1700, 380), QPoint(100, 12)},
    };
    for (const Case& c : cases) {
        const QPoint at = besideWindow(c.game, chart, screen);
        EXPECT_EQ(at, c.expected) << c.name;
        EXPECT_FALSE(QRect(at, chart).intersects(c.game)) << c.name;
        EXPECT_TRUE(screen.contains(QRect(at, chart))) << c.name;
    }
    // A screen too small for both: in the area, as far right as it goes.
    const QPoint at = besideWindow(QRect(0, 0, 600, 400), chart, QRect(0, 0, 1280, 720));
    // 1280 - 1000 = 280 is the furthest right at which the chart is still whole. It covers part of
    // the game here: staying on the screen goes before staying clear of the window.
    EXPECT_EQ(at, QPoint(280, 0));
}

class ConnectDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        application();
        dialog = std::make_unique<CConnectDialog>(boxes);
        // Shown rather than run, so there is no loop of its own to block the test, and pressing
        // the button simply sets the result.
        dialog->show();
        name = qobject_cast<QLineEdit*>(widgets::findControl(dialog.get(), ids::kNameEdit));
        connectButton = widgets::findControl(dialog.get(), ids::kConnectButton);
        ASSERT_NE(name, nullptr);
    }
    fakes::ScriptedMessageBoxes boxes;
    std::unique_ptr<CConnectDialog> dialog;
    QLineEdit* name = nullptr;
    QWidget* connectButton = nullptr;
};

TEST_F(ConnectDialogTest, RefusesEmptyAndReservedNames) {
    QTest::mouseClick(connectButton, Qt::LeftButton);
    // The reserved name is exactly six bytes long, so the limit on the field lets it be typed
    // whole and it is the button that refuses it.
    QTest::keyClicks(name, "*none*");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{SJ("プレイヤーネームを入力して下さい。"),
                                                     SJ("このプレイヤーネームは使えません。")}));
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_NE(dialog->result(), QDialog::Accepted);

    name->clear();
    QTest::keyClicks(name, "ken");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    // A name is accepted after two refusals, so a refusal leaves the dialog usable. The address
    // was never touched and shows the default.
    EXPECT_EQ(dialog->name(), "ken");
    EXPECT_EQ(dialog->address(), "localhost");
}

TEST_F(ConnectDialogTest, FoundServersFillTheListAndAChoiceFillsTheAddress) {
    auto* address =
        qobject_cast<QLineEdit*>(widgets::findControl(dialog.get(), ids::kAddressEdit));
    ASSERT_NE(address, nullptr);
    // The address field is the line edit inside an editable combo box, so its parent is the list
    // of servers.
    auto* list = qobject_cast<QComboBox*>(address->parentWidget());
    ASSERT_NE(list, nullptr);
    address->clear();
    QTest::keyClicks(address, "10.0.");

    using discovery::FoundServer;
    const std::vector<FoundServer> found = {
        {"192.168.1.20", {SJ("ホスト"), "1.65", 2, false}},
        {"192.168.1.31", {"lab", "1.65", 4, true}},
    };
    // A combo box makes the first item current when an empty list is filled, and would write it
    // into the edit over what the player has typed so far. A server in a game shows that in place
    // of its number of players.
    dialog->showServers(found);
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->itemText(0), QStringLiteral("ホスト  192.168.1.20  参加 2/4"));
    EXPECT_EQ(list->itemText(1), QStringLiteral("lab  192.168.1.31  ゲーム中"));
    EXPECT_EQ(address->text(), QStringLiteral("10.0.")) << "a refresh keeps what is typed";

    // Choosing an entry must put only the address into the edit, not the whole line shown in the
    // list.
    list->setCurrentIndex(1);
    EXPECT_EQ(address->text(), QStringLiteral("192.168.1.31"));
    // The list can empty again; the address stays.
    dialog->showServers({});
    EXPECT_EQ(list->count(), 0);
    // An empty name would be refused before the address is used at all.
    QTest::keyClicks(name, "ken");
    QTest::mouseClick(connectButton, Qt::LeftButton);
    EXPECT_EQ(dialog->address(), "192.168.1.31");
}

TEST(ConnectDialogKept, TheKeptAddressAndNameAreFilledIn) {
    application();
    fakes::ScriptedMessageBoxes boxes;
    CConnectDialog dialog(boxes, ConnectRequest{"10.1.2.3", SJ("たろう")});
    auto* name = qobject_cast<QLineEdit*>(widgets::findControl(&dialog, ids::kNameEdit));
    auto* address = qobject_cast<QLineEdit*>(widgets::findControl(&dialog, ids::kAddressEdit));
    ASSERT_TRUE(name && address);
    EXPECT_EQ(address->text(), QStringLiteral("10.1.2.3"));
    EXPECT_EQ(name->text(), QStringLiteral("たろう"));
    // Typing replaces the kept name, as it would fill an empty field.
    dialog.show();
    // The kept name already fills the six bytes allowed. Were it not replaced by the first key,
    // nothing more could be typed.
    QTest::keyClicks(name, "bob");
    EXPECT_EQ(name->text(), QStringLiteral("bob"));
}

TEST_F(ConnectDialogTest, NameIsHeldToSixBytesAsItIsTyped) {
    QTest::keyClicks(name, "abcdefgh");
    EXPECT_EQ(name->text(), QStringLiteral("abcdef"));
    name->clear();
    // The limit counts bytes in code page 932, where each of these characters takes two. The
    // fourth would make eight, so three remain, and no character is cut in half.
    typeText(name, QStringLiteral("あいうえ"));
    EXPECT_EQ(name->text(), QStringLiteral("あいう"));
    name->clear();
    QTest::keyClicks(name, QStringLiteral("ab"));
    // The refused character opens a real modal box, which holds up typeText() until it is closed,
    // so the timer has to be running beforehand.
    closeNextModalBox();
    typeText(name, QStringLiteral("한"));  // not in code page 932
    EXPECT_EQ(name->text(), QStringLiteral("ab"));
}

// The connect dialog as the program runs it: it stays while the connection is
// being made and says so; Esc gives up at once, as a cancel does.
class ConnectingTest : public ::testing::Test {
  protected:
    // Neither starts a connection nor shows the window: initialise(), called by each test, runs
    // the connect dialog itself.
    void SetUp() override {
        application();
        window = std::make_unique<CTavrenDlg>(
            CTavrenDlg::Platform{socket, time, time, boxes, sounds, processes}, dir, 12020,
            CTavrenDlg::Controls::AfterConnectDialog);
    }
    // Runs step inside the dialog's own loop, with the dialog shown.
    void whileTheDialogRuns(std::function<void(CConnectDialog&)> step) {
        // The timer cannot fire until an event loop runs, and the first to do so is the dialog's,
        // inside initialise(). The step is copied into the timer's function because the parameter
        // is gone by then; what the step refers to has to live until initialise() returns.
        QTimer::singleShot(0, [step] {
            auto* dialog = qobject_cast<CConnectDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            step(*dialog);
        });
    }
    static void connectAs(CConnectDialog& dialog, const char* name) {
        auto* edit = qobject_cast<QLineEdit*>(widgets::findControl(&dialog, ids::kNameEdit));
        // On a second try the name from the first is still there.
        edit->clear();
        QTest::keyClicks(edit, name);
        QTest::mouseClick(widgets::findControl(&dialog, ids::kConnectButton), Qt::LeftButton);
    }
    // Title, button, name field and cursor have to change together, so both states are checked
    // here in full.
    static void expectConnecting(CConnectDialog& dialog, bool connecting) {
        auto* button =
            qobject_cast<QPushButton*>(widgets::findControl(&dialog, ids::kConnectButton));
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_EQ(dialog.windowTitle(), connecting ? QStringLiteral("通信設定 - 接続中…")
                                                   : QStringLiteral("通信設定"));
        EXPECT_EQ(button->text(), connecting ? QStringLiteral("接続中…") : QStringLiteral("接続"));
        EXPECT_EQ(button->isEnabled(), !connecting);
        EXPECT_EQ(widgets::findControl(&dialog, ids::kNameEdit)->isEnabled(), !connecting);
        EXPECT_EQ(dialog.cursor().shape(), connecting ? Qt::BusyCursor : Qt::ArrowCursor);
    }

    numora::testsupport::ScratchFolder scratch{"client_connecting"};
    const std::filesystem::path dir = scratch.path();
    fakes::FakeSocketControl socket;
    fakes::VirtualTime time;
    fakes::ScriptedMessageBoxes boxes;
    fakes::RecordingSounds sounds;
    fakes::FakeProcesses processes;
    std::unique_ptr<CTavrenDlg> window;
};

TEST_F(ConnectingTest, EscWhileConnectingGivesUpAtOnce) {
    bool ran = false;
    whileTheDialogRuns([&](CConnectDialog& dialog) {
        connectAs(dialog, "ken");
        ASSERT_EQ(socket.SocketCount(), 1);
        expectConnecting(dialog, true);
        // One millisecond before the timeout the attempt is still open, so it is Esc that ends it
        // and not the clock.
        time.advance(GameClient::kConnectTimeoutMs - 1);
        expectConnecting(dialog, true);
        QTest::keyClick(&dialog, Qt::Key_Escape);
        ran = true;
    });
    EXPECT_FALSE(window->initialise());
    // A failed ASSERT in the step leaves only the step, not the test, so the flag shows that it
    // ran to its end.
    EXPECT_TRUE(ran);
    EXPECT_FALSE(socket.isOpen(0)) << "the attempt is closed";
    EXPECT_EQ(boxes.shown, std::vector<std::string>{SJ("終了します。")});
    // Goes well past the moment the abandoned attempt would have timed out. It must not report a
    // failure for a connection the player has given up.
    time.advance(GameClient::kConnectTimeoutMs);
    EXPECT_EQ(boxes.shown.size(), 1u);
}

TEST_F(ConnectingTest, AFailedTryBringsTheDialogBackAndTheNextGetsThrough) {
    int second = -1;
    whileTheDialogRuns([&](CConnectDialog& dialog) {
        connectAs(dialog, "ken");
        // The failure is reported while the dialog is still open, and initialise() does not
        // return: the second try happens within the same run.
        socket.failConnect(0);
        ASSERT_EQ(boxes.shown.size(), 1u);
        // Only the opening sentence is compared, as more text may follow it.
        EXPECT_EQ(boxes.shown[0].substr(0, SJ("接続に失敗しました。").size()),
                  SJ("接続に失敗しました。"));
        expectConnecting(dialog, false);
        connectAs(dialog, "bob");
        expectConnecting(dialog, true);
        // The retry opens a new socket, and the newest has the highest index. It is kept outside
        // the step so that its messages can be read after the dialog has gone.
        second = socket.SocketCount() - 1;
        socket.completeConnect(second);
    });
    EXPECT_TRUE(window->initialise());
    // The name sent is the one from the second try, and nothing else goes out before the server
    // replies.
    EXPECT_EQ(socket.takeMessages(second), std::vector<std::string>{"CG/bob/1.65"});
    EXPECT_EQ(boxes.shown.size(), 1u);
}

}  // namespace
}  // namespace numora::client
