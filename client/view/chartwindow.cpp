#include "chartwindow.h"

#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "numora/racechartimage.h"
#include "numora/widgets.h"

namespace numora::client {

ChartWindow::ChartWindow(const race::RaceChart& chart, QWidget* parent)
    : QDialog(parent), m_chart(chart) {
    setWindowTitle(QStringLiteral("グラフ"));
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_picture = new QLabel(this);
    m_picture->setPixmap(QPixmap::fromImage(race::renderRaceChart(m_chart)));
    m_save = new QPushButton(QStringLiteral("保存"), this);
    m_save->setObjectName(QStringLiteral("chartSave"));
    auto* close = new QPushButton(QStringLiteral("閉じる"), this);
    connect(m_save, &QPushButton::clicked, this, &ChartWindow::askAndSave);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_save);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_picture);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

bool ChartWindow::saveTo(const QString& file) {
    QString why;
    if (race::saveRaceChart(m_chart, file, &why))
        return true;
    widgets::showBox(QMessageBox::Warning, windowTitle(),
                     QStringLiteral("%1 に保存できませんでした。\n%2").arg(file, why), this);
    return false;
}

void ChartWindow::askAndSave() {
    const QString file = QFileDialog::getSaveFileName(
        this, QStringLiteral("保存"), QDir::current().filePath(QStringLiteral("numora_race.png")),
        QStringLiteral("PNG (*.png)"));
    if (!file.isEmpty())
        saveTo(file);
}

}  // namespace numora::client
