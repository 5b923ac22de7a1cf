#pragma once

#include <QDialog>
#include <QMenu>
#include <filesystem>
#include <functional>
#include <memory>

#include "gameclient.h"
#include "numora/discovery.h"

class QLabel;

namespace numora::client {

class ChartWindow;
class CConnectDialog;

// The game window: the controls of its template, laid out in dialog units, and
// the forwarding of buttons, keys and the window's end to the core.
class CTavrenDlg : public QDialog, public ClientView {
    Q_OBJECT
  public:
    // Everything the core needs beside the window itself.
    struct Platform {
        SocketControl& socket;
        Clock& clock;
        Timers& timers;
        MessageBoxes& boxes;
        Sounds& sounds;
        Processes& processes;
    };

    // When the controls and their fonts are made. The program makes them only
    // after the connect dialog, so that dialog starts as light as it can.
    enum class Controls { Now, AfterConnectDialog };

    CTavrenDlg(Platform platform, std::filesystem::path workingDirectory, int port,
               Controls controls = Controls::Now, QWidget* parent = nullptr);
    ~CTavrenDlg() override;

    // How far the connect dialog looks for servers on the game's port; it
    // looks for none unless told.
    void setDiscovery(discovery::Reach reach) { m_discovery = reach; }

    // Runs the connect dialog and starts the core; false when the window must
    // end without being shown.
    bool initialise();

    // What ends the chat windows this window opened (the chats are the
    // program's to start; the window says when their time is over).
    void setEndChats(std::function<void()> endChats) { m_endChats = std::move(endChats); }

    GameClient& core() { return *m_core; }

    // The window's context menu: "グラフ" (once the results have come) and the
    // about item.
    std::unique_ptr<QMenu> contextMenu();
    // Opens the chart of the race, or brings it forward; nothing before the results.
    ChartWindow* showChart();

    // ControlView
    void setEnabled(int id, bool enabled) override;
    void setText(int id, const std::string& text) override;
    std::string text(int id) override;
    void setChecked(int id, bool checked) override;
    bool isChecked(int id) override;
    // ClientView
    void setTextColour(int id, std::optional<Colour> colour) override;
    void repaint() override;
    void bringToFront(bool takeKeyboard) override;
    bool chatBeingTyped() override;
    void endWindow() override;
    std::optional<WindowRect> windowRect() override;
    void moveWindow(const WindowRect& rect) override;
    void connectSettled() override;
    void connectAgain(const ConnectRequest& kept, bool nameTaken) override;
    void endChats() override;

  public slots:
    void done(int result) override;

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    void build();
    // The connect dialog, filled with kept; true once a connection is up.
    bool runConnectDialog(const ConnectRequest& kept, bool selectName);
    void placeAboveTheChat(const QWidget& of);
    bool m_built = false;

    Platform m_platform;
    ChartWindow* m_chart = nullptr;
    std::filesystem::path m_dir;
    int m_port;
    discovery::Reach m_discovery = discovery::Reach::Off;
    CConnectDialog* m_connectDialog = nullptr;
    // What the window manager adds around a window of ours, as seen on the
    // connect dialog: the game window's frame before it is first shown.
    QSize m_frameExtra{0, 0};
    std::unique_ptr<GameClient> m_core;
    bool m_done = false;
    std::function<void()> m_endChats;
};

}  // namespace numora::client
