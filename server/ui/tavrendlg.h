#pragma once

#include <QDialog>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "numora/netdiscovery.h"
#include "numora/platform.h"
#include "numora/socketcontrol.h"
#include "procedures.h"
#include "serverlog.h"
#include "spectatorfeed.h"

class QPlainTextEdit;
class QLineEdit;
class QLabel;

namespace numora::widgets {
class DialogUnits;
class WidgetControlView;
}  // namespace numora::widgets

namespace numora::server {

class ServerCore;

// The log box: one log line may span several lines of the box, so the box
// remembers how many each took and trims whole log lines.
class LogBox : public LogView {
  public:
    explicit LogBox(QPlainTextEdit* edit) : m_edit(edit) {}
    void appendLine(const std::string& line) override;
    void removeFirstLines(int count) override;

  private:
    QPlainTextEdit* m_edit;
    std::deque<int> m_blocks;
};

// The server window "Numora（Server)": a thin view on the server core. Its
// buttons run the operator's commands, its log box shows the server log, and it
// opens the settings, CPU and release dialogs. Socket events and timers go on
// while a dialog or message box is open (their nested loops run them).
class CTavrenDlg : public QDialog {
    Q_OBJECT
  public:
    struct Config {
        std::string workingDirectory = ".";
        std::optional<std::uint32_t> seed;
        std::optional<int> port;
        QString operatorName;
        // How far discovery queries are answered (under the host name) while
        // listening; not at all unless asked.
        discovery::Reach discovery = discovery::Reach::Off;
        // The spectators' big screen, unless switched off for this start or in
        // the window's menu (kept in kSettingsFile); on this port when given.
        bool web = true;
        std::optional<int> webPort;
        // The settings' review box ticked from the start (--review); else as
        // it was left (kept in kSettingsFile).
        bool review = false;
    };
    // What the window keeps across starts, in its working directory.
    static constexpr const char* kSettingsFile = "server_set.dat";

    // boxes: the message boxes to use; the window's own when null.
    CTavrenDlg(SocketControl& sockets, Clock& clock, Timers& timers, Config config,
               MessageBoxes* boxes = nullptr, QWidget* parent = nullptr);
    ~CTavrenDlg() override;

    ServerCore& core() { return *m_core; }

    // The dialogs the commands show; the real ones unless replaced (tests).
    void setDialogs(ShowSettingsDialog settings, ShowCpuDialog cpu, ShowReleaseDialog release);

    // Runs the listen command, as the window does right after it opens.
    void listenCommand();
    void cpuCommand();
    void settingsCommand();
    void releaseCommand();
    void sendCommand();
    void endCommand();

    static QString caption();

    // The big screen's switch in the right-click menu: remembered, and the
    // screen opened or closed at once (once the server listens).
    bool webWanted() const { return m_webWanted; }
    void setWebWanted(bool wanted);
    const web::SpectatorFeed* spectators() const { return m_spectators.get(); }

    // Brings the line beside the start button up to date.
    void updateStartHint();

  protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void done(int result) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void buildLayout();
    // The parts of the window, top to bottom: the operator's name, the port and
    // the start hint; the log and the chat line; the column of commands.
    void placeTopLine(const widgets::DialogUnits& du, const QFont& font);
    void placeLogAndChat(const widgets::DialogUnits& du);
    void placeCommands(const widgets::DialogUnits& du);
    void showAbout();
    void startWeb();
    // The settings and the handle name as they are now, kept for the next start.
    void saveWindowSettings();

    Config m_config;
    std::unique_ptr<MessageBoxes> m_ownBoxes;
    MessageBoxes* m_boxes;
    std::unique_ptr<widgets::WidgetControlView> m_view;
    std::unique_ptr<LogBox> m_logBox;
    std::unique_ptr<ServerCore> m_core;
    QPlainTextEdit* m_log = nullptr;
    QLineEdit* m_handleName = nullptr;
    QLineEdit* m_chatInput = nullptr;
    QLabel* m_startHint = nullptr;
    ShowSettingsDialog m_showSettings;
    ShowCpuDialog m_showCpu;
    ShowReleaseDialog m_showRelease;
    bool m_listenStarted = false;
    std::unique_ptr<discovery::DiscoveryResponder> m_discovery;
    std::unique_ptr<web::SpectatorFeed> m_spectators;
    bool m_webWanted = true;
};

// What the window keeps in CTavrenDlg::kSettingsFile of the directory, one
// "key=value" line each in UTF-8: the big screen's switch ("web", on unless
// switched off), the last game settings ("levels" as "L1-L3", "questions",
// "review" as 1 when its box is ticked) and the operator's handle name ("name"). Reading takes what
// it can use of a damaged file and passes over the rest; writing writes the whole file anew (a
// temporary file renamed over it), and says false when it cannot.
struct WindowSettings {
    bool web = true;
    std::optional<LevelSettings> levels;
    std::optional<QString> operatorName;
    bool review = false;
};
WindowSettings readWindowSettings(const std::string& directory);
bool writeWindowSettings(const std::string& directory, const WindowSettings& settings);
bool readWebSetting(const std::string& directory);
bool writeWebSetting(const std::string& directory, bool on);

// The text of the box shown before the window opens when another program
// already listens on the game port; nothing when the port can be had.
std::optional<QString> portHeldElsewhere(int port);

// The line beside the start button while it is grey: how many places are
// missing, and that "CPU参加" fills them. Empty while nothing is missing or a
// game is under way, and before the server listens.
QString startHint(bool listening, bool gameUnderWay, int playerCount);

// The server's icon, drawn at start-up.
QIcon serverIcon();

}  // namespace numora::server
