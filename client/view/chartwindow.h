#pragma once

#include <QDialog>

#include "numora/racechart.h"

class QLabel;
class QPushButton;

namespace numora::client {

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

    // Writes the picture; a file that cannot be written is reported in a box.
    bool saveTo(const QString& file);

  private:
    void askAndSave();

    race::RaceChart m_chart;
    QLabel* m_picture = nullptr;
    QPushButton* m_save = nullptr;
};

}  // namespace numora::client
