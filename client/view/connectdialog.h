#pragma once

#include <QDialog>
#include <QString>
#include <string>

#include "numora/platform.h"

class QLineEdit;

namespace numora::client {

// Asks for the server's address and the player's name. The name is held to six
// CP932 bytes while it is typed; the empty name and "*none*" are refused.
class CConnectDialog : public QDialog {
    Q_OBJECT
  public:
    CConnectDialog(MessageBoxes& boxes, QWidget* parent = nullptr);

    // CP932, valid after the dialog was accepted.
    const std::string& address() const { return m_address; }
    const std::string& name() const { return m_name; }

  private:
    void nameEdited(const QString& text);
    void addressEdited(const QString& text);
    void connectPressed();

    MessageBoxes& m_boxes;
    QLineEdit* m_addressEdit;
    QLineEdit* m_nameEdit;
    QString m_lastName;
    QString m_lastAddress;
    std::string m_address;
    std::string m_name;
};

}  // namespace numora::client
