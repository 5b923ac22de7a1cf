/*
 * Lets clients find servers on the local network over UDP. The browser sends a query to a set of
 * IPv4 targets at once and then on each timer tick, and the responder answers valid queries from
 * its own socket, within a limit per sender address. Answers return to the browser's socket, where
 * they become entries keyed by address and stamped with the current round, so a server that falls
 * silent drops out after some rounds. Both sides read from the socket's readyRead signal, draining
 * what has queued up.
 */
#include "numora/netdiscovery.h"

#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QNetworkProxy>
#include <algorithm>
#include <set>

namespace numora::discovery {

namespace {

// One byte more than any datagram we accept: a longer one is cut by the read
// and then refused for its size, so a 64 KiB datagram costs no more memory.
constexpr qint64 kReadLimit = static_cast<qint64>(kQuerySize) + 1;

// The explicit length keeps zero bytes. Queries are padded with zeros, so a conversion that
// stopped at the first one would lose their size.
std::string bytesOf(const QByteArray& data) {
    return std::string(data.constData(), static_cast<std::size_t>(data.size()));
}

}  // namespace

DiscoveryResponder::DiscoveryResponder(Clock& clock, InfoSource info, QObject* parent)
    : QObject(parent), m_clock(clock), m_info(std::move(info)) {
    m_socket.setProxy(QNetworkProxy::NoProxy);
    connect(&m_socket, &QUdpSocket::readyRead, this, &DiscoveryResponder::readPending);
}

// While active, a second call returns true and ignores its port and reach; call stop first to
// change them. False means that the reach is Off or the bind failed.
bool DiscoveryResponder::start(quint16 port, Reach reach) {
    if (active())
        return true;
    if (reach == Reach::Off)
        return false;
    m_reach = reach;
    const QHostAddress on = reach == Reach::Loopback ? QHostAddress(QHostAddress::LocalHost)
                                                     : QHostAddress(QHostAddress::AnyIPv4);
    // The address is shared so that more than one program on the machine can bind the discovery
    // port.
    return m_socket.bind(on, port, QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint);
}

void DiscoveryResponder::stop() {
    m_socket.close();
}

void DiscoveryResponder::readPending() {
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram(kReadLimit);
        // Without a sender port there is nowhere to send an answer.
        if (!datagram.isValid() || datagram.senderPort() <= 0)
            continue;
        if (!isQuery(bytesOf(datagram.data())))
            continue;
        const QHostAddress sender = datagram.senderAddress();
        // Bound to 127.0.0.1, only a forged packet could come from elsewhere.
        if (m_reach == Reach::Loopback && !sender.isLoopback())
            continue;
        // Counted last, so malformed datagrams don't use up a sender's allowance. The key is the
        // address without the port: two clients on one machine share one allowance.
        if (!m_limiter.allow(sender.toString().toStdString(), m_clock.now()))
            continue;
        // The info is asked for anew for each answer, so players and state are current.
        const std::string answer = encodeAnswer(m_info());
        m_socket.writeDatagram(answer.data(), static_cast<qint64>(answer.size()), sender,
                               static_cast<quint16>(datagram.senderPort()));
    }
}

std::set<quint32> queryTargets(Reach reach, const std::vector<LocalAddress>& local,
                               const std::vector<QHostAddress>& extra) {
    std::set<quint32> targets;
    if (reach == Reach::Off)
        return targets;
    targets.insert(QHostAddress(QHostAddress::LocalHost).toIPv4Address());
    if (reach == Reach::Network) {
        targets.insert(QHostAddress(QHostAddress::Broadcast).toIPv4Address());
        for (const LocalAddress& address : local) {
            // An interface that has neither a broadcast address nor the loopback flag adds nothing
            // of its own.
            if (address.broadcast != 0)
                targets.insert(address.broadcast);
            else if (address.loopback)
                targets.insert(address.ip);
        }
    }
    for (const QHostAddress& target : extra) {
        bool isIpv4 = false;
        const quint32 ipv4 = target.toIPv4Address(&isIpv4);
        // Extra targets obey the reach too: under Loopback, one outside this machine is dropped.
        if (isIpv4 && (reach == Reach::Network || target.isLoopback()))
            targets.insert(ipv4);
    }
    return targets;
}

DiscoveryBrowser::DiscoveryBrowser(quint16 port, Reach reach, QObject* parent)
    : QObject(parent), m_port(port), m_reach(reach) {
    // Datagrams to the local network never go through a proxy; asking for the
    // system's proxy settings would only cost the dialog's start.
    m_socket.setProxy(QNetworkProxy::NoProxy);
    connect(&m_socket, &QUdpSocket::readyRead, this, &DiscoveryBrowser::readPending);
    connect(&m_timer, &QTimer::timeout, this, &DiscoveryBrowser::query);
}

