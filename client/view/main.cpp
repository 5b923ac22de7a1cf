#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPainter>

#include "ctavrendlg.h"
#include "numora/qtplatform.h"
#include "numora/socketcontrol.h"
#include "numora/widgets.h"
#include "numora/wire.h"
#include "qtsounds.h"

namespace {

// The program's icon: drawn here, so the program needs no image file.
QIcon programIcon() {
    QPixmap pixmap(64, 64);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(30, 80, 190));
    painter.setPen(Qt::NoPen);
    painter.drawRoundedRect(QRectF(2, 2, 60, 60), 12, 12);
    QFont font = numora::widgets::dialogFont();
    font.setPixelSize(26);
    font.setBold(true);
    painter.setFont(font);
    painter.setPen(Qt::white);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, QStringLiteral("＋÷"));
    return QIcon(pixmap);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("numora_c"));
    app.setFont(numora::widgets::dialogFont());
    app.setWindowIcon(programIcon());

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
                                      std::filesystem::current_path(), numora::wire::gamePort());
    boxes.setParent(&window);
    if (!window.initialise())
        return 0;
    window.exec();
    // The connection ends with the program.
    return 0;
}
