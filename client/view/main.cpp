#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>
#include <cstring>
#include <iostream>

#include "chatprocesses.h"
#include "ctavrendlg.h"
#include "lazysounds.h"
#include "numora/discovery.h"
#include "numora/installation.h"
#include "numora/qtplatform.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"
#include "numora/wire.h"

namespace {

constexpr const char* kUsage =
    "Usage: numora_c [--no-discovery]\n"
    "\n"
    "The game window of Numora. It opens with the connect dialog: type the server's\n"
    "address and your name, or choose one of the servers found on the network.\n"
    "\n"
    "  --no-discovery    do not look for servers; connect by typing the address\n"
    "  --help            this text\n"
    "\n"
    "Environment:\n"
    "  NUMORA_PORT       the server's TCP port, and the UDP port servers are looked\n"
    "                    for on (12020 when not set)\n"
    "  NUMORA_DISCOVERY  off: look for no servers, as --no-discovery; loopback: ask\n"
    "                    127.0.0.1 only, so nothing is sent to the network; anything\n"
    "                    else, or not set: broadcast on every network interface.\n"
    "                    The chat window started from here inherits it.\n"
    "  NUMORA_SYSTEM_DIR the folder to load the socket control socketc.ocx from\n";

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
    // Before anything else: the help needs no display and touches no file.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::cout << kUsage;
            return 0;
        }
    }
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("numora_c"));
    // What Qt left of the arguments (it takes its own, such as -display).
    numora::discovery::Reach reach = numora::discovery::configuredReach();
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        if (argument != QLatin1String("--no-discovery")) {
            std::cerr << "numora_c: unknown argument: " << argument.toStdString()
                      << "\n(numora_c --help lists the options)\n";
            return 2;
        }
        reach = numora::discovery::Reach::Off;
    }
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
    // The chats end with the game window's game, and at the latest with this program.
    numora::client::ChatProcesses processes;

    numora::client::CTavrenDlg window({*control, clock, timers, boxes, sounds, processes},
                                      std::filesystem::current_path(), numora::wire::gamePort(),
                                      numora::client::CTavrenDlg::Controls::AfterConnectDialog);
    boxes.setParent(&window);
    window.setEndChats([&processes] { processes.endAll(); });
    window.setDiscovery(reach);
    if (const auto& layout = numora::installation::currentLayout(); layout.installed())
        window.core().setChatProgram(layout.programs() / numora::installation::kChatName);
    if (!window.initialise())
        return 0;
    window.exec();
    // The connection ends with the program.
    return 0;
}
