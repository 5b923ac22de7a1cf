/*
 * Runs the server's main window and keeps its settings between starts. buildLayout() makes the
 * controls, the constructor ties them to a ServerCore through a log box, a control view and
 * message boxes, and the button handlers pass commands on to that core. Modal dialogs are reached
 * through three functions that setDialogs() can replace. The first show queues listenCommand(),
 * which goes on to discovery, the spectator screen and the CPU dialog. Settings are a small
 * key=value file that is read again and rewritten whole at each save, so one writer does not undo
 * the values of another.
 */
#include "tavrendlg.h"

#include <filesystem>

#include "discovery.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QScrollBar>
#include <QShortcut>
#include <QTcpServer>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>

#include "cpusettingdlg.h"
#include "gameengine.h"
#include "kickplayer.h"
#include "numora/text.h"
#include "numora/widgets.h"
#include "numora/wire.h"
#include "resultsfile.h"
#include "servercore.h"
#include "settingdlg.h"

namespace numora::server {

using widgets::fromCp932;

void LogBox::appendLine(const std::string& line) {
    const QString text = QString::fromStdString(logLineForDisplay(line));
    m_edit->appendPlainText(text);
    // One log line can hold line breaks and then fills several blocks of the box. The count is
    // kept for removeFirstLines: "a\nb" counts as 2.
    m_blocks.push_back(static_cast<int>(text.count(QLatin1Char('\n'))) + 1);
    m_edit->moveCursor(QTextCursor::End);
    m_edit->ensureCursorVisible();
}

// Counts in log lines, not blocks. With entries of 1, 2 and 1 blocks, removing two lines takes
// three blocks. A count above the number of entries stops at the last one.
void LogBox::removeFirstLines(int count) {
    int blocks = 0;
    for (int i = 0; i < count && !m_blocks.empty(); ++i) {
        blocks += m_blocks.front();
        m_blocks.pop_front();
    }
    QTextCursor cursor(m_edit->document());
    cursor.movePosition(QTextCursor::Start);
    // Moving with the anchor kept at the start selects the old lines up to the beginning of the
    // first one that stays.
    cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, blocks);
    if (cursor.atEnd())
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
    // Removing text shifts the view, so the newest line is brought back into sight.
    m_edit->moveCursor(QTextCursor::End);
    m_edit->ensureCursorVisible();
}

namespace {

// The template's buttons were made for a narrower font: a caption that does
// not fit its button with the style's margins is set a little smaller instead
// of touching the button's edges.
void fitText(QPushButton* button) {
    widgets::fitFontToWidth(button);
}

// Message boxes over whatever modal window is in front (a dialog of the
// window, or the window itself), so that they never open behind it.
class WindowMessageBoxes : public MessageBoxes {
  public:
    explicit WindowMessageBoxes(QWidget* window) : m_window(window) {}
    void info(const std::string& text) override { boxes().info(text); }
    bool ask(const std::string& text) override { return boxes().ask(text); }

  private:
    widgets::QtMessageBoxes boxes() {
        // Looked up for each box, since the dialog in front can differ from one question to the
        // next. Without a modal dialog the server window is the parent.
        QWidget* front = QApplication::activeModalWidget();
        return widgets::QtMessageBoxes(front ? front : m_window, CTavrenDlg::caption());
    }
    QWidget* m_window;
};

// Puts a part on the window where the template has it, in dialog units.
template <typename Part>
Part* placeOn(QWidget* window, const widgets::DialogUnits& du, Part* part, int id, int x, int y,
              int width, int height) {
    // The parent comes first: setParent moves a widget to (0, 0) of its new parent and would undo
    // the position.
    part->setParent(window);
    part->setGeometry(du.rect(x, y, width, height));
    if (id != 0)
        widgets::setControlId(part, id);
    return part;
}

}  // namespace

namespace {

QString settingsPath(const std::string& directory) {
    return QDir(QString::fromStdString(directory)).filePath(CTavrenDlg::kSettingsFile);
}

}  // namespace

