#pragma once

#include <QDialog>
#include <array>
#include <memory>
#include <string>

#include "cpuprofiles.h"
#include "numora/platform.h"

class QListWidget;

namespace numora::server {

// The CPU selection dialog: up to three profiles from cpusetting.dat, read
// again each time the dialog opens. choices() holds the three choices after OK.
class CCPUSettingDlg : public QDialog {
    Q_OBJECT
  public:
    static constexpr std::array<int, 3> kListIds = {1026, 1027, 1028};

    CCPUSettingDlg(std::string directory, MessageBoxes& boxes, QWidget* parent = nullptr);
    ~CCPUSettingDlg() override;

    // Reads the profiles and fills the lists; exec() does it before showing.
    void load();
    int exec() override;

    const std::array<CpuProfile, 3>& choices() const { return m_choices; }
    void accept() override;

  private:
    void onSelectionChanged(int list, int row);
    void showSelection();

    std::string m_directory;
    MessageBoxes& m_boxes;
    std::array<QListWidget*, 3> m_lists{};
    std::unique_ptr<CpuSelection> m_selection;
    std::array<CpuProfile, 3> m_choices;
    bool m_syncing = false;
};

}  // namespace numora::server
