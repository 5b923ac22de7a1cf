#pragma once

#include <QDialog>
#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "gameclient.h"
#include "numora/netdiscovery.h"
#include "numora/platform.h"

class QComboBox;
class QLineEdit;
class QPushButton;

namespace numora::client {

// Asks for the server's address and the player's name. The name is held to six
// CP932 bytes while it is typed; the empty name and "*none*" are refused. The
// address field is an editable drop-down that also lists the servers found on
// the local network; it takes any typed address all the same.
class CConnectDialog : public QDialog {
    Q_OBJECT
  public:
    // kept: what the fields start with. discoveryPort: the port to look for
    // servers on while the dialog is open, as far as reach allows; 0 or
    // Reach::Off looks for none.
    CConnectDialog(MessageBoxes& boxes, const ConnectRequest& kept = {"localhost", ""},
                   int discoveryPort = 0, discovery::Reach reach = discovery::Reach::Off,
                   QWidget* parent = nullptr);

    // The drop-down's list: one entry per server, name, address and state.
    // The typed address stays as it is.
    void showServers(const std::vector<discovery::FoundServer>& servers);
    static QString entryText(const discovery::FoundServer& server);

    // With a way to connect, "接続" with an acceptable name hands the request
    // over to it and the dialog stays open; without one, it closes the dialog.
    void setConnect(std::function<void(const ConnectRequest&)> connect) {
        m_connect = std::move(connect);
    }
    // While the connection is being made the dialog says so, with a busy cursor,
    // and takes nothing typed; Esc or the close box still close it.
    void showConnecting(bool connecting);
    bool connecting() const { return m_connecting; }
    // The name was refused as taken: it is selected, ready to be typed over.
    void selectName();

    // CP932, valid after the dialog was accepted.
    const std::string& address() const { return m_address; }
    const std::string& name() const { return m_name; }

  private:
    void nameEdited(const QString& text);
    void addressEdited(const QString& text);
    void connectPressed();
    void serverChosen(int index);

    MessageBoxes& m_boxes;
    QComboBox* m_addressBox;
    QLineEdit* m_addressEdit;
    discovery::DiscoveryBrowser* m_browser = nullptr;
    std::vector<discovery::FoundServer> m_shown;
    QLineEdit* m_nameEdit;
    QPushButton* m_connectButton;
    std::function<void(const ConnectRequest&)> m_connect;
    bool m_connecting = false;
    QString m_lastName;
    QString m_lastAddress;
    std::string m_address;
    std::string m_name;
};

}  // namespace numora::client
