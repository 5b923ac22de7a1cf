#pragma once

#include <QDialog>
#include <array>
#include <string>
#include <vector>

#include "numora/platform.h"

class QListWidget;

namespace numora::server {

// The player release dialog: lists the registered players and, after a
// confirmation, gives the chosen name (empty when nothing was chosen).
class CKickPlayer : public QDialog {
    Q_OBJECT
  public:
    static constexpr int kList = 1026;

    // slotNames: the four places in order, "*none*" for an empty one.
    CKickPlayer(const std::array<std::string, 4>& slotNames, MessageBoxes& boxes,
                QWidget* parent = nullptr);

    const std::string& chosenName() const { return m_chosen; }
    void accept() override;

  private:
    MessageBoxes& m_boxes;
    std::vector<std::string> m_names;
    QListWidget* m_list;
    std::string m_chosen;
};

}  // namespace numora::server