namespace {

// A file of ours is a few short lines; more is damage and is not read.
constexpr int kSettingsLines = 64;
// Counts the line break too, and bounds what a single read takes in.
constexpr qint64 kSettingsLineBytes = 256;

// Gives nothing for text that is not a whole number or lies outside the range, both ends included:
// with 1 to 1000, "1000" is taken, while "1001" and "12x" are not.
std::optional<int> smallNumber(const QByteArray& text, int lowest, int highest) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || value < lowest || value > highest)
        return std::nullopt;
    return value;
}

}  // namespace

// Starts from the defaults and replaces what the file states in a usable form. A missing file
// gives the defaults, and unknown keys are passed over.
WindowSettings readWindowSettings(const std::string& directory) {
    WindowSettings settings;
    QFile file(settingsPath(directory));
    if (!file.open(QIODevice::ReadOnly))
        return settings;
    std::optional<std::pair<int, int>> levels;
    std::optional<int> questions;
    // A line that is too long counts as one of the 64, however many reads it takes to pass over
    // it.
    for (int n = 0; n < kSettingsLines && !file.atEnd(); ++n) {
        QByteArray line = file.readLine(kSettingsLineBytes);
        // The last line may lack its line break, so that alone does not make a line too long.
        if (!line.endsWith('\n') && !file.atEnd()) {
            // Longer than any line of ours: pass over the rest of it.
            while (!file.atEnd() && !file.readLine(kSettingsLineBytes).endsWith('\n')) {
            }
            continue;
        }
        // Takes off the line break, including the carriage return of a file edited on Windows.
        line = line.trimmed();
        const qsizetype equals = line.indexOf('=');
        // Passes over lines without "=" (-1) and lines with nothing before it (0).
        if (equals <= 0)
            continue;
        const QByteArray key = line.left(equals);
        const QByteArray value = line.mid(equals + 1);
        if (key == "web") {
            settings.web = value != "0";
        } else if (key == "levels") {
            const auto read = results::readLevels(value.toStdString());
            // The range must run upwards within 1 to 5: 2 to 4 is taken, 4 to 2 is not. A bad line
            // leaves an earlier good one in force.
            if (read && read->first >= 1 && read->first <= read->second && read->second <= 5)
                levels = read;
        } else if (key == "questions") {
            questions = smallNumber(value, 1, 1000);
        } else if (key == "review") {
            settings.review = value == "1";
        } else if (key == "name") {
            QString name = QString::fromUtf8(value);
            // fromUtf8 puts the replacement character where bytes are not valid UTF-8, so a
            // damaged name is dropped instead of shown garbled.
            if (name.contains(QChar::ReplacementCharacter))
                continue;
            name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
            // The same limit of 10 as the name field on the window.
            settings.operatorName = name.left(10);
        }
    }
    // Levels and questions count as a pair: if one is missing or unusable, neither is applied.
    if (levels && questions)
        settings.levels = LevelSettings{levels->first, levels->second, *questions};
    return settings;
}

