#pragma once

#include <QDialog>

#include "numora/racechart.h"

#include <memory>

class QFileDialog;
class QDate;
class QLabel;
class QPushButton;

namespace numora::client {

// Where a window of the given frame size goes beside another window's frame,
// never over it: on its right, else on its left, else below, else above, each
// only where it lies whole in the screen's available area. Where none does it
// goes on the right, moved into the area as far as it can.
QPoint besideWindow(const QRect& window, const QSize& size, const QRect& available);

// "グラフ": the race of the game that has just ended, as the shared picture,
// with "保存" to keep it as a PNG. It stands beside the game window without
// blocking it.
class ChartWindow : public QDialog {
    Q_OBJECT
  public:
    explicit ChartWindow(const race::RaceChart& chart, QWidget* parent = nullptr);

    const race::RaceChart& chart() const { return m_chart; }
    QLabel* picture() const { return m_picture; }
    QPushButton* saveButton() const { return m_save; }
    // Where the last save went, or why it failed.
    QLabel* status() const { return m_status; }

    // Writes the picture and says where in the window; a file that cannot be
    // written is reported in a box with the reason. A name without an
    // extension gets ".png".
    bool saveTo(const QString& file);
    // The name the save dialog offers: the game's kind and the day.
    static QString defaultFileName(const QDate& date);
    // The dialog "保存" asks for the file with.
    std::unique_ptr<QFileDialog> saveDialog();

  private:
    void askAndSave();

    race::RaceChart m_chart;
    QLabel* m_picture = nullptr;
    QPushButton* m_save = nullptr;
    QLabel* m_status = nullptr;
};

}  // namespace numora::client
