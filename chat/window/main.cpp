#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <cstring>
#include <iostream>

#include "chatdialog.h"
#include "numora/chat/chatcore.h"
#include "numora/installation.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"
#include "numora/wire.h"

namespace {

constexpr const char* kUsage =
    "Usage: chat\n"
    "\n"
    "The chat window of Numora (installed as numora_chat). The game window numora_c\n"
    "starts it beside itself and hands it the player's name and the server's address\n"
    "in data.tmp; started on its own it only says so and ends.\n"
    "\n"
    "  --help            this text\n"
    "\n"
    "Environment:\n"
    "  NUMORA_PORT       the server's TCP port (12020 when not set)\n"
    "  NUMORA_DISCOVERY  not used: the chat window looks for no servers and starts\n"
    "                    no program; it connects to the address it was handed\n"
    "  NUMORA_SYSTEM_DIR the folder to load the socket control socketc.ocx from\n";

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: the help needs no display and touches no file.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("chat"));
    // Qt has taken its own arguments (such as -display); there are no others.
    if (QCoreApplication::arguments().size() > 1) {
        std::cerr << "chat: unknown argument: " << QCoreApplication::arguments().at(1).toStdString()
                  << "\n(chat --help says how it is started)\n";
        return 2;
    }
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