// Writes one line per setting and leaves out those that are not set. Returns false when the file
// could not be replaced.
bool writeWindowSettings(const std::string& directory, const WindowSettings& settings) {
    QByteArray text = settings.web ? "web=1\n" : "web=0\n";
    if (settings.levels) {
        text += "levels=" +
                QByteArray::fromStdString(
                    results::levelsField(settings.levels->startLevel, settings.levels->endLevel)) +
                "\n";
        text += "questions=" + QByteArray::number(settings.levels->questionsPerLevel) + "\n";
    }
    if (settings.review)
        text += "review=1\n";
    if (settings.operatorName) {
        QString name = *settings.operatorName;
        // A line break in the name would begin a new line of the file: "A" followed by a break and
        // "web=0" would be read back as a switch.
        name.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
        text += "name=" + name.toUtf8() + "\n";
    }
    // QSaveFile writes beside the real file and replaces it in commit(), so a failed write leaves
    // the old settings whole.
    QSaveFile file(settingsPath(directory));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(text) != text.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// "web=0" switches the big screen off; anything else (or no file) leaves it on.
bool readWebSetting(const std::string& directory) {
    return readWindowSettings(directory).web;
}

bool writeWebSetting(const std::string& directory, bool on) {
    // The other settings are read first, because writing replaces the whole file.
    WindowSettings settings = readWindowSettings(directory);
    settings.web = on;
    return writeWindowSettings(directory, settings);
}

// Gives the text for the operator when the port is in use. No value means that the port is free or
// that binding failed for some other reason.
std::optional<QString> portHeldElsewhere(int port) {
    // Bound as the socket control binds, and let go at once.
    QTcpServer probe;
    // The probe is a local object, so returning closes it and leaves the port to the real
    // listener.
    if (probe.listen(QHostAddress::Any, static_cast<quint16>(port)))
        return std::nullopt;
    if (probe.serverError() != QAbstractSocket::AddressInUseError)
        return std::nullopt;  // the listen command says what else went wrong
    return QStringLiteral(
               "ポート%1はほかのサーバーが使っているため、このサーバーは接続を待機できま"
               "せん。\n\nすでに起動しているサーバーを使うか、それを終了してから起動し"
               "直して下さい。")
        .arg(port);
}

// Empty when there is nothing to explain: not listening yet, a game running, or four players
// present. With one player the text asks for three more.
QString startHint(bool listening, bool gameUnderWay, int playerCount) {
    const int missing = 4 - playerCount;
    if (!listening || gameUnderWay || missing <= 0)
        return {};
    return QStringLiteral("ゲームスタートにはあと%1人必要です。\n「CPU参加」で空きを埋められます。")
        .arg(missing);
}

QString CTavrenDlg::caption() {
    return QStringLiteral("Numora（Server)");
}

// The order of the steps matters. The log box needs the edit control from buildLayout(), and the
// core needs the view, the boxes and the spectator feed, all of which it uses through references
// or callbacks.
CTavrenDlg::CTavrenDlg(SocketControl& sockets, Clock& clock, Timers& timers, Config config,
                       MessageBoxes* boxes, QWidget* parent)
    : QDialog(parent), m_config(std::move(config)) {
    if (!boxes) {
        m_ownBoxes = std::make_unique<WindowMessageBoxes>(this);
        boxes = m_ownBoxes.get();
    }
    m_boxes = boxes;
    const WindowSettings remembered = readWindowSettings(m_config.workingDirectory);
    // A name given for this start wins over the remembered one.
    if (m_config.operatorName.isEmpty() && remembered.operatorName)
        m_config.operatorName = *remembered.operatorName;
    buildLayout();
    m_view = std::make_unique<widgets::WidgetControlView>(this);
    m_logBox = std::make_unique<LogBox>(m_log);

    ServerCoreConfig coreConfig;
    coreConfig.workingDirectory = m_config.workingDirectory;
    coreConfig.port = m_config.port;
    coreConfig.randomSeed = m_config.seed;
    coreConfig.keepLogLines = false;  // the log box has them
    coreConfig.answersOnOwnThread = true;
    // The screen's view follows the game from the start, open or not.
    m_spectators = std::make_unique<web::SpectatorFeed>();
    m_spectators->setRecords(resultsPath(coreConfig), answersPath(coreConfig));
    coreConfig.everyWindowHears = [this](const std::string& code, const std::string& payload,
                                         bool toGame, bool toChat) {
        m_spectators->hear(code, payload, toGame, toChat);
        // Every change of the places and of the game goes out as a message.
        updateStartHint();
    };
    // Either side can keep the screen closed for this start; only the remembered switch is stored
    // in the file.
    m_webWanted = m_config.web && remembered.web;
    m_core = std::make_unique<ServerCore>(sockets, clock, timers, *m_boxes, *m_view, coreConfig);
    // Joined before windowCreated(), so that lines logged by it appear in the box.
    m_core->log().setView(m_logBox.get());
    m_core->windowCreated();
    // The last start's settings are the dialog's preset (options.dat's fixed
    // number of questions still wins when they are applied).
    if (remembered.levels && remembered.levels->startLevel >= 1 &&
        remembered.levels->startLevel <= remembered.levels->endLevel &&
        remembered.levels->endLevel <= 5) {
        m_core->engine().setSettings(remembered.levels->startLevel, remembered.levels->endLevel,
                                     remembered.levels->questionsPerLevel);
    }
    // The review box as it was left, or ticked for this start by --review.
    m_core->setReview(m_config.review || remembered.review);

    // The result of exec() is not needed here: a dialog closed without OK returns the preset from
    // values().
    m_showSettings = [this](const GameSettings& preset) {
        CSettingDlg dialog(this);
        // On top of whatever started the server (the launcher), not under it.
        widgets::comeForwardWhenShown(&dialog);
        dialog.setValues(preset);
        dialog.exec();
        return dialog.values();
    };
    // No value tells the command that the operator cancelled, which differs from OK with no CPU
    // player chosen.
    m_showCpu = [this]() -> std::optional<std::array<CpuProfile, 3>> {
        CCPUSettingDlg dialog(m_config.workingDirectory, *m_boxes, this);
        widgets::comeForwardWhenShown(&dialog);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.choices();
    };
    m_showRelease = [this](const std::array<std::string, 4>& names) -> std::optional<std::string> {
        CKickPlayer dialog(names, *m_boxes, this);
        widgets::comeForwardWhenShown(&dialog);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return dialog.chosenName();
    };
}

CTavrenDlg::~CTavrenDlg() {
    // The core goes first: it still names the log box and the view.
    if (m_core)
        m_core->log().setView(nullptr);
    // With the view already taken away, nothing the core logs while it is destroyed can reach the
    // log box.
    m_core.reset();
}

void CTavrenDlg::buildLayout() {
    setWindowTitle(caption());
    setWindowIcon(serverIcon());
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    widgets::comeForwardWhenShown(this);
    const QFont font = widgets::dialogFont(8);
    setFont(font);
    const widgets::DialogUnits du(font);
    setFixedSize(du.size(344, 235));

    // In the template's order: a part made later lies over one made before.
    placeTopLine(du, font);
    placeLogAndChat(du);
    placeCommands(du);
    auto* about = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_A), this);
    connect(about, &QShortcut::activated, this, &CTavrenDlg::showAbout);
}

