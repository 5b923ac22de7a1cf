#pragma once

#include <optional>
#include <string>

#include "numora/installation.h"
#include "numora/platform.h"

// The launcher's rules: which buttons are usable, and what each one starts.
namespace numora::launcher {

namespace ids {
inline constexpr int kClose = 1;
inline constexpr int kInstall = 1000;
inline constexpr int kHost = 1001;
inline constexpr int kJoin = 1002;
inline constexpr int kUninstall = 1003;
inline constexpr int kHelp = 1004;
}  // namespace ids

// What the core needs from the launcher window beyond its buttons.
class LauncherWindow {
  public:
    virtual ~LauncherWindow() = default;
    virtual void minimize() = 0;
};

class LauncherCore : public TimerEvents {
  public:
    // Every path is built in a buffer of this many bytes, its terminator included.
    static constexpr std::size_t kPathBuffer = 260;
    static constexpr int kWaitMs = 1000;
    static constexpr int kInstallTimer = 1;
    static constexpr int kHostTimer = 2;

    // Program paths relative to the base directory.
    static constexpr const char* kInstallScript = "/bin/install.sh";
    static constexpr const char* kUninstallScript = "/bin/uninstall.sh";
    static constexpr const char* kServer = "/bin/numora_s";
    static constexpr const char* kClient = "/bin/numora_c";
    static constexpr const char* kHelpPage = "/index.htm";

    // The help page of an installed launcher opens in the desktop's browser.
    static constexpr const char* kDesktopOpener = "xdg-open";

    // baseDirectory is the folder the launcher runs in; systemDirectory is
    // where the socket control is installed. An installed launcher (layout)
    // starts the installed programs instead, and the control comes with the
    // package: its install and uninstall buttons only say so.
    LauncherCore(ControlView& view, LauncherWindow& window, MessageBoxes& boxes,
                 Processes& processes, Timers& timers, std::string baseDirectory,
                 std::string systemDirectory, const installation::Layout& layout = {});
    ~LauncherCore() override;

    // Runs the control check as the window opens.
    void initialise();
    // A button of the window. Buttons pressed during one of the one-second
    // waits are ignored.
    void command(int id);
    void onTimer(int id) override;

    bool isWaiting() const { return m_waitingFor != 0; }

  private:
    // True when the control was found.
    bool controlCheck();
    void install();
    void host();
    void join();
    void uninstall();
    void help();
    // The base directory followed by the tail, or nothing (with a message) when
    // it would not fit the path buffer.
    std::optional<std::string> pathOf(const std::string& tail);
    void startProgram(const std::string& tail);
    void controlComesWithThePackage();

    ControlView& m_view;
    LauncherWindow& m_window;
    MessageBoxes& m_boxes;
    Processes& m_processes;
    Timers& m_timers;
    std::string m_base;
    std::string m_systemDirectory;
    bool m_installed;
    // Each program's path after the base directory.
    std::string m_server;
    std::string m_client;
    std::string m_helpPage;
    int m_waitingFor = 0;  // the timer of the wait in progress, 0 when none
    bool m_clientAfterHost = false;
};

}  // namespace numora::launcher
