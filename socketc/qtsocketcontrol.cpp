#include "qtsocketcontrol.h"

#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDeadlineTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace numora::socketc {
namespace {

constexpr int kErrorMessageTooLong = 10040;  // the peer sent an endless piece
constexpr int kErrorConnectionReset = 10054;
constexpr int kErrorNoBufferSpace = 10055;  // the peer does not read what it is sent

int errorCode(QAbstractSocket::SocketError error) {
    // Codes in the range programs know from other socket layers; none relies on them.
    switch (error) {
        case QAbstractSocket::ConnectionRefusedError: return 10061;
        case QAbstractSocket::RemoteHostClosedError: return 10054;
        case QAbstractSocket::HostNotFoundError: return 11001;
        case QAbstractSocket::SocketTimeoutError: return 10060;
        case QAbstractSocket::NetworkError: return 10050;
        default: return 10000 + static_cast<int>(error);
    }
}

// Writes the text and its closing back-quote with one call, without waiting:
// how much of the two the kernel took (nothing on an error).
std::size_t sendMarked(int fd, const std::string& text) {
    char mark = '`';
    iovec parts[2] = {{const_cast<char*>(text.data()), text.size()}, {&mark, 1}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

}  // namespace

// The lane writes on a descriptor of its own, a duplicate of the socket's: it
// stays valid until the control shuts the lane, so a lane never writes into a
// connection that took the number of one Qt has closed meanwhile. Everything
// but the lane's own Send runs on the control's thread, under the lock.
class QtSocketControl::Lane : public SendLane {
public:
    Lane(QtSocketControl* control, int handle, std::uint64_t serial, int ownFd)
        : fd(ownFd), m_control(control), m_handle(handle), m_serial(serial) {}
    ~Lane() override { shut(); }

    bool Send(const std::string& text) override {
        const std::lock_guard hold(lock);
        if (fd < 0) return false;
        std::size_t sent = 0;
        if (qtUnsent == 0 && backlog.empty()) {
            sent = sendMarked(fd, text);
            if (sent == text.size() + 1) return true;
        }
        // Behind text that waits, or more than the kernel took at once: the
        // control's thread passes it on after what waits. An error shows there
        // too, when Qt writes it.
        const bool post = backlog.empty();
        if (sent < text.size()) backlog.append(text, sent);
        backlog += '`';
        if (qtUnsent + static_cast<qint64>(backlog.size()) > kMaxUnsent) {
            shut();
            QMetaObject::invokeMethod(
                m_control,
                [control = m_control, handle = m_handle, serial = m_serial] {
                    Entry* e = control->find(handle, serial);
                    if (!e || e->state == kFailed) return;
                    e->cutOff = true;
                    control->fail(handle, e, kErrorNoBufferSpace);
                },
                Qt::QueuedConnection);
            return true;  // as Send: accepted, and the cut-off reported later
        }
        if (post) {
            QMetaObject::invokeMethod(
                m_control,
                [control = m_control, handle = m_handle, serial = m_serial] {
                    Entry* e = control->find(handle, serial);
                    if (!e || !e->lane) return;
                    {
                        const std::lock_guard held(e->lane->lock);
                        control->passBacklog(e);
                    }
                    control->watchUnsent(handle, e);
                },
                Qt::QueuedConnection);
        }
        return true;
    }

    void shut() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        backlog.clear();
    }

    std::mutex lock;
    int fd = -1;          // the lane's own; -1 once shut
    qint64 qtUnsent = 0;  // what Qt's buffer of the connection holds
    std::string backlog;  // sent on the lane behind text that waited

private:
    QtSocketControl* const m_control;
    const int m_handle;
    const std::uint64_t m_serial;
};

QtSocketControl::QtSocketControl() = default;

QtSocketControl::~QtSocketControl() {
    for (auto& [handle, entry] : m_entries) {
        shutLane(*entry, true);
        release(*entry);
    }
    // Closed connections linger until their text is out; the program is ending,
    // so wait for that here, within a bound, instead of in the event loop.
    const QDeadlineTimer deadline(kFinalFlushMs);
    for (QTcpSocket* socket : findChildren<QTcpSocket*>()) {
        while (socket->bytesToWrite() > 0 && socket->state() != QAbstractSocket::UnconnectedState &&
               !deadline.hasExpired()) {
            if (!socket->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) break;
        }
    }
}

int QtSocketControl::allocate(std::unique_ptr<Entry> entry) {
    entry->serial = ++m_lastSerial;
    int handle = 0;
    while (m_entries.count(handle)) ++handle;
    m_entries[handle] = std::move(entry);
    return handle;
}

QtSocketControl::Entry* QtSocketControl::find(int handle, std::uint64_t serial) {
    auto it = m_entries.find(handle);
    if (it == m_entries.end()) return nullptr;
    if (serial && it->second->serial != serial) return nullptr;
    return it->second.get();
}

void QtSocketControl::shutLane(Entry& entry, bool passOn) {
    if (!entry.lane) return;
    const std::lock_guard hold(entry.lane->lock);
    if (passOn && entry.socket && entry.state == kConnected && !entry.lane->backlog.empty())
        entry.socket->write(entry.lane->backlog.data(),
                            static_cast<qint64>(entry.lane->backlog.size()));
    entry.lane->shut();
}

void QtSocketControl::passBacklog(Entry* entry) {
    Lane& lane = *entry->lane;
    if (lane.fd < 0 || !entry->socket) return;
    if (!lane.backlog.empty()) {
        entry->socket->write(lane.backlog.data(), static_cast<qint64>(lane.backlog.size()));
        lane.backlog.clear();
        entry->socket->flush();
    }
    lane.qtUnsent = entry->socket->bytesToWrite();
}

void QtSocketControl::watchUnsent(int handle, Entry* entry) {
    if (entry->cutOff || !entry->socket || entry->socket->bytesToWrite() <= kMaxUnsent) return;
    // Reported from the event loop, not from inside the caller's send.
    entry->cutOff = true;
    if (entry->lane) {
        const std::lock_guard hold(entry->lane->lock);
        entry->lane->shut();
    }
    QTimer::singleShot(0, this, [this, handle, serial = entry->serial] {
        if (Entry* e = find(handle, serial)) fail(handle, e, kErrorNoBufferSpace);
    });
}

std::shared_ptr<SendLane> QtSocketControl::OpenLane(int handle) {
    Entry* entry = find(handle);
    if (!entry || entry->state != kConnected || !entry->socket || entry->cutOff) return nullptr;
    if (entry->lane) return entry->lane;
    const qintptr fd = entry->socket->socketDescriptor();
    const int own = fd < 0 ? -1 : ::fcntl(static_cast<int>(fd), F_DUPFD_CLOEXEC, 0);
    if (own < 0) return nullptr;
    entry->lane = std::make_shared<Lane>(this, handle, entry->serial, own);
    entry->lane->qtUnsent = entry->socket->bytesToWrite();
    // Queued: Qt says it wrote from inside a flush, which runs under the lock.
    connect(
        entry->socket, &QTcpSocket::bytesWritten, this,
        [this, handle, serial = entry->serial] {
            Entry* e = find(handle, serial);
            if (!e || !e->lane || !e->socket) return;
            const std::lock_guard hold(e->lane->lock);
            e->lane->qtUnsent = e->socket->bytesToWrite();
        },
        Qt::QueuedConnection);
    return entry->lane;
}

void QtSocketControl::release(Entry& entry) {
    if (entry.server) {
        entry.server->disconnect();
        entry.server->close();
        entry.server->deleteLater();
    }
    if (entry.socket) {
        QTcpSocket* socket = entry.socket;
        socket->disconnect();
        const QAbstractSocket::SocketState state = socket->state();
        if (state == QAbstractSocket::HostLookupState || state == QAbstractSocket::ConnectingState) {
            // Nothing was sent yet; a graceful close would wait for the
            // connection to come up first, and go on trying until it does.
            socket->abort();
            socket->deleteLater();
        } else {
            discardUnread(socket);
            // Let what was sent go out before the connection closes.
            QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
        }
    }
    if (entry.quiet) {
        entry.quiet->stop();
        entry.quiet->deleteLater();
    }
    entry.server = nullptr;
    entry.socket = nullptr;
    entry.quiet = nullptr;
}

// Closing a socket that still has unread text makes the kernel reset the
// connection and throw away what it had not yet sent; read that text away first,
// so the last messages sent still reach the peer.
void QtSocketControl::discardUnread(QTcpSocket* socket) {
    if (!socket->isOpen()) return;
    socket->readAll();
    const auto fd = socket->socketDescriptor();
    if (fd < 0) return;
    // Bounded, so that a peer that never stops sending cannot hold us here.
    char sink[4096];
    for (int i = 0; i < 64 && ::recv(static_cast<int>(fd), sink, sizeof sink, MSG_DONTWAIT) > 0;
         ++i) {
    }
}

int QtSocketControl::Listen(int port) {
    auto entry = std::make_unique<Entry>();
    auto* server = new QTcpServer(this);
    if (!server->listen(QHostAddress::Any, static_cast<quint16>(port))) {
        m_listenError = server->errorString().toStdString();
        delete server;
        return -1;
    }
    m_listenError.clear();
    entry->server = server;
    entry->state = kListening;
    int handle = allocate(std::move(entry));
    const std::uint64_t serial = m_entries[handle]->serial;
    connect(server, &QTcpServer::newConnection, this, [this, handle, serial] {
        if (find(handle, serial)) acceptPending(handle);
    });
    return handle;
}

void QtSocketControl::acceptPending(int listenHandle) {
    Entry* listener = find(listenHandle);
    while (listener && listener->server && listener->server->hasPendingConnections()) {
        QTcpSocket* socket = listener->server->nextPendingConnection();
        socket->setParent(this);
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        auto entry = std::make_unique<Entry>();
        entry->socket = socket;
        entry->state = kConnected;
        Entry* raw = entry.get();
        int handle = allocate(std::move(entry));
        const std::uint64_t serial = raw->serial;
        watch(handle, raw);
        if (m_events) m_events->OnAccept(listenHandle, handle);
        if (find(handle, serial) && m_events) m_events->OnConnect(handle);
        // Text that came with the connection is in the buffer already.
        if (Entry* still = find(handle, serial); still && still->socket &&
                                                 still->socket->bytesAvailable() > 0) {
            QTimer::singleShot(0, this, [this, handle, serial] {
                if (Entry* e = find(handle, serial)) readArrived(handle, e);
            });
        }
        listener = find(listenHandle);
    }
}

int QtSocketControl::Connect(const std::string& host, int port) {
    if (port <= 0 || port > 65535) return -1;
    auto entry = std::make_unique<Entry>();
    auto* socket = new QTcpSocket(this);
    entry->socket = socket;
    entry->state = kConnecting;
    Entry* raw = entry.get();
    int handle = allocate(std::move(entry));
    const std::uint64_t serial = raw->serial;
    watch(handle, raw);
    connect(socket, &QTcpSocket::connected, this, [this, handle, serial] {
        Entry* e = find(handle, serial);
        if (!e) return;
        e->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        e->state = kConnected;
        if (m_events) m_events->OnConnect(handle);
    });
    socket->connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
    return handle;
}

void QtSocketControl::watch(int handle, Entry* entry) {
    const std::uint64_t serial = entry->serial;
    // Read a bounded amount at a time, so that a peer writing megabytes at once
    // never has them all in memory; the rest waits in the kernel.
    entry->socket->setReadBufferSize(kReadChunk);
    entry->quiet = new QTimer(this);
    entry->quiet->setSingleShot(true);
    entry->quiet->setTimerType(Qt::PreciseTimer);
    connect(entry->quiet, &QTimer::timeout, this, [this, handle, serial] {
        if (Entry* e = find(handle, serial))
            quietPassed(handle, e);
    });
    connect(entry->socket, &QTcpSocket::readyRead, this, [this, handle, serial] {
        if (Entry* e = find(handle, serial)) readArrived(handle, e);
    });
    // The end of a connection can show inside Send, which writes at once; it is
    // reported from the event loop, never from inside the program's own send.
    connect(
        entry->socket, &QTcpSocket::errorOccurred, this,
        [this, handle, serial](QAbstractSocket::SocketError error) {
            if (Entry* e = find(handle, serial)) fail(handle, e, errorCode(error));
        },
        Qt::QueuedConnection);
    connect(
        entry->socket, &QTcpSocket::disconnected, this,
        [this, handle, serial] {
            if (Entry* e = find(handle, serial)) fail(handle, e, kErrorConnectionReset);
        },
        Qt::QueuedConnection);
}

void QtSocketControl::readArrived(int handle, Entry* entry) {
    if (!entry->socket || entry->state == kFailed) return;
    const QByteArray data = entry->socket->readAll();
    if (data.isEmpty()) return;
    for (char c : data) {
        if (c == '`' && entry->last == '`')
            entry->marks = true;
        entry->last = c;
        entry->run = c == '`' ? 0 : entry->run + 1;
        if (entry->run > kMaxRun) {
            // An endless piece would be buffered without bound: cut the peer off.
            entry->held.clear();
            fail(handle, entry, kErrorMessageTooLong);
            return;
        }
    }
    entry->held.append(data.constData(), static_cast<std::size_t>(data.size()));
    const std::size_t before = entry->ready.size();
    // Whole pieces run up to the last back-quote; when the text ends with one
    // (the sender's closing mark) every piece is whole.
    const std::size_t whole =
        entry->held.back() == '`' ? entry->held.size() : entry->held.rfind('`');
    if (whole != std::string::npos && whole > 0) {
        entry->ready.append(entry->held, 0, whole);
        entry->held.erase(0, whole);
    }
    awaitQuiet(entry);
    // Back-quotes alone hold no message (a marker whose text came earlier).
    const bool arrived = entry->ready.find_first_not_of('`', before) != std::string::npos;
    if (!arrived || !m_events)
        return;
    const std::uint64_t serial = entry->serial;
    m_events->OnDataArrival(handle);
    // The program's own time over the text is no silence of the peer's: the
    // quiet is counted from when it is ready for more.
    if (Entry* still = find(handle, serial); still && still->quiet && still->quiet->isActive())
        awaitQuiet(still);
}

void QtSocketControl::awaitQuiet(Entry* entry) {
    if (entry->held.empty()) {
        entry->quiet->stop();
    } else {
        entry->quiet->start(entry->marks ? kMarkedQuietMs : kQuietMs);
    }
}

void QtSocketControl::quietPassed(int handle, Entry* entry) {
    if (entry->socket && entry->socket->bytesAvailable() > 0) {
        // Read already, and not yet taken: the line was not quiet.
        readArrived(handle, entry);
        return;
    }
    int waiting = 0;
    const auto fd = entry->socket ? entry->socket->socketDescriptor() : -1;
    if (fd >= 0 && ::ioctl(static_cast<int>(fd), FIONREAD, &waiting) == 0 && waiting > 0) {
        // Text waits in the kernel while the program was busy elsewhere (a loop
        // that leaves the sockets alone): the line was not quiet either, and
        // the socket's own turn reads it.
        awaitQuiet(entry);
        return;
    }
    flushHeld(handle, entry);
}

void QtSocketControl::flushHeld(int handle, Entry* entry) {
    if (entry->held.empty()) return;
    entry->ready += entry->held;
    entry->held.clear();
    if (m_events) m_events->OnDataArrival(handle);
}

void QtSocketControl::fail(int handle, Entry* entry, int code) {
    if (entry->state == kFailed) return;
    // Whatever the peer sent before it went away is still delivered first.
    if (entry->socket && entry->socket->bytesAvailable() > 0 && code != kErrorMessageTooLong) {
        const std::uint64_t serial = entry->serial;
        readArrived(handle, entry);
        entry = find(handle, serial);
        if (!entry || entry->state == kFailed) return;
    }
    if (!entry->held.empty()) {
        const std::uint64_t serial = entry->serial;
        flushHeld(handle, entry);
        entry = find(handle, serial);
        if (!entry || entry->state == kFailed) return;
    }
    entry->state = kFailed;
    shutLane(*entry, false);
    if (entry->quiet) entry->quiet->stop();
    if (entry->socket) {
        entry->socket->disconnect(this);
        entry->socket->abort();
    }
    // The handle stays taken until the program closes it, so that a late Close
    // never hits a new connection that took its number.
    if (m_events) m_events->OnError(handle, code);
}

bool QtSocketControl::Close(int handle) {
    auto it = m_entries.find(handle);
    if (it == m_entries.end()) return false;
    std::unique_ptr<Entry> entry = std::move(it->second);
    m_entries.erase(it);
    shutLane(*entry, true);
    release(*entry);
    return true;
}

std::string QtSocketControl::GetData(int handle) {
    Entry* entry = find(handle);
    if (!entry) return {};
    std::string data;
    data.swap(entry->ready);
    return data;
}

bool QtSocketControl::Send(int handle, const std::string& text) {
    Entry* entry = find(handle);
    if (!entry || entry->state != kConnected || !entry->socket || entry->cutOff ||
        !entry->socket->isOpen()) {
        return false;  // also when the end is known but not yet reported
    }
    // With a lane open, its text keeps its place before this one.
    std::unique_lock<std::mutex> hold;
    if (entry->lane) {
        hold = std::unique_lock(entry->lane->lock);
        passBacklog(entry);
    }
    // Straight into the kernel when nothing of the connection waits before it:
    // Qt's buffered write adds a copy and two changes of the write watch to
    // every message, and a server of a class sends forty messages a
    // millisecond. What the kernel does not take at once goes after it through
    // Qt's buffer, in order; an error is left to Qt's write, which reports it
    // from the event loop as always.
    std::size_t sent = 0;
    const qintptr fd = entry->socket->socketDescriptor();
    if (fd >= 0 && entry->socket->bytesToWrite() == 0) {
        sent = sendMarked(static_cast<int>(fd), text);
        if (sent == text.size() + 1) return true;
    }
    QByteArray rest;
    if (sent < text.size())
        rest = QByteArray(text.data() + sent, static_cast<qsizetype>(text.size() - sent));
    rest.append('`');
    if (entry->socket->write(rest) != rest.size()) return false;
    // Into the kernel now, without blocking: the caller may sleep before the
    // event loop runs again, and the wait is meant to be seen on the wire.
    entry->socket->flush();
    if (entry->lane) entry->lane->qtUnsent = entry->socket->bytesToWrite();
    if (hold.owns_lock()) hold.unlock();
    watchUnsent(handle, entry);
    return true;
}

std::string QtSocketControl::PeerAddress(int handle) {
    Entry* entry = find(handle);
    if (!entry || !entry->socket) return {};
    QHostAddress address = entry->socket->peerAddress();
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped) address = QHostAddress(v4);
    return address.toString().toStdString();
}

int QtSocketControl::GetState(int handle) {
    Entry* entry = find(handle);
    return entry ? entry->state : 0;
}

int QtSocketControl::SocketCount() { return m_entries.empty() ? 0 : m_entries.rbegin()->first + 1; }

}  // namespace numora::socketc

extern "C" __attribute__((visibility("default"))) numora::SocketControl* numoraCreateSocketControl() {
    return new numora::socketc::QtSocketControl();
}

extern "C" __attribute__((visibility("default"))) int numoraSocketControlRevision() {
    return numora::kSocketControlRevision;
}