void CTavrenDlg::placeTopLine(const widgets::DialogUnits& du, const QFont& font) {
    placeOn(this, du, new QLabel(QStringLiteral("HN:")), 0, 7, 9, 14, 9);
    m_handleName = new QLineEdit(m_config.operatorName);
    // Ten characters, as readWindowSettings cuts a stored name.
    m_handleName->setMaxLength(10);
    placeOn(this, du, m_handleName, ids::kHandleName, 21, 7, 66, 14);

    // Where the socket control sits: it shows the port it serves.
    auto* control =
        new QLabel(QStringLiteral("Port\n%1").arg(m_config.port.value_or(wire::gamePort())));
    control->setAlignment(Qt::AlignCenter);
    control->setFrameShape(QFrame::StyledPanel);
    control->setToolTip(QStringLiteral("接続を待つポート"));
    QFont small = font;
    small.setPointSizeF(font.pointSizeF() * 0.85);
    control->setFont(small);
    placeOn(this, du, control, ids::kControl, 95, 5, 38, 19);

    // Beside the buttons, while "ゲームスタート" is grey: what is missing.
    m_startHint = new QLabel;
    m_startHint->setWordWrap(true);
    m_startHint->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_startHint->setFont(small);
    placeOn(this, du, m_startHint, ids::kStartHint, 137, 4, 142, 22);
}

