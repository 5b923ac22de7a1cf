#include <QApplication>
#include <QDir>
#include <QMessageBox>

#include "chatdialog.h"
#include "numora/chat/chatcore.h"
#include "numora/installation.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"
#include "numora/wire.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("chat"));
    numora::widgets::installQtTranslation();
    QApplication::setFont(numora::widgets::dialogFont());  // for the boxes, as in the client
    const QString caption = QStringLiteral("チャットウィンドウ");

    std::string error;
    std::unique_ptr<numora::SocketControl> control;
    if (numora::installation::prepareWorkingFolder(&error))
        control = numora::loadSocketControl(&error);
    if (!control) {
        numora::widgets::showBox(QMessageBox::Warning, caption, QString::fromStdString(error));
        return 1;
    }

    // The hand-over first: a chat started by hand only shows why it ends, and
    // need not build its window for that.
    const std::string folder = QDir::currentPath().toStdString();
    numora::widgets::QtMessageBoxes boxes(nullptr, caption);
    numora::chat::HandOver handOver;
    if (numora::chat::ChatCore::takeHandOver(folder, boxes, handOver) !=
        numora::chat::ChatCore::StartResult::Started)
        return 1;

    numora::chat::CTavrenDlg dialog;
    boxes.setParent(&dialog);
    numora::chat::ChatCore core(*control, boxes, dialog, folder, numora::wire::gamePort());
    dialog.setCore(&core);
    core.begin(std::move(handOver));

    if (!dialog.hasEnded())
        dialog.exec();
    core.windowDestroyed(dialog.finalRect(), dialog.endedMinimized());
    return 0;
}
