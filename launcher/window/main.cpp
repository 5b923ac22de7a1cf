/*
 * Starts the launcher: answers a help request, lets Qt take its own arguments, refuses what is
 * left over, prepares the working folder and runs the dialog. The exit code is 0 after help or a
 * normal close, 1 when the folder could not be prepared and 2 for an unknown argument.
 */
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstring>
#include <iostream>

#include "launcherdialog.h"
#include "numora/installation.h"
#include "numora/qtplatform.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"

namespace {

constexpr const char* kUsage =
    "Usage: NumoraLauncher\n"
    "\n"
    "The launcher of Numora (installed as numora). Its buttons install the socket\n"
    "control, host a game (bin/numora_s, and on request bin/numora_c after it), join\n"
    "one (bin/numora_c), remove the control, and open the help page.\n"
    "\n"
    "  --help            this text\n"
    "\n"
    "Environment, passed on unchanged to the programs it starts:\n"
    "  NUMORA_PORT       the game's port (12020 when not set)\n"
    "  NUMORA_DISCOVERY  off or loopback: how far the client looks for servers and\n"
    "                    the server answers (see numora_c --help, numora_s --help)\n"
    "  NUMORA_SYSTEM_DIR the folder the socket control socketc.ocx is installed into\n";

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: the help needs no display and touches no file.
    for (int i = 1; i < argc; ++i) {
        // Looks at every argument, so help wins even after an unknown one: "foo --help" prints the
        // text and returns 0.
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NumoraLauncher"));
    // Qt has taken its own arguments (such as -display); there are no others.
    if (QCoreApplication::arguments().size() > 1) {
        std::cerr << "NumoraLauncher: unknown argument: "
                  << QCoreApplication::arguments().at(1).toStdString()
                  << "\n(NumoraLauncher --help lists what it does)\n";
        return 2;
    }
    numora::widgets::installQtTranslation();

    std::string error;
    // Must come before currentPath() is read below, because the working directory as it stands
    // after this call becomes the dialog's base directory.
    if (!numora::installation::prepareWorkingFolder(&error)) {
        numora::widgets::showBox(QMessageBox::Critical, QStringLiteral("Numora"),
                                 QString::fromStdString(error));
        return 1;
    }

    // The boxes start without a parent, since the dialog needs them for its own construction;
    // setParent() below closes the circle. Declared before the dialog, the boxes, processes and
    // timers also outlive it.
    numora::widgets::QtMessageBoxes boxes(nullptr, QStringLiteral("Numora"));
    numora::widgets::QtProcesses processes;
    numora::QtTimers timers;
    // The started programs inherit this working directory and find their files there.
    numora::launcher::CNumoraLuncherDlg dialog(
        boxes, processes, timers, QDir::currentPath().toStdString(), numora::systemDirectory(),
        numora::installation::currentLayout());
    boxes.setParent(&dialog);
    // Returns when the window is closed; its result is not used, so each way of closing ends with
    // 0.
    dialog.exec();
    return 0;
}