void CTavrenDlg::placeLogAndChat(const widgets::DialogUnits& du) {
    m_log = new QPlainTextEdit;
    m_log->setReadOnly(true);
    m_log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // Undo would keep a record of each appended and removed line for as long as the server runs.
    m_log->setUndoRedoEnabled(false);
    placeOn(this, du, m_log, ids::kLogBox, 7, 29, 267, 173);

    m_chatInput = new QLineEdit;
    m_chatInput->setMaxLength(100);
    placeOn(this, du, m_chatInput, ids::kChatInput, 7, 214, 268, 14);

    auto* send = new QPushButton(QStringLiteral("送信"));
    placeOn(this, du, send, ids::kSend, 287, 212, 50, 16);
    // Return in the chat line presses this button. The command buttons switch autoDefault off so
    // that none of them takes over that role when focused.
    send->setDefault(true);
    connect(send, &QPushButton::clicked, this, &CTavrenDlg::sendCommand);
}

void CTavrenDlg::placeCommands(const widgets::DialogUnits& du) {
    // act may be a member function or a lambda. With this as the receiver, the connection ends
    // with the window.
    const auto command = [&](const QString& text, int id, int x, int y, int width, int height,
                             auto&& act) {
        auto* b = new QPushButton(text);
        b->setAutoDefault(false);
        placeOn(this, du, b, id, x, y, width, height);
        // Follows placeOn, since the caption is fitted to the width the button was given there.
        fitText(b);
        connect(b, &QPushButton::clicked, this, act);
    };
    command(QStringLiteral("接続待機"), ids::kListen, 281, 14, 56, 14, &CTavrenDlg::listenCommand);
    command(QStringLiteral("設定の変更"), ids::kSettings, 282, 31, 55, 14,
            &CTavrenDlg::settingsCommand);
    command(QStringLiteral("参加解除"), ids::kRelease, 282, 57, 55, 14,
            &CTavrenDlg::releaseCommand);
    command(QStringLiteral("CPU参加"), ids::kCpu, 281, 74, 56, 14, &CTavrenDlg::cpuCommand);
    placeOn(this, du, new QCheckBox(QStringLiteral("一時停止")), ids::kPause, 289, 103, 48, 10);
    command(QStringLiteral("強制進行"), ids::kForce, 287, 118, 50, 14,
            [this] { m_core->forceProgress(); });
    command(QStringLiteral("ゲームスタート"), ids::kStart, 287, 145, 50, 14,
            [this] { m_core->startGame(); });
    command(QStringLiteral("ゲームの終了"), ids::kEnd, 287, 162, 50, 14, &CTavrenDlg::endCommand);
    command(QStringLiteral("Ping"), ids::kPing, 287, 187, 50, 14, [this] { m_core->ping(); });
}

// Replaces the three dialogs set up by the constructor, for commands run from now on.
void CTavrenDlg::setDialogs(ShowSettingsDialog settings, ShowCpuDialog cpu,
                            ShowReleaseDialog release) {
    m_showSettings = std::move(settings);
    m_showCpu = std::move(cpu);
    m_showRelease = std::move(release);
}

void CTavrenDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The window opens waiting for connections, as if "接続待機" were pressed.
    if (!m_listenStarted) {
        // Set before the timer fires, because a window that is hidden and shown again gets another
        // show event.
        m_listenStarted = true;
        // The zero delay lets the show event finish first; the command opens modal dialogs, which
        // would otherwise hold it up.
        QTimer::singleShot(0, this, &CTavrenDlg::listenCommand);
    }
}

