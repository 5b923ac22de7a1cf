/*
 * Drives the real launcher dialog under a QApplication, with scripted message boxes, fake
 * processes and virtual time in place of the system. The tests click buttons by control id, then
 * check which buttons are enabled and which paths the fake processes recorded. The install state
 * hangs on a file in a scratch folder and on the clock being moved on by hand.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "launcherdialog.h"
#include "numora/fakes.h"
#include "numora/scratch.h"

namespace numora::launcher {
namespace {

namespace fs = std::filesystem;

// QApplication keeps referring to argc and argv for as long as it lives, so they stand at
// namespace scope and outlive the fixture.
int argc = 1;
char arg0[] = "launcher_window_tests";
char* argv[] = {arg0, nullptr};

// Gives null both for an unknown id and for a control that is not a push button.
QPushButton* button(QWidget* dialog, int id) {
    return qobject_cast<QPushButton*>(widgets::findControl(dialog, id));
}

// A launcher of the game folder /games/numora, its control folder empty.
class LauncherWindow : public ::testing::Test {
  protected:
    // Members are built in this order and destroyed in reverse: the application must exist before
    // any widget, and the fakes must outlive the dialog that was given them.
    QApplication app{argc, argv};
    const numora::testsupport::ScratchFolder systemDir{"launcher_window"};
    fakes::ScriptedMessageBoxes boxes;
    fakes::FakeProcesses processes;
    fakes::VirtualTime time;
    CNumoraLuncherDlg dialog{boxes, processes, time, "/games/numora", systemDir.string()};
};

TEST_F(LauncherWindow, InstallButtonEnablesTheGameButtonsOnceTheControlIsThere) {

    for (int id :
         {ids::kInstall, ids::kHost, ids::kJoin, ids::kUninstall, ids::kHelp, ids::kClose}) {
        ASSERT_NE(button(&dialog, id), nullptr) << id;
    }
    EXPECT_TRUE(button(&dialog, ids::kClose)->isDefault());
    EXPECT_TRUE(button(&dialog, ids::kInstall)->isEnabled());
    EXPECT_FALSE(button(&dialog, ids::kHost)->isEnabled());
    EXPECT_FALSE(button(&dialog, ids::kJoin)->isEnabled());

    button(&dialog, ids::kInstall)->click();
    EXPECT_EQ(processes.started, std::vector<std::string>{"/games/numora/bin/install.sh"});
    // The module has to be in the folder before the clock moves; nothing is really installed,
    // since the fake only records the script.
    std::ofstream(systemDir / "socketc.ocx") << "module";
    time.advance(1000);
    EXPECT_TRUE(button(&dialog, ids::kHost)->isEnabled());
    EXPECT_TRUE(button(&dialog, ids::kJoin)->isEnabled());

    button(&dialog, ids::kUninstall)->click();
    EXPECT_FALSE(button(&dialog, ids::kHost)->isEnabled());
}

TEST_F(LauncherWindow, ReturnPressesTheFocusedButton) {
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    // The template's first button has the focus when the window opens.
    EXPECT_EQ(QApplication::focusWidget(), button(&dialog, ids::kInstall));

    // Return on the help button opens the help, and the launcher stays.
    button(&dialog, ids::kHelp)->setFocus();
    QTest::keyClick(button(&dialog, ids::kHelp), Qt::Key_Return);
    EXPECT_EQ(processes.opened, std::vector<std::string>{"/games/numora/index.htm"});
    EXPECT_TRUE(dialog.isVisible());
}

}  // namespace
}  // namespace numora::launcher