void DiscoveryBrowser::start(int intervalMs) {
    query();
    m_timer.start(intervalMs);
}

// The entries stay, so servers() still gives the last list. A later query binds the socket again.
void DiscoveryBrowser::stop() {
    m_timer.stop();
    m_socket.close();
}

void DiscoveryBrowser::query() {
    if (m_reach == Reach::Off)
        return;
    const QHostAddress on = m_reach == Reach::Loopback ? QHostAddress(QHostAddress::LocalHost)
                                                       : QHostAddress(QHostAddress::AnyIPv4);
    // The socket stays bound between rounds, so late answers still arrive. When the bind fails the
    // round does not advance, and no entry ages for a query that was never sent.
    if (m_socket.state() != QAbstractSocket::BoundState && !m_socket.bind(on, 0))
        return;
    ++m_round;
    // Forget servers that stopped answering.
    const auto before = m_entries.size();
    // A server last heard in round 5 is kept through round 5 + kRoundsKept and dropped in the next
    // one.
    std::erase_if(m_entries, [&](const Entry& e) { return m_round - e.seenInRound > kRoundsKept; });
    if (m_entries.size() != before)
        emit serversChanged();

    std::vector<LocalAddress> local;
    if (m_reach == Reach::Network) {
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
            if (!(interface.flags() & QNetworkInterface::IsUp))
                continue;
            for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
                if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol)
                    continue;
                // A broadcast of 0 tells queryTargets that the interface has none.
                local.push_back({entry.ip().toIPv4Address(),
                                 entry.broadcast().isNull() ? 0 : entry.broadcast().toIPv4Address(),
                                 (interface.flags() & QNetworkInterface::IsLoopBack) != 0});
            }
        }
    }
    const std::string query = encodeQuery();
    for (quint32 target : queryTargets(m_reach, local, m_extraTargets)) {
        // A failed send (no route, no network) only means nobody answers there.
        m_socket.writeDatagram(query.data(), static_cast<qint64>(query.size()),
                               QHostAddress(target), m_port);
    }
}

// Merges the waiting answers into the entries and signals at most once for the whole batch.
void DiscoveryBrowser::readPending() {
    bool changed = false;
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram(kReadLimit);
        if (!datagram.isValid())
            continue;
        auto info = decodeAnswer(bytesOf(datagram.data()));
        if (!info)
            continue;
        bool isIpv4 = false;
        const quint32 ipv4 = datagram.senderAddress().toIPv4Address(&isIpv4);
        if (!isIpv4)
            continue;
        // The address text is rebuilt from the IPv4 number, so one server has one spelling and
        // matches its earlier entry.
        FoundServer found{QHostAddress(ipv4).toString(), std::move(*info)};
        auto it = std::find_if(m_entries.begin(), m_entries.end(),
                               [&](const Entry& e) { return e.server.address == found.address; });
        if (it != m_entries.end()) {
            if (!(it->server == found)) {
                it->server = std::move(found);
                changed = true;
            }
            // Renewed even when nothing changed, or a steady server would expire.
            it->seenInRound = m_round;
        } else if (m_entries.size() < kMaxServers) {
            // With kMaxServers entries held, a new server is ignored until one expires; known ones
            // are still updated.
            m_entries.push_back({std::move(found), m_round});
            changed = true;
        }
    }
    if (changed)
        emit serversChanged();
}

std::vector<FoundServer> DiscoveryBrowser::servers() const {
    // A server on this machine answers both on loopback and on the machine's
    // own network addresses; the network address is the one worth listing.
    std::set<quint32> ownAddresses;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        bool isIpv4 = false;
        const quint32 ipv4 = address.toIPv4Address(&isIpv4);
        if (isIpv4 && !address.isLoopback())
            ownAddresses.insert(ipv4);
    }
    // The loopback entry is hidden only when an entry at one of this machine's own addresses has
    // equal info. If any field differs, such as the player count, both are listed.
    auto answeredElsewhere = [&](const Entry& loopback) {
        return std::any_of(m_entries.begin(), m_entries.end(), [&](const Entry& e) {
            return ownAddresses.count(QHostAddress(e.server.address).toIPv4Address()) != 0 &&
                   e.server.info == loopback.server.info;
        });
    };
    std::vector<FoundServer> out;
    for (const Entry& e : m_entries) {
        if (QHostAddress(e.server.address).isLoopback() && answeredElsewhere(e))
            continue;
        out.push_back(e.server);
    }
    std::sort(out.begin(), out.end(), [](const FoundServer& a, const FoundServer& b) {
        return QHostAddress(a.address).toIPv4Address() < QHostAddress(b.address).toIPv4Address();
    });
    return out;
}

}  // namespace numora::discovery