void CTavrenDlg::listenCommand() {
    // A call made before the window is first shown also counts, so that showEvent does not queue a
    // second one.
    m_listenStarted = true;
    // The first call comes from a timer and not from a click, so a disabled control has to be
    // respected here.
    if (!findChild<QWidget*>(QStringLiteral("id1001"))->isEnabled())
        return;
    const bool listened = runListenCommand(*m_core, m_showSettings);
    // A listen handle of -1 means that no port is open. Discovery starts once a port can be
    // announced, and m_discovery keeps a repeated command from starting it twice.
    if (m_config.discovery != discovery::Reach::Off && !m_discovery && m_core->listenHandle() != -1)
        m_discovery = startDiscovery(*m_core, discoveryHostName(),
                                     m_config.port.value_or(wire::gamePort()), m_config.discovery);
    if (m_webWanted && m_core->listenHandle() != -1)
        startWeb();
    // Saved whether or not listening succeeded, so the settings chosen on the way are kept.
    saveWindowSettings();
    updateStartHint();
    // After a successful start the CPU dialog opens by itself, to fill the empty places.
    if (listened)
        cpuCommand();
}

void CTavrenDlg::cpuCommand() {
    const bool minimize = runCpuCommand(*m_core, m_showCpu);
    updateStartHint();
    // Comes last, so that the hint is already right when the window is restored.
    if (minimize)
        showMinimized();
}

void CTavrenDlg::settingsCommand() {
    runSettingsCommand(*m_core, m_showSettings);
    saveWindowSettings();
}

void CTavrenDlg::releaseCommand() {
    runReleaseCommand(*m_core, m_showRelease);
    updateStartHint();
}

void CTavrenDlg::updateStartHint() {
    // The core's message callback can call this while the core is still being constructed and
    // m_core is null.
    if (!m_startHint || !m_core)
        return;
    const QString hint = startHint(m_core->listenHandle() != -1, m_core->engine().gameUnderWay(),
                                   m_core->playerCount());
    // This runs for each message the core sends to the windows, so an unchanged text is left
    // alone.
    if (m_startHint->text() != hint)
        m_startHint->setText(hint);
}

void CTavrenDlg::saveWindowSettings() {
    if (!m_core)
        return;
    // The big screen's switch as the menu left it (a start without the screen
    // does not switch it off for the next).
    WindowSettings settings = readWindowSettings(m_config.workingDirectory);
    const GameEngine& engine = m_core->engine();
    // Taken from the engine and not from the dialog, so what is stored is what the server really
    // uses.
    settings.levels =
        LevelSettings{engine.startLevel(), engine.endLevel(), engine.questionsPerLevel()};
    settings.review = m_core->review();
    settings.operatorName = m_handleName->text();
    // A failed save is noted in the log without a message box, since it must not hold up starting
    // or closing.
    if (!writeWindowSettings(m_config.workingDirectory, settings))
        m_core->log().appendLog(SJ("設定を保存できません。"));
}

// The fields hold Unicode while the core takes CP932, so both texts are converted before anything
// is sent.
void CTavrenDlg::sendCommand() {
    std::string bad;
    const auto name = text::toCp932(m_handleName->text().toStdString(), &bad);
    const auto line = text::toCp932(m_chatInput->text().toStdString(), &bad);
    // The text stays in the field so that the operator can correct it.
    if (!name || !line) {
        m_boxes->info(SJ("送信できない文字が含まれています：") +
                      text::toCp932(bad).value_or(std::string("?")));
        return;
    }
    // Cleared only if the core took the line; otherwise it stays there to be sent again.
    if (m_core->operatorChat(*name, *line))
        m_chatInput->clear();
}

void CTavrenDlg::endCommand() {
    // accept() closes the window through done(), which saves the settings. If the core declines to
    // end, the window stays open.
    if (m_core->endCommand())
        accept();
}

void CTavrenDlg::keyPressEvent(QKeyEvent* event) {
    // Esc ends the server at once, except during a game: then it asks first,
    // as "ゲームの終了" does, and tells everybody.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier &&
        m_core->engine().gameUnderWay()) {
        // Esc must not reach QDialog here, which would close the window without asking.
        event->accept();
        endCommand();
        return;
    }
    QDialog::keyPressEvent(event);
}

// accept() and reject() both come through here, so this one place saves the settings however the
// dialog ends, while the core and the name field still exist.
void CTavrenDlg::done(int result) {
    saveWindowSettings();
    QDialog::done(result);
}

