#pragma once

#include <QDialog>

#include "numora/widgets.h"

// Lays a dialog out from its template: a fixed client area and every control at
// its template rectangle, all in dialog units of the dialog font.
namespace numora::server {

class TemplateLayout {
  public:
    TemplateLayout(QDialog* dialog, const QString& caption, int width, int height)
        : m_dialog(dialog), m_units(widgets::dialogFont(8)) {
        dialog->setFont(widgets::dialogFont(8));
        dialog->setWindowTitle(caption);
        dialog->setFixedSize(m_units.size(width, height));
        // The settings dialog is the first window the server shows; started
        // from the launcher, it would open behind the launcher's window. A
        // window manager keeps a new program's window from taking the front
        // from the program the user works in, so asking to come forward is
        // not enough there: the dialog stays above the others while it is up.
        dialog->setWindowFlag(Qt::WindowStaysOnTopHint);
        widgets::comeForwardWhenShown(dialog);
    }

    // Places the widget at its template rectangle and gives it its id (0: none).
    template <typename W>
    W* place(W* widget, int id, int x, int y, int width, int height) {
        widget->setParent(m_dialog);
        widget->setGeometry(m_units.rect(x, y, width, height));
        if (id != 0)
            widgets::setControlId(widget, id);
        return widget;
    }

  private:
    QDialog* m_dialog;
    widgets::DialogUnits m_units;
};

}  // namespace numora::server
