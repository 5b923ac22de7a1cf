#pragma once

#include <QByteArray>
#include <QObject>
#include <QTcpServer>
#include <QTimer>
#include <memory>
#include <vector>

class QTcpSocket;

namespace numora::e2e {

// A TCP proxy between real programs that mangles how the bytes travel without
// changing them: every write split into one-byte segments, or writes held back
// and merged into one. The programs must see exactly the same messages.
class TcpProxy : public QObject {
    Q_OBJECT
public:
    enum class Mode { Pass, OneByte, Merge };

    TcpProxy(Mode mode, quint16 targetPort, QObject* parent = nullptr);
    ~TcpProxy() override;
    // Listens on a free loopback port and returns it (0 on failure).
    quint16 listen();
    int connections() const { return static_cast<int>(m_links.size()); }
    // Cuts every link in both directions at once.
    void cutAll();

private:
    struct Direction {
        QTcpSocket* from = nullptr;
        QTcpSocket* to = nullptr;
        QByteArray queue;
    };
    struct Link {
        QTcpSocket* client = nullptr;
        QTcpSocket* server = nullptr;
        Direction up;    // client -> server
        Direction down;  // server -> client
        QByteArray early;  // client bytes before the server side is up
    };

    void accept();
    void pump();

    Mode m_mode;
    quint16 m_targetPort;
    QTcpServer m_server;
    QTimer m_pump;
    std::vector<std::unique_ptr<Link>> m_links;
};

}  // namespace numora::e2e
