/*
 * Drives the launcher core with fakes for the window, messages, processes and clock, and checks
 * which programs it starts and which buttons it leaves usable. The fixture owns the fakes and a
 * scratch system folder, and the core works on them by reference. A test usually places the
 * control file, builds the core, sends button commands and then advances the virtual time to let
 * the one-second waits end. The results are read from the lists the fakes record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "numora/fakes.h"
#include "numora/launcher/launchercore.h"
#include "numora/scratch.h"
#include "numora/text.h"

namespace numora::launcher {
namespace {

namespace fs = std::filesystem;

class CountingWindow : public LauncherWindow {
  public:
    void minimize() override { ++minimized; }
    int minimized = 0;
};

class LauncherTest : public ::testing::Test {
  protected:

    void installControl() { std::ofstream(systemDir / "socketc.ocx") << "module"; }

    // Runs the control check straight away, so a test that wants the game buttons enabled must
    // call installControl() first.
    LauncherCore& makeCore(const std::string& base = "/games/numora") {
        core = std::make_unique<LauncherCore>(view, window, boxes, processes, time, base,
                                              systemDir.string());
        core->initialise();
        return *core;
    }

    // The two game buttons must change together; a difference is reported here, and one value then
    // stands for both.
    bool gameButtonsEnabled() const {
        EXPECT_EQ(view.enabled(ids::kHost), view.enabled(ids::kJoin));
        return view.enabled(ids::kHost);
    }

    numora::testsupport::ScratchFolder scratch{"launcher"};
    // Initialised from scratch, which must therefore be declared before it. One test extends it to
    // make a path that is too long.
    fs::path systemDir = scratch.path();
    fakes::FakeControlView view;
    CountingWindow window;
    fakes::ScriptedMessageBoxes boxes;
    fakes::FakeProcesses processes;
    fakes::VirtualTime time;
    // Declared last so that it is destroyed first: its destructor still calls the timers.
    std::unique_ptr<LauncherCore> core;
};

TEST_F(LauncherTest, GameButtonsFollowTheControlFile) {
    makeCore();
    EXPECT_FALSE(gameButtonsEnabled());
    installControl();
    makeCore();
    EXPECT_TRUE(gameButtonsEnabled());
}

TEST_F(LauncherTest, InstallLooksForTheControlAfterOneSecond) {
    LauncherCore& launcher = makeCore();
    launcher.command(ids::kInstall);
    EXPECT_EQ(processes.started, std::vector<std::string>{"/games/numora/bin/install.sh"});
    installControl();  // the script did its work
    // One millisecond short of the wait: the file is already there, but nobody has looked yet. The
    // next millisecond brings the check.
    time.advance(999);
    EXPECT_FALSE(gameButtonsEnabled());
    EXPECT_TRUE(boxes.shown.empty());
    time.advance(1);
    EXPECT_TRUE(gameButtonsEnabled());
    // The player hears that it is done.
    EXPECT_EQ(boxes.shown, std::vector<std::string>{SJ(
                               "通信コントロール（socketc.ocx）のインストールが完了しました。")});
    EXPECT_FALSE(time.isRunning(LauncherCore::kInstallTimer));
    EXPECT_EQ(time.sleptMs(), 0u) << "the window must not block while it waits";
}

TEST_F(LauncherTest, SlowInstallLeavesTheButtonsDisabledUntilTheNextCheck) {
    LauncherCore& launcher = makeCore();
    launcher.command(ids::kInstall);
    time.advance(1000);
    installControl();  // too late for this check
    // The timer fired once and was stopped, so no amount of further time brings a second look.
    // Only another press of the install button does.
    time.advance(5000);
    EXPECT_FALSE(gameButtonsEnabled());
    EXPECT_TRUE(boxes.shown.empty()) << "an install not done yet says nothing";
    launcher.command(ids::kInstall);
    time.advance(1000);
    EXPECT_TRUE(gameButtonsEnabled());
}

TEST_F(LauncherTest, UninstallDisablesAtOnceWithoutACheck) {
    installControl();
    LauncherCore& launcher = makeCore();
    ASSERT_TRUE(gameButtonsEnabled());
    launcher.command(ids::kUninstall);
    EXPECT_EQ(processes.started, std::vector<std::string>{"/games/numora/bin/uninstall.sh"});
    EXPECT_FALSE(gameButtonsEnabled());  // the file is still there: no check was made
    // No timer was started either, so the file that is still there cannot switch the buttons on
    // again later.
    time.advance(10000);
    EXPECT_FALSE(gameButtonsEnabled());
}

TEST_F(LauncherTest, HostWithNoStartsOnlyTheServer) {
    installControl();
    LauncherCore& launcher = makeCore();
    boxes.answers = {false};
    launcher.command(ids::kHost);
    EXPECT_EQ(boxes.shown,
              std::vector<std::string>{SJ("引き続き、自分が参加するためにClientも起動しますか？")});
    EXPECT_EQ(processes.started, std::vector<std::string>{"/games/numora/bin/numora_s"});
    // The window stays up until the confirmation has been shown.
    EXPECT_EQ(window.minimized, 0);

    time.advance(1000);
    EXPECT_EQ(boxes.shown.back(), SJ("ゲームの設定を完了したら、下のOKを押して下さい。"));
    EXPECT_EQ(processes.started, std::vector<std::string>{"/games/numora/bin/numora_s"});
    // The number of calls is left open, because with a client to start both join() and the end of
    // the wait minimise the window.
    EXPECT_GE(window.minimized, 1);
}

TEST_F(LauncherTest, HostWithYesStartsTheClientOnlyAfterTheConfirmation) {
    installControl();
    LauncherCore& launcher = makeCore();
    boxes.answers = {true};
    std::vector<std::string> startedWhileConfirming;
    // Called while a message is open. Copying the list at that moment shows what had been started
    // before the player confirmed, which the final list alone could not tell.
    boxes.whileOpen = [&](const std::string& text) {
        if (text == SJ("ゲームの設定を完了したら、下のOKを押して下さい。")) {
            startedWhileConfirming = processes.started;
        }
    };
    launcher.command(ids::kHost);
    time.advance(999);
    EXPECT_EQ(boxes.shown.size(), 1u) << "the confirmation waits one second";
    time.advance(1);
    EXPECT_EQ(startedWhileConfirming, std::vector<std::string>{"/games/numora/bin/numora_s"});
    EXPECT_EQ(processes.started, (std::vector<std::string>{"/games/numora/bin/numora_s",
                                                           "/games/numora/bin/numora_c"}));
    EXPECT_GE(window.minimized, 1);
}

// Both the other button and a second press of the same one are dropped during the wait, not
// queued: one start remains from three presses. After the second has passed, join works again.
TEST_F(LauncherTest, ButtonsDuringAWaitAreIgnored) {
    installControl();
    LauncherCore& launcher = makeCore();
    launcher.command(ids::kInstall);
    launcher.command(ids::kJoin);
    launcher.command(ids::kInstall);
    EXPECT_EQ(processes.started.size(), 1u);
    time.advance(1000);
    launcher.command(ids::kJoin);
    EXPECT_EQ(processes.started.back(), "/games/numora/bin/numora_c");
}

TEST_F(LauncherTest, JoinAndHelp) {
    installControl();
    LauncherCore& launcher = makeCore();
    launcher.command(ids::kJoin);
    EXPECT_EQ(processes.started, std::vector<std::string>{"/games/numora/bin/numora_c"});
    EXPECT_EQ(window.minimized, 1);
    launcher.command(ids::kHelp);
    EXPECT_EQ(processes.opened, std::vector<std::string>{"/games/numora/index.htm"});
}

// Installed from the package, the launcher runs in the per-user folder and
// starts the installed programs; the control is the package's.
TEST_F(LauncherTest, AnInstalledLauncherStartsTheInstalledPrograms) {
    installControl();
    // The layout's prefix wins over the per-user folder given as the base, so none of the expected
    // paths contain /home/ann.
    core = std::make_unique<LauncherCore>(view, window, boxes, processes, time,
                                          "/home/ann/.local/share/numora", systemDir.string(),
                                          installation::Layout("/usr"));
    core->initialise();
    ASSERT_TRUE(gameButtonsEnabled());
    boxes.answers = {true};
    core->command(ids::kHost);
    time.advance(1000);
    core->command(ids::kHelp);
    // The fake joins a program and its arguments with a space, so the last entry is xdg-open with
    // the page as its argument.
    EXPECT_EQ(processes.started,
              (std::vector<std::string>{"/usr/games/numora_s", "/usr/games/numora_c",
                                        "xdg-open /usr/share/numora/index.htm"}));
    // An installed launcher must not use the other way of opening the help page, which records its
    // calls here.
    EXPECT_TRUE(processes.opened.empty());
}

TEST_F(LauncherTest, AnInstalledLaunchersInstallButtonsOnlySayTheControlIsThePackages) {
    installControl();
    core = std::make_unique<LauncherCore>(view, window, boxes, processes, time, "/somewhere",
                                          systemDir.string(), installation::Layout("/usr"));
    core->initialise();
    for (int button : {ids::kInstall, ids::kUninstall}) {
        SCOPED_TRACE(button);
        // Cleared for each button so that the count of one message belongs to that button alone.
        boxes.shown.clear();
        core->command(button);
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_NE(boxes.shown[0].find(SJ("パッケージに含まれています")), std::string::npos);
        EXPECT_TRUE(processes.started.empty());
        EXPECT_TRUE(gameButtonsEnabled());
        EXPECT_FALSE(core->isWaiting());
        EXPECT_TRUE(fs::exists(systemDir / "socketc.ocx"));
    }
}

TEST_F(LauncherTest, PathsThatDoNotFitTheBufferAreRefused) {
    installControl();
    // "/bin/numora_c" is 13 bytes: a base of 246 bytes makes 259, the most that fits.
    const std::string fits = "/" + std::string(245, 'd');
    const std::string tooLong = fits + "d";
    struct Case {
        const char* name;
        std::string base;
        bool started;
    };
    for (const Case& c : {Case{"fits", fits, true}, Case{"one byte too long", tooLong, false}}) {
        SCOPED_TRACE(c.name);
        processes.started.clear();
        boxes.shown.clear();
        // A new core for each row, since the base directory is fixed when it is built.
        LauncherCore& launcher = makeCore(c.base);
        launcher.command(ids::kJoin);
        EXPECT_EQ(processes.started.size(), c.started ? 1u : 0u);
        EXPECT_EQ(boxes.shown.size(), c.started ? 0u : 1u);
        if (c.started) {
            EXPECT_EQ(processes.started[0], c.base + "/bin/numora_c");
        }
    }

    processes.started.clear();
    boxes.shown.clear();
    // Both actions fail on the path. The refused host press starts no wait, so the help press
    // after it is still handled and shows the second message.
    LauncherCore& launcher = makeCore(std::string(300, 'd'));
    launcher.command(ids::kHost);
    launcher.command(ids::kHelp);
    EXPECT_TRUE(processes.started.empty());
    EXPECT_TRUE(processes.opened.empty());
    EXPECT_EQ(boxes.shown.size(), 2u) << "refused without asking whether to join";
}

TEST_F(LauncherTest, SystemDirectoryTooLongCountsAsNoControl) {
    // The folder name and "/socketc.ocx" alone take 255 + 12 = 267 bytes, over the limit of 259
    // however short the scratch path is.
    systemDir /= std::string(255, 's');
    fs::create_directories(systemDir);
    // The file really exists, so the buttons can be off only because of the length of its path.
    installControl();
    makeCore();
    EXPECT_FALSE(gameButtonsEnabled());
}

}  // namespace
}  // namespace numora::launcher
