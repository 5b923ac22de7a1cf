#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <optional>

#include "chatdialog.h"
#include "numora/chat/chatcore.h"
#include "numora/installation.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"
#include "numora/wire.h"

namespace {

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

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("chat"));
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
    if (const auto game = gameWindowFrom(QApplication::arguments()))
        core.setGameWindow(*game);
    core.begin(std::move(handOver));

    if (!dialog.hasEnded()) {
        // Shown, not run modally: a modal window takes the keyboard as it
        // shows, and the keys belong to the game window the chat opens beside.
        QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
        dialog.show();
        app.exec();
    }
    core.windowDestroyed(dialog.finalRect(), dialog.endedMinimized());
    return 0;
}
