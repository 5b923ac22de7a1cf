#pragma once

#include <QDialog>
#include <memory>

#include "numora/launcher/launchercore.h"
#include "numora/widgets.h"

namespace numora::launcher {

// The launcher window: six buttons laid out from the dialog template. The rules
// live in LauncherCore.
class CNumoraLuncherDlg : public QDialog, public LauncherWindow {
    Q_OBJECT
  public:
    CNumoraLuncherDlg(MessageBoxes& boxes, Processes& processes, Timers& timers,
                      std::string baseDirectory, std::string systemDirectory,
                      const installation::Layout& layout = {}, QWidget* parent = nullptr);
    ~CNumoraLuncherDlg() override;

    void minimize() override;

  private:
    void showContextMenu(const QPoint& position);

    widgets::WidgetControlView m_view;
    std::unique_ptr<LauncherCore> m_core;
};

// The about box: "Numoraランチャー Version 1.65" and OK.
void showLauncherAbout(QWidget* parent);

}  // namespace numora::launcher