void CTavrenDlg::closeEvent(QCloseEvent* event) {
    // The core hears of the closing first; QDialog::closeEvent then rejects the dialog, which
    // leads to done().
    m_core->closeBox();
    QDialog::closeEvent(event);
}

// Has no effect while the screen is running, so a repeated listen command does not restart it.
void CTavrenDlg::startWeb() {
    if (m_spectators->running())
        return;
    const int gamePort = m_config.port.value_or(wire::gamePort());
    // A port given in the configuration wins; otherwise it is derived from the game port. Where no
    // default can be derived, -1 is passed on.
    const int port = m_config.webPort ? *m_config.webPort
                                      : web::SpectatorFeed::defaultPort(gamePort).value_or(-1);
    m_spectators->start(port, gamePort, m_core->log());
}

// Stores the switch first and then acts on it. Switched on before the server listens, it is just
// remembered, and listenCommand() starts the screen later.
void CTavrenDlg::setWebWanted(bool wanted) {
    m_webWanted = wanted;
    WindowSettings settings = readWindowSettings(m_config.workingDirectory);
    settings.web = wanted;
    if (!writeWindowSettings(m_config.workingDirectory, settings))
        m_core->log().appendLog(SJ("観戦画面の設定を保存できません。"));
    if (!wanted) {
        if (m_spectators->running()) {
            m_spectators->stop();
            m_core->log().appendLog(SJ("観戦画面を閉じました。"));
        }
    } else if (m_core->listenHandle() != -1) {
        startWeb();
    }
}

void CTavrenDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* web = menu.addAction(QStringLiteral("観戦画面を公開する(&W)"));
    web->setCheckable(true);
    // Set before the signal is connected, or opening the menu would itself count as a switch and
    // write the file.
    web->setChecked(m_webWanted);
    connect(web, &QAction::toggled, this, &CTavrenDlg::setWebWanted);
    menu.addSeparator();
    menu.addAction(QStringLiteral("バージョン情報 Numora・Server(&A)..."), this,
                   &CTavrenDlg::showAbout);
    // exec() returns when the menu closes, so the menu can live on the stack.
    menu.exec(event->globalPos());
}

void CTavrenDlg::showAbout() {
    widgets::showAboutBox(this, QStringLiteral("バージョン情報 Numora・Server"));
}

// Draws the icon in code, once per size, so that small sizes are not scaled down from a large
// picture. All measures derive from size and keep their proportions.
QIcon serverIcon() {
    QIcon icon;
    for (int size : {16, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(0, 0, 0, size);
        gradient.setColorAt(0, QColor(0x2f, 0x6f, 0xd0));
        gradient.setColorAt(1, QColor(0x1a, 0x3f, 0x80));
        painter.setBrush(gradient);
        painter.setPen(Qt::NoPen);
        // The half-pixel inset keeps the smoothed edge inside the pixmap. At size 32 the corner
        // radius is 6.4.
        painter.drawRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), size / 5.0, size / 5.0);
        painter.setPen(Qt::white);
        QFont font = widgets::dialogFont();
        font.setBold(true);
        // Whole-number arithmetic, multiplied first: 16 gives 11 pixels, 32 gives 22 and 64 gives
        // 44.
        font.setPixelSize(size * 11 / 16);
        painter.setFont(font);
        painter.drawText(QRect(0, 0, size, size), Qt::AlignCenter, QStringLiteral("N"));
        // A small server mark: the host of the game.
        painter.setBrush(QColor(0xff, 0xc8, 0x3a));
        painter.setPen(Qt::NoPen);
        const qreal dot = size / 4.5;
        // Sits in the lower right corner, a twelfth of the size from both edges. At size 48 the
        // dot is about 10.7 wide and starts at about 33.3.
        painter.drawEllipse(QRectF(size - dot - size / 12.0, size - dot - size / 12.0, dot, dot));
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace numora::server
