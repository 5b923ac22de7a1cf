#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>

#include "chatdialog.h"
#include "numora/chat/chatcore.h"
#include "numora/installation.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"
#include "numora/wire.h"

namespace {

constexpr const char* kUsage =
    "Usage: chat [--beside L,T,R,B]\n"
    "\n"
    "The chat window of Numora (installed as numora_chat). The game window numora_c\n"
    "starts it beside itself and hands it the player's name and the server's address\n"
    "in data.tmp; started on its own it only says so and ends.\n"
    "\n"
    "  --beside L,T,R,B  the frame of the game window that starts it: a chat never\n"
    "                    placed by the player opens beside that frame\n"
    "  --help            this text\n"
    "\n"
    "Environment:\n"
    "  NUMORA_PORT       the server's TCP port (12020 when not set)\n"
    "  NUMORA_DISCOVERY  not used: the chat window looks for no servers and starts\n"
    "                    no program; it connects to the address it was handed\n"
    "  NUMORA_SYSTEM_DIR the folder to load the socket control socketc.ocx from\n";

// "--beside LEFT,TOP,RIGHT,BOTTOM": the frame of the game window that opens the
// chat, so that a chat the player has placed nowhere yet opens beside it.
std::optional<numora::chat::WindowRect> gameWindowFrom(const QStringList& arguments) {
    const qsizetype at = arguments.indexOf(QStringLiteral("--beside"));
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    const QStringList parts = arguments.at(at + 1).split(QLatin1Char(','));
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    if (values[2] <= values[0] || values[3] <= values[1])
        return std::nullopt;
    return numora::chat::WindowRect{values[0], values[1], values[2], values[3]};
}

bool asksForHelp(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}

// Qt has taken its own arguments (such as -display); the only other is
// --beside with its frame. False, having said so, for any other.
bool argumentsKnown(const QStringList& arguments) {
    const bool beside = arguments.size() == 3 && arguments.at(1) == QStringLiteral("--beside");
    if (arguments.size() > 1 && !beside) {
        std::cerr << "chat: unknown argument: " << arguments.at(1).toStdString()
                  << "\n(chat --help says how it is started)\n";
        return false;
    }
    return true;
}

// The socket control, from a working folder made ready for it; nothing, having
// said why in a box, when either fails.
std::unique_ptr<numora::SocketControl> socketControl(const QString& caption) {
    std::string error;
    std::unique_ptr<numora::SocketControl> control;
    if (numora::installation::prepareWorkingFolder(&error))
        control = numora::loadSocketControl(&error);
    if (!control)
        numora::widgets::showBox(QMessageBox::Warning, caption, QString::fromStdString(error));
    return control;
}

// Started by a game window that ties its chats to it: the pipe on the standard
// input closes when that window's game ends (or its program does), and the
// chat ends with it. Nothing when the chat was started untied.
std::unique_ptr<QSocketNotifier> tieToTheGameWindow(numora::chat::CTavrenDlg& dialog) {
    if (qEnvironmentVariable("NUMORA_CHAT_TIE") != QLatin1String("stdin"))
        return nullptr;
    auto tie = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
    QSocketNotifier* notifier = tie.get();
    QObject::connect(notifier, &QSocketNotifier::activated, &dialog, [&dialog, notifier] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0 || (got < 0 && errno == EINTR))
            return;  // nothing is sent down the pipe; what is, is dropped
        notifier->setEnabled(false);
        if (!dialog.hasEnded())
            dialog.endDialog(false);
    });
    return tie;
}

// The window and its core from the hand-over to the window's end.
void runChat(QApplication& app, numora::SocketControl& control,
             numora::widgets::QtMessageBoxes& boxes, const std::string& folder,
             numora::chat::HandOver handOver,
             const std::optional<numora::chat::WindowRect>& gameWindow) {
    numora::chat::CTavrenDlg dialog;
    boxes.setParent(&dialog);
    numora::chat::ChatCore core(control, boxes, dialog, folder, numora::wire::gamePort());
    dialog.setCore(&core);
    if (gameWindow)
        core.setGameWindow(*gameWindow);
    core.begin(std::move(handOver));
    const std::unique_ptr<QSocketNotifier> tie = tieToTheGameWindow(dialog);
    if (!dialog.hasEnded()) {
        // Shown, not run modally: a modal window takes the keyboard as it
        // shows, and the keys belong to the game window the chat opens beside.
        QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
        dialog.show();
        app.exec();
    }
    core.windowDestroyed(dialog.finalRect(), dialog.endedMinimized());
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else: the help needs no display and touches no file.
    if (asksForHelp(argc, argv)) {
        std::cout << kUsage;
        return 0;
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("chat"));
    const QStringList arguments = QCoreApplication::arguments();
    if (!argumentsKnown(arguments))
        return 2;
    numora::widgets::installQtTranslation();
    QApplication::setFont(numora::widgets::dialogFont());  // for the boxes, as in the client
    const QString caption = QStringLiteral("チャットウィンドウ");
    const std::unique_ptr<numora::SocketControl> control = socketControl(caption);
    if (!control)
        return 1;

    // The hand-over first: a chat started by hand only shows why it ends, and
    // need not build its window for that.
    const std::string folder = QDir::currentPath().toStdString();
    numora::widgets::QtMessageBoxes boxes(nullptr, caption);
    numora::chat::HandOver handOver;
    if (numora::chat::ChatCore::takeHandOver(folder, boxes, handOver) !=
        numora::chat::ChatCore::StartResult::Started)
        return 1;
    runChat(app, *control, boxes, folder, std::move(handOver), gameWindowFrom(arguments));
    return 0;
}
