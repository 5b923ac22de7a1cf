#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include "ctavrendlg.h"
#include "numora/qtplatform.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"
#include "numora/wire.h"
#include "qtsounds.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("numora_c"));
    app.setFont(numora::widgets::dialogFont());

    std::string error;
    std::unique_ptr<numora::SocketControl> control = numora::loadSocketControl(&error);
    if (!control) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Numora"),
                        QString::fromStdString(error), QMessageBox::Ok);
        box.setTextFormat(Qt::PlainText);
        box.exec();
        return 1;
    }

    numora::SteadyClock clock;
    numora::QtTimers timers;
    numora::widgets::QtMessageBoxes boxes(nullptr, QStringLiteral("Numora"));
    numora::client::QtSounds sounds(QDir::currentPath());
    numora::widgets::QtProcesses processes;

    numora::client::CTavrenDlg window({*control, clock, timers, boxes, sounds, processes},
                                      std::filesystem::current_path(),
                                      numora::wire::gamePort());
    boxes.setParent(&window);
    if (!window.initialise()) return 0;
    window.exec();
    // The connection ends with the program.
    return 0;
}
