#pragma once

#include <QDialog>

#include "settingrules.h"

class QCheckBox;
class QComboBox;

namespace numora::server {

// The game settings dialog: the range of levels asked, the number of
// questions per level and the review race ("復習"). Preset it with setValues; values() is what its
// last run left: read from the lists on OK, the presets when closed otherwise.
class CSettingDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kLowestList = 1013;
    static constexpr int kHighestList = 1014;
    static constexpr int kQuestionList = 1021;
    static constexpr int kReviewBox = 1022;

    explicit CSettingDlg(QWidget* parent = nullptr);

    void setValues(const GameSettings& values);
    const GameSettings& values() const { return m_values; }

    void accept() override;

  private:
    QComboBox* m_lowest;
    QComboBox* m_highest;
    QComboBox* m_questions;
    QCheckBox* m_review;
    GameSettings m_values;
};

}  // namespace numora::server
