/*
 * Builds the launcher window and its about box from positions in dialog units. A click travels by
 * control id to LauncherCore::command, except for the close button, which accepts the dialog
 * itself. The constructor's order matters: font before units, core and buttons before the core is
 * initialised, and the focus last.
 */
#include "launcherdialog.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

namespace numora::launcher {

using widgets::DialogUnits;
using widgets::setControlId;

namespace {

// The template was laid out for a narrower Japanese face; a caption that would
// be cut gets a slightly smaller font instead.
void fitCaption(QPushButton* button) {
    QFont font = button->font();
    // Eight pixels of the width are kept free of text: a button 200 pixels wide leaves 192 for its
    // caption.
    const int room = button->width() - 8;
    // Shrinks by half a point at a time, so 9 goes to 8.5, then 8. It stops at 6.5 even if the
    // caption is still too wide.
    while (font.pointSizeF() > 6.5 && QFontMetrics(font).horizontalAdvance(button->text()) > room) {
        font.setPointSizeF(font.pointSizeF() - 0.5);
    }
    button->setFont(font);
}

}  // namespace

CNumoraLuncherDlg::CNumoraLuncherDlg(MessageBoxes& boxes, Processes& processes, Timers& timers,
                                     std::string baseDirectory, std::string systemDirectory,
                                     const installation::Layout& layout, QWidget* parent)
    : QDialog(parent), m_view(this) {
    setWindowTitle(QStringLiteral("Numora"));
    setFont(widgets::dialogFont(9));
    // The units are measured from the dialog's font, so the font must be set first; a later change
    // would leave the size and all rectangles on the old measure.
    const DialogUnits units(font());
    setFixedSize(units.size(159, 146));

    struct Button {
        int id;
        const char* caption;
        QRect rect;
    };
    const Button buttons[] = {
        {ids::kInstall, "OCXのインストール（まず最初に実行して下さい）", units.rect(7, 7, 145, 14)},
        {ids::kHost, "ゲームを主催する（Serverプログラムの起動）", units.rect(7, 41, 145, 14)},
        {ids::kJoin, "ゲームに参加する（Clientプログラムの起動）", units.rect(7, 59, 145, 14)},
        {ids::kUninstall, "OCXのアンインストール", units.rect(7, 95, 146, 14)},
        {ids::kHelp, "ヘルプ", units.rect(20, 124, 50, 14)},
        {ids::kClose, "閉じる", units.rect(90, 123, 50, 16)},
    };
    // The core gets this object as its LauncherWindow, through which it can call minimize(). It is
    // made before the buttons are connected, because their handlers use m_core.
    m_core = std::make_unique<LauncherCore>(m_view, *this, boxes, processes, timers,
                                            std::move(baseDirectory), std::move(systemDirectory),
                                            layout);
    for (const Button& b : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(b.caption), this);
        setControlId(button, b.id);
        button->setGeometry(b.rect);
        fitCaption(button);
        // Return presses the button that has the focus, "閉じる" only when no
        // other button has it.
        if (b.id == ids::kClose) {
            button->setDefault(true);
            connect(button, &QPushButton::clicked, this, &QDialog::accept);
        } else {
            // The id is captured by value: the button table is a local array and is gone by the
            // time of a click.
            connect(button, &QPushButton::clicked, this,
                    [this, id = b.id] { m_core->command(id); });
        }
    }

    // The about item that the system menu carries elsewhere: on the window's
    // own context menu here.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &CNumoraLuncherDlg::showContextMenu);

    // Runs once all six buttons have their ids, so that the core can find them through m_view.
    m_core->initialise();
    // The first button of the template takes the focus first, as its tab order says.
    widgets::findControl(this, ids::kInstall)->setFocus();
}

// m_core is declared after m_view and so is destroyed first, while the view it refers to still
// exists.
CNumoraLuncherDlg::~CNumoraLuncherDlg() = default;

void CNumoraLuncherDlg::minimize() {
    showMinimized();
}

void CNumoraLuncherDlg::showContextMenu(const QPoint& position) {
    // popup() returns at once, so the menu cannot live on the stack; it deletes itself when it
    // closes.
    auto* menu = new QMenu(this);
    menu->addAction(QStringLiteral("バージョン情報 Numora・ランチャー(&A)..."), this,
                    [this] { showLauncherAbout(this); });
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // The signal gives the position relative to this window, while popup() wants screen
    // coordinates.
    menu->popup(mapToGlobal(position));
}

// Blocks in exec() until the box is closed. The label and button belong to the box and go with it
// on return.
void showLauncherAbout(QWidget* parent) {
    QDialog box(parent);
    widgets::comeForwardWhenShown(&box);
    box.setWindowTitle(QStringLiteral("バージョン情報 Numoraランチャー"));
    box.setFont(widgets::dialogFont(9));
    const DialogUnits units(box.font());
    box.setFixedSize(units.size(170, 50));
    auto* text = new QLabel(QStringLiteral("Numoraランチャー Version 1.65"), &box);
    text->setTextFormat(Qt::PlainText);
    text->setGeometry(units.rect(40, 10, 119, 8));
    auto* ok = new QPushButton(QStringLiteral("OK"), &box);
    setControlId(ok, ids::kClose);
    ok->setDefault(true);
    ok->setGeometry(units.rect(113, 29, 50, 14));
    QObject::connect(ok, &QPushButton::clicked, &box, &QDialog::accept);
    box.exec();
}

}  // namespace numora::launcher
