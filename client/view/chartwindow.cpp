/*
 * Finds a free place beside a window and shows a race chart as a picture that can be saved as a
 * PNG. The picture is rendered once, on construction, while each save works from the same stored
 * chart, so both show the same race. The save button leads through askAndSave() and saveDialog()
 * to saveTo(), which can also be called directly with a name. The outcome goes to the status
 * label, and a failure also opens a box.
 */
#include "chartwindow.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "numora/racechartimage.h"
#include "numora/widgets.h"

namespace numora::client {

// QRect::right() and bottom() are the last pixel inside, hence the + 1 before the gap: a window at
// x 100 that is 500 wide ends at 599, and its neighbour starts at 608.
QPoint besideWindow(const QRect& window, const QSize& size, const QRect& available) {
    constexpr int kGap = 8;
    // Slides a position along one axis so that the window stays in the area there.
    auto within = [](int position, int length, int low, int high) {
        // The last start that fits is high - length + 1: for 500 pixels in 0 to 1919 it is 1420.
        // The outer max makes a window longer than the area start at the low edge, a case
        // std::clamp does not allow.
        return std::max(low, std::min(position, high - length + 1));
    };
    const int y = within(window.top(), size.height(), available.top(), available.bottom());
    const int x = within(window.left(), size.width(), available.left(), available.right());
    // Listed in order of preference. The coordinate along the shared edge is already moved into
    // the area, so if the window fits that way, only the direction away from the other window can
    // rule a place out.
    const QPoint candidates[] = {
        {window.right() + 1 + kGap, y},
        {window.left() - kGap - size.width(), y},
        {x, window.bottom() + 1 + kGap},
        {x, window.top() - kGap - size.height()},
    };
    for (const QPoint& at : candidates) {
        if (available.contains(QRect(at, size)))
            return at;
    }
    return {within(candidates[0].x(), size.width(), available.left(), available.right()), y};
}

ChartWindow::ChartWindow(const race::RaceChart& chart, QWidget* parent)
    : QDialog(parent), m_chart(chart) {
    setWindowTitle(QStringLiteral("グラフ"));
    // Closing only hides the window. The game window keeps a pointer to it and deletes it before
    // showing a new chart, so deletion on close would leave that pointer dangling.
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_picture = new QLabel(this);
    m_picture->setPixmap(QPixmap::fromImage(race::renderRaceChart(m_chart)));
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setObjectName(QStringLiteral("chartSave"));
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    connect(m_save, &QPushButton::clicked, this, &ChartWindow::askAndSave);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("chartStatus"));
    // Otherwise a path containing markup characters could be taken for rich text.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // A long path must not widen the window past its picture.
    m_status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_status, 1);
    buttons->addWidget(m_save);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_picture);
    layout->addLayout(buttons);
    // Ties the dialog to the layout's size hint, so the user cannot resize it away from the
    // picture.
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Year first makes the names sort by day. A second save on the same day is offered the same name.
QString ChartWindow::defaultFileName(const QDate& date) {
    return QStringLiteral("numora_race_%1.png").arg(date.toString(QStringLiteral("yyyy-MM-dd")));
}

bool ChartWindow::saveTo(const QString& chosen) {
    // A name typed without an extension is still a picture of its kind.
    QString file = chosen;
    // What follows the last dot counts as an extension: "race" becomes "race.png", but "race.v2"
    // stays as it is.
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".png");
    const QString path = QDir::toNativeSeparators(QFileInfo(file).absoluteFilePath());
    QString why;
    if (race::saveRaceChart(m_chart, file, &why)) {
        m_status->setText(QStringLiteral("保存しました: %1").arg(path));
        m_status->setToolTip(path);
        return true;
    }
    m_status->setText(QStringLiteral("保存できませんでした: %1").arg(path));
    // The box is modal, so the label is set before it and already tells of the failure while the
    // box is open.
    widgets::showBox(QMessageBox::Warning, windowTitle(),
                     QStringLiteral("%1 に保存できませんでした。\n%2").arg(path, why), this);
    return false;
}

// Returns the dialog without running it. The caller owns it; destroying it also takes it off this
// window's list of children, so it is not deleted twice.
std::unique_ptr<QFileDialog> ChartWindow::saveDialog() {
    auto dialog = std::make_unique<QFileDialog>(
        this, QStringLiteral("保存"),
        QDir::current().filePath(defaultFileName(QDate::currentDate())),
        QStringLiteral("PNG (*.png)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setDefaultSuffix(QStringLiteral("png"));
    return dialog;
}

void ChartWindow::askAndSave() {
    const auto dialog = saveDialog();
    // Cancelling leaves the status label with the result of the previous save.
    if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
        saveTo(dialog->selectedFiles().constFirst());
}

}  // namespace numora::client
