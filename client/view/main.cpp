#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>

#include "ctavrendlg.h"
#include "numora/installation.h"
#include "numora/qtplatform.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"
#include "numora/wire.h"
#include "lazysounds.h"

namespace {

// The program's icon: a plus over a divide sign, drawn here, so the program
// needs no image file. It is drawn from shapes: a bold face of the Japanese
// font would cost the start-up some megabytes for two glyphs.
QIcon programIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(30, 80, 190));
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    painter.setBrush(Qt::white);
    // "+" on the left half.
    painter.drawRect(QRectF(8, 29, 22, 6));
    painter.drawRect(QRectF(16, 21, 6, 22));
    // "÷" on the right half.
    painter.drawRect(QRectF(34, 29, 22, 6));
    painter.drawEllipse(QPointF(45, 21), 3.5, 3.5);
    painter.drawEllipse(QPointF(45, 43), 3.5, 3.5);
    return QIcon(pixmap);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("numora_c"));
    numora::widgets::installQtTranslation();
    app.setFont(numora::widgets::dialogFont());
    app.setWindowIcon(programIcon());

    std::string error;
    std::unique_ptr<numora::SocketControl> control;
    if (numora::installation::prepareWorkingFolder(&error))
        control = numora::loadSocketControl(&error);
    if (!control) {
        numora::widgets::showBox(QMessageBox::Critical, QStringLiteral("Numora"),
                                 QString::fromStdString(error));
        return 1;
    }

    numora::SteadyClock clock;
    numora::QtTimers timers;
    numora::widgets::QtMessageBoxes boxes(nullptr, QStringLiteral("Numora"));
    // The sound module lies beside the program, or in the package's library folder.
    QStringList soundModuleFolders{QCoreApplication::applicationDirPath()};
    if (const auto& layout = numora::installation::currentLayout(); layout.installed())
        soundModuleFolders << QString::fromStdString(layout.library().string());
    numora::client::LazySounds sounds(QDir::currentPath(), soundModuleFolders);
    numora::widgets::QtProcesses processes;

    numora::client::CTavrenDlg window({*control, clock, timers, boxes, sounds, processes},
                                      std::filesystem::current_path(), numora::wire::gamePort(),
                                      numora::client::CTavrenDlg::Controls::AfterConnectDialog);
    boxes.setParent(&window);
    if (const auto& layout = numora::installation::currentLayout(); layout.installed())
        window.core().setChatProgram(layout.programs() / numora::installation::kChatName);
    if (!window.initialise())
        return 0;
    window.exec();
    // The connection ends with the program.
    return 0;
}
