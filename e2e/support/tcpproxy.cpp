/*
 * Relays bytes between each accepted client and a matching connection to the target port on
 * loopback. Socket signals only append to a queue per direction; a timer drains the queues, so the
 * size of each write is decided in one place. Nothing moves unless a Qt event loop runs.
 */
#include "tcpproxy.h"

#include <QTcpSocket>

namespace numora::e2e {

TcpProxy::TcpProxy(Mode mode, quint16 targetPort, QObject* parent)
    : QObject(parent), m_mode(mode), m_targetPort(targetPort) {
    connect(&m_server, &QTcpServer::newConnection, this, &TcpProxy::accept);
    // One byte per tick in OneByte mode, and the merge window in Merge mode.
    m_pump.setInterval(m_mode == Mode::Merge ? 20 : 0);
    m_pump.setTimerType(Qt::PreciseTimer);
    connect(&m_pump, &QTimer::timeout, this, &TcpProxy::pump);
    m_pump.start();
}

// Aborting here lets the disconnected handlers run while the links exist; m_links is destroyed
// before m_server, which owns the client sockets.
TcpProxy::~TcpProxy() { cutAll(); }

quint16 TcpProxy::listen() {
    return m_server.listen(QHostAddress::LocalHost, 0) ? m_server.serverPort() : 0;
}

void TcpProxy::cutAll() {
    for (auto& link : m_links) {
        if (link->client) link->client->abort();
        if (link->server) link->server->abort();
    }
}

void TcpProxy::accept() {
    while (m_server.hasPendingConnections()) {
        auto link = std::make_unique<Link>();
        link->client = m_server.nextPendingConnection();
        // Without this, Nagle's algorithm could join the small writes again.
        link->client->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        link->server = new QTcpSocket(link->client);
        link->server->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        link->up = {link->client, link->server, {}};
        link->down = {link->server, link->client, {}};
        // The handlers keep this pointer; it stays valid when m_links grows, because the vector
        // moves only the unique_ptr.
        Link* raw = link.get();
        connect(link->client, &QTcpSocket::readyRead, this,
                [raw] { raw->up.queue += raw->client->readAll(); });
        connect(link->server, &QTcpSocket::readyRead, this,
                [raw] { raw->down.queue += raw->server->readAll(); });
        // A side that goes away takes the other with it, after what it sent.
        connect(link->client, &QTcpSocket::disconnected, this,
                [raw] { raw->server->disconnectFromHost(); });
        connect(link->server, &QTcpSocket::disconnected, this,
                [raw] { raw->client->disconnectFromHost(); });
        link->server->connectToHost(QHostAddress::LocalHost, m_targetPort);
        m_links.push_back(std::move(link));
    }
}

void TcpProxy::pump() {
    for (auto& link : m_links) {
        for (Direction* d : {&link->up, &link->down}) {
            // Bytes that arrive before the target connection is up stay queued for a later tick.
            if (d->queue.isEmpty() || d->to->state() != QAbstractSocket::ConnectedState) continue;
            if (m_mode == Mode::OneByte) {
                // One byte per direction and tick: a queued "`RG" needs three ticks.
                d->to->write(d->queue.left(1));
                d->queue.remove(0, 1);
            } else {
                d->to->write(d->queue);
                d->queue.clear();
            }
            d->to->flush();
        }
    }
}

}  // namespace numora::e2e
