#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QUdpSocket>
#include <functional>
#include <set>
#include <vector>

#include "numora/discovery.h"
#include "numora/platform.h"

// The sockets of LAN discovery, kept thin: the bytes and the rate limit are in
// numora/discovery.h. Discovery traffic is never logged.
namespace numora::discovery {

// Answers queries on the game's port (UDP) while the server listens for players.
class DiscoveryResponder : public QObject {
  public:
    using InfoSource = std::function<ServerInfo()>;

    DiscoveryResponder(Clock& clock, InfoSource info, QObject* parent = nullptr);

    // Binds the port, shared with any other server on the machine: on every
    // interface, or with Reach::Loopback on 127.0.0.1 only, so that nothing
    // from (or to) the network is answered. False when it cannot be bound, or
    // with Reach::Off; the game goes on without being found.
    bool start(quint16 port, Reach reach);
    void stop();
    bool active() const { return m_socket.state() == QAbstractSocket::BoundState; }
    quint16 port() const { return m_socket.localPort(); }
    QHostAddress address() const { return m_socket.localAddress(); }

  private:
    void readPending();

    Clock& m_clock;
    InfoSource m_info;
    RateLimiter m_limiter;
    QUdpSocket m_socket;
    Reach m_reach = Reach::Network;
};

// What the client found: one entry per answering address.
struct FoundServer {
    QString address;
    ServerInfo info;
    bool operator==(const FoundServer&) const = default;
};

// One IPv4 address of an interface that is up, as a round of queries sees it.
struct LocalAddress {
    quint32 ip = 0;
    quint32 broadcast = 0;  // 0: the interface has none
    bool loopback = false;
};

// Where one round of queries goes. Reach::Network: 127.0.0.1, the limited
// broadcast 255.255.255.255, every interface's broadcast address (a loopback
// interface without one: its own address) and the extra targets.
// Reach::Loopback: 127.0.0.1 and the extra targets inside 127.0.0.0/8, nothing
// else whatever the interfaces are. Reach::Off: nowhere.
std::set<quint32> queryTargets(Reach reach, const std::vector<LocalAddress>& local,
                               const std::vector<QHostAddress>& extra);

// Queries for servers as far as its reach allows (normally a broadcast on
// every IPv4 interface, loopback included) and collects the answers. Never
// blocks: without a network the list just stays empty.
class DiscoveryBrowser : public QObject {
    Q_OBJECT
  public:
    static constexpr std::size_t kMaxServers = 32;
    // A server that stayed silent for this many rounds leaves the list.
    static constexpr int kRoundsKept = 3;

    // With Reach::Loopback the socket is bound to 127.0.0.1, so that it could
    // not reach the network even if asked to; with Reach::Off it sends nothing.
    DiscoveryBrowser(quint16 port, Reach reach, QObject* parent = nullptr);

    // Queries now and then every intervalMs.
    void start(int intervalMs = 1000);
    void stop();
    // One round of queries.
    void query();
    // Also queries this address directly (tests, or a server behind no broadcast).
    void addTarget(const QHostAddress& address) { m_extraTargets.push_back(address); }

    // Sorted by address. A server of this machine that also answered on one
    // of its network addresses is listed under that address only.
    std::vector<FoundServer> servers() const;

  signals:
    void serversChanged();

  private:
    struct Entry {
        FoundServer server;
        int seenInRound = 0;
    };
    void readPending();

    quint16 m_port;
    Reach m_reach;
    QUdpSocket m_socket;
    QTimer m_timer;
    int m_round = 0;
    std::vector<Entry> m_entries;
    std::vector<QHostAddress> m_extraTargets;
};

}  // namespace numora::discovery
