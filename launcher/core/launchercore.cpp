/*
 * Turns the launcher's button presses into program starts and keeps the host and join buttons in
 * step with the presence of the control file. A press enters through command(), which picks an
 * action; install and host also start a one-second timer, and onTimer() finishes their work later,
 * so the window is not blocked. m_waitingFor links the two halves: while it is set, further
 * presses are dropped. Paths are the base directory plus a stored tail, and both depend on whether
 * the launcher runs from an installed package.
 */
#include "numora/launcher/launchercore.h"

#include <cstring>
#include <filesystem>

#include "numora/text.h"

namespace numora::launcher {

// The stored program paths are tails that begin with a slash and are appended to the base as they
// are. For an installed layout with the prefix /usr, the base passed in is replaced and the server
// becomes /usr/games/numora_s.
LauncherCore::LauncherCore(ControlView& view, LauncherWindow& window, MessageBoxes& boxes,
                           Processes& processes, Timers& timers, std::string baseDirectory,
                           std::string systemDirectory, const installation::Layout& layout)
    : m_view(view),
      m_window(window),
      m_boxes(boxes),
      m_processes(processes),
      m_timers(timers),
      m_base(std::move(baseDirectory)),
      m_systemDirectory(std::move(systemDirectory)),
      m_installed(layout.installed()),
      m_server(kServer),
      m_client(kClient),
      m_helpPage(kHelpPage) {
    if (m_installed) {
        m_base = layout.prefix().string();
        const std::string programs = std::string("/") + installation::kProgramDir + "/";
        m_server = programs + installation::kServerName;
        m_client = programs + installation::kClientName;
        // kHelpPage brings its own leading slash, so none is added after the data folder.
        m_helpPage = std::string("/") + installation::kDataDir + kHelpPage;
    }
    m_timers.setEvents(this);
}

LauncherCore::~LauncherCore() {
    // The timers outlive this object and must not keep a pointer to it.
    m_timers.setEvents(nullptr);
}

void LauncherCore::initialise() {
    controlCheck();
}

bool LauncherCore::controlCheck() {
    const std::string control = m_systemDirectory + "/socketc.ocx";
    // A path that does not fit the buffer cannot name the control.
    std::error_code ec;
    // The length is tested first, so an overlong path is never looked up. With the error code, a
    // failed lookup counts as not found instead of throwing.
    const bool found = control.size() < kPathBuffer && std::filesystem::exists(control, ec);
    m_view.setEnabled(ids::kHost, found);
    m_view.setEnabled(ids::kJoin, found);
    return found;
}

void LauncherCore::command(int id) {
    if (isWaiting())
        return;
    switch (id) {
        case ids::kInstall:
            install();
            break;
        case ids::kHost:
            host();
            break;
        case ids::kJoin:
            join();
            break;
        case ids::kUninstall:
            uninstall();
            break;
        case ids::kHelp:
            help();
            break;
        default:
            break;
    }
}

void LauncherCore::onTimer(int id) {
    // Lets through only the timer of the current wait; a stray or late tick does nothing.
    if (id != m_waitingFor)
        return;
    m_timers.killTimer(id);
    // Cleared before any message opens, so another tick arriving meanwhile is turned away by the
    // check above.
    m_waitingFor = 0;
    if (id == kInstallTimer) {
        // The player is told the install has done its work; one that has not
        // yet leaves the game buttons off, as before, and says nothing.
        if (controlCheck())
            m_boxes.info(SJ("通信コントロール（socketc.ocx）のインストールが完了しました。"));
    } else if (id == kHostTimer) {
        m_boxes.info(SJ("ゲームの設定を完了したら、下のOKを押して下さい。"));
        // Runs after the player has confirmed the message, so the client starts when the game is
        // set up.
        if (m_clientAfterHost)
            join();
        m_window.minimize();
    }
}

// The sum must stay below 260 to leave a byte for the terminator, so 259 is the longest path. The
// tail must begin with a slash, because the message skips its first character to show
// "bin/numora_c".
std::optional<std::string> LauncherCore::pathOf(const std::string& tail) {
    if (m_base.size() + tail.size() < kPathBuffer)
        return m_base + tail;
    m_boxes.info(text::format(SJ("フォルダのパスが長すぎるため、%s を開けません。\n"
                                 "Numora をもっと短いパスのフォルダに置いてから起動して下さい。")
                                  .c_str(),
                              tail.c_str() + 1));
    return std::nullopt;
}

void LauncherCore::startProgram(const std::string& tail) {
    // Failures to start are not reported: the launcher simply stays as it was.
    if (std::optional<std::string> path = pathOf(tail))
        m_processes.startDetached(*path, {});
}

void LauncherCore::controlComesWithThePackage() {
    m_boxes.info(
        SJ("通信コントロール（socketc.ocx）は Numora のパッケージに含まれています。\n"
           "インストールもアンインストールも必要ありません。"));
}

void LauncherCore::install() {
    if (m_installed) {
        controlComesWithThePackage();
        return;
    }
    startProgram(kInstallScript);
    // Give the script a second before looking for the control; the window keeps
    // drawing meanwhile.
    m_waitingFor = kInstallTimer;
    m_timers.setTimer(kInstallTimer, kWaitMs);
}

void LauncherCore::host() {
    // Checked before the question, so a path that cannot be used is refused without asking the
    // player anything.
    const std::optional<std::string> server = pathOf(m_server);
    if (!server)
        return;
    // Kept until the host timer fires, which is when the client may be started.
    m_clientAfterHost = m_boxes.ask(SJ("引き続き、自分が参加するためにClientも起動しますか？"));
    m_processes.startDetached(*server, {});
    m_waitingFor = kHostTimer;
    m_timers.setTimer(kHostTimer, kWaitMs);
}

void LauncherCore::join() {
    startProgram(m_client);
    m_window.minimize();
}

void LauncherCore::uninstall() {
    if (m_installed) {
        controlComesWithThePackage();
        return;
    }
    startProgram(kUninstallScript);
    // Switched off without looking for the file, since the detached script may not have removed it
    // yet.
    m_view.setEnabled(ids::kHost, false);
    m_view.setEnabled(ids::kJoin, false);
}

void LauncherCore::help() {
    std::optional<std::string> path = pathOf(m_helpPage);
    if (!path)
        return;
    if (m_installed)
        m_processes.startDetached(kDesktopOpener, {*path});
    else
        m_processes.openDocument(*path);
}

}  // namespace numora::launcher
