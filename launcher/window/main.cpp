#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include "launcherdialog.h"
#include "numora/installation.h"
#include "numora/qtplatform.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("NumoraLauncher"));
    numora::widgets::installQtTranslation();

    std::string error;
    if (!numora::installation::prepareWorkingFolder(&error)) {
        numora::widgets::showBox(QMessageBox::Critical, QStringLiteral("Numora"),
                                 QString::fromStdString(error));
        return 1;
    }

    numora::widgets::QtMessageBoxes boxes(nullptr, QStringLiteral("Numora"));
    numora::widgets::QtProcesses processes;
    numora::QtTimers timers;
    // The started programs inherit this working directory and find their files there.
    numora::launcher::CNumoraLuncherDlg dialog(
        boxes, processes, timers, QDir::currentPath().toStdString(), numora::systemDirectory(),
        numora::installation::currentLayout());
    boxes.setParent(&dialog);
    dialog.exec();
    return 0;
}
