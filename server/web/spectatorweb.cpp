/*
 * Serves pages over HTTP and the live feed over WebSocket, on one port. Bytes go from readable()
 * to readRequest() and handle() or, once upgraded, to readFrames(); broadcast() keeps each
 * channel's latest state and sends it to that channel's viewers. All but the reading of results
 * pages runs on the object's own thread, so the connection map has no lock. Many calls can end in
 * drop(), which destroys the Connection: code that goes on afterwards must look it up again with
 * find() or heed a false return. setTableCount() comes before any viewer, because it sizes the
 * channels.
 */
#include "spectatorweb.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHostInfo>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <optional>
#include "classview.h"
#include "recordpages.h"
#include "webroutes.h"

namespace numora::server::web {

namespace {

// What a closing connection may still send before it is cut off.
constexpr qint64 kMaxDiscardedBytes = 64 * 1024;

// Read once; a resource that is not built in would be a broken build.
const QByteArray& resourceData(const char* resource) {
    // Needs no lock, since only handle() calls this. A file that cannot be opened is cached as
    // empty data and not tried again. The returned reference stays valid because std::map does not
    // move its entries and none is removed.
    static std::map<std::string, QByteArray> cache;
    auto it = cache.find(resource);
    if (it == cache.end()) {
        QFile file(QString::fromLatin1(resource));
        QByteArray data;
        if (file.open(QIODevice::ReadOnly))
            data = file.readAll();
        it = cache.emplace(resource, data).first;
    }
    return it->second;
}

// The characters HTTP allows in a method or a header name. Empty text is not a token.
bool isToken(const QByteArray& text) {
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
        if (!ok)
            return false;
    }
    return true;
}

// At most 18 digits, so that toLongLong() on an accepted Content-Length cannot overflow: eighteen
// nines still fit in 63 bits.
bool allDigits(const QByteArray& text) {
    return !text.isEmpty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A server's frame: never masked.
QByteArray frame(int opcode, const QByteArray& payload) {
    QByteArray out;
    // The 0x80 bit says the frame is a whole message: a text frame (opcode 1) starts with 0x81.
    out += static_cast<char>(0x80 | opcode);
    const qsizetype n = payload.size();
    // The shortest of three length forms. 125 is written as one byte, 200 as 126, 0x00, 0xC8, and
    // 65536 as 127 followed by eight bytes, the highest first.
    if (n < 126) {
        out += static_cast<char>(n);
    } else if (n < 65536) {
        out += static_cast<char>(126);
        out += static_cast<char>((n >> 8) & 0xFF);
        out += static_cast<char>(n & 0xFF);
    } else {
        out += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8)
            out += static_cast<char>((static_cast<quint64>(n) >> shift) & 0xFF);
    }
    return out + payload;
}

// The head of a viewer's frame at the start of in: its bits and its
// payload's length, or how many more bytes it needs (need > 0).
struct FrameHead {
    // The bytes missing up to the next thing to look at, which can be fewer than the whole head
    // lacks: a single byte gives 1, even if a long length follows.
    qsizetype need = 0;
    bool fin = false;
    bool reserved = false;
    bool masked = false;
    int opcode = 0;
    quint64 length = 0;
    qsizetype size = 2;  // without the mask
};

// Only looks and takes nothing from in, so it can be called again when more has come. The bytes 81
// 85 give fin, opcode 1, masked, length 5 and size 2; 81 FE 01 00 gives length 256 and size 4.
FrameHead frameHead(const QByteArray& in) {
    FrameHead head;
    const auto* b = reinterpret_cast<const unsigned char*>(in.constData());
    const qsizetype have = in.size();
    if (have < 2) {
        head.need = 2 - have;
        return head;
    }
    head.fin = b[0] & 0x80;
    head.reserved = b[0] & 0x70;
    head.opcode = b[0] & 0x0F;
    head.masked = b[1] & 0x80;
    // Up to 125 this is the length itself; 126 and 127 say that it follows in two or eight bytes.
    head.length = b[1] & 0x7F;
    // A broken head is told as it is, before its length is waited for.
    if (head.reserved || !head.masked)
        return head;
    if (head.length == 126) {
        head.size = 4;
        if (have < 4) {
            head.need = 4 - have;
            return head;
        }
        head.length = (quint64{b[2]} << 8) | b[3];
    } else if (head.length == 127) {
        head.size = 10;
        if (have < 10) {
            head.need = 10 - have;
            return head;
        }
        head.length = 0;
        for (int i = 0; i < 8; ++i)
            head.length = (head.length << 8) | b[2 + i];
    }
    return head;
}

// "host", "host:port", "[v6]:port": the host and the port (0 when none is said).
std::optional<std::pair<QString, int>> splitAuthority(const QByteArray& authority) {
    // "Box:8080" gives "box" and 8080, "Box" gives "box" and 0. Brackets are handled first because
    // the colons inside them do not start a port.
    QByteArray host = authority;
    QByteArray port;
    if (authority.startsWith('[')) {
        const qsizetype close = authority.indexOf(']');
        if (close < 0)
            return std::nullopt;
        host = authority.mid(1, close - 1);
        const QByteArray rest = authority.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(':'))
                return std::nullopt;
            port = rest.mid(1);
        }
    } else if (const qsizetype colon = authority.lastIndexOf(':'); colon >= 0) {
        host = authority.left(colon);
        port = authority.mid(colon + 1);
    }
    // A user part ("name@host") is refused rather than stripped.
    if (host.isEmpty() || host.contains('@') || (!port.isEmpty() && !allDigits(port)))
        return std::nullopt;
    const int number = port.isEmpty() ? 0 : port.toInt();
    if (number < 0 || number > 65535)
        return std::nullopt;
    return std::make_pair(QString::fromLatin1(host).toLower(), number);
}

}  // namespace

struct SpectatorWeb::Connection {
    // Request leads to Viewer by an upgrade, or to Closing by an answer, with Answering in between
    // while a results page is read. A Viewer turns to Closing after a close frame. A Closing
    // connection stays in the map until drop() takes it out.
    enum class State { Request, Answering, Viewer, Closing };
    QTcpSocket* socket = nullptr;
    QHostAddress address;
    State state = State::Request;
    QElapsedTimer since;  // accepted; closing: since it began to close
    QByteArray in;        // read and not yet taken
    // A viewer's.
    QElapsedTimer lastHeard;
    // How many frames the viewer may still have taken now. Fractions are kept, so that refills
    // after short intervals add up.
    double frameTokens = 0;
    QElapsedTimer refilled;
    // Payload taken so far of a message whose last frame has not come; 0 between messages.
    qsizetype messageBytes = 0;
    bool inMessage = false;
    int channel = 0;  // of the feed
    // The payload of a ping still to be answered. It is optional because a ping with an empty
    // payload needs its pong too.
    std::optional<QByteArray> pong;
    // Keeps bytesWritten from shutting down the sending side a second time.
    bool halfClosed = false;
    qint64 discarded = 0;
    // Set when the connection is gone: a results page for it stops reading.
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
};

struct SpectatorWeb::Request {
    QByteArray method;
    QByteArray target;  // as it came
    QByteArray version;
    QByteArray length;  // Content-Length, when given
    QString path;       // percent-encoded, as the pages take it
    QString query;      // percent-encoded
    std::vector<std::pair<QByteArray, QByteArray>> headers;  // names in lower case
    // The first header of that name. An absent header and an empty one both give an empty value;
    // has() tells them apart.
    QByteArray value(const char* name) const {
        for (const auto& [key, value] : headers) {
            if (key == name)
                return value;
        }
        return {};
    }
    bool has(const char* name) const {
        return std::any_of(headers.begin(), headers.end(),
                           [name](const auto& h) { return h.first == name; });
    }
    // Searches every header of that name and each of its comma-separated parts: "Connection:
    // keep-alive, Upgrade" has the token "upgrade". The name must be given in lower case, as the
    // names are stored.
    bool hasToken(const char* name, const char* token) const {
        for (const auto& [key, value] : headers) {
            if (key != name)
                continue;
            for (const QByteArray& part : value.split(','))
                if (part.trimmed().compare(token, Qt::CaseInsensitive) == 0)
                    return true;
        }
        return false;
    }
};

SpectatorWeb::SpectatorWeb(WebLimits limits, records::Paths files, QObject* parent)
    : QObject(parent), m_limits(limits), m_files(std::move(files)) {
    // One reader: pages wait for each other rather than share the disk and
    // the processor with the game.
    m_readers.setMaxThreadCount(1);
    m_readers.setExpiryTimeout(5000);
    // Deadlines are looked at four times a second, so a connection can outlast its limit by about
    // 250 ms.
    m_tick.setInterval(250);
    connect(&m_tick, &QTimer::timeout, this, &SpectatorWeb::tick);
    m_tick.start();
}

SpectatorWeb::~SpectatorWeb() {
    // A page still being read stops; its answer then goes nowhere.
    for (auto& [socket, c] : m_connections)
        c->gone->store(true);
    // Pages not yet begun are discarded and the running one is waited for, because its job still
    // posts its answer through this object. The flags are raised first so that limits.stop can end
    // it early.
    m_readers.clear();
    m_readers.waitForDone();
    // Their disconnection must not come back here while they go. Each viewer
    // is told the server is going away (1001), so its page can say the server
    // ended rather than wait for it.
    for (auto& [socket, c] : m_connections) {
        // Otherwise abort() would emit disconnected(), and drop() would erase from the map this
        // loop is walking.
        socket->disconnect(this);
        if (c->state == Connection::State::Viewer) {
            socket->write(frame(8, QByteArray("\x03\xE9", 2)));
            socket->flush();
        }
        socket->abort();
        delete socket;
    }
    m_connections.clear();
}

// Port 0 lets the system choose. Returns the port really listened on, or 0 on failure, with
// m_server null again.
quint16 SpectatorWeb::start(quint16 port, QString* error) {
    m_server = new QTcpServer(this);
    if (!m_server->listen(QHostAddress::Any, port)) {
        if (error)
            *error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return 0;
    }
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections.
        while (m_server->hasPendingConnections())
            accepted(m_server->nextPendingConnection());
    });
    return m_server->serverPort();
}

int SpectatorWeb::viewerCount() const {
    return static_cast<int>(
        std::count_if(m_connections.begin(), m_connections.end(),
                      [](const auto& e) { return e.second->state == Connection::State::Viewer; }));
}

int SpectatorWeb::connectionCount() const {
    return static_cast<int>(
        std::count_if(m_connections.begin(), m_connections.end(),
                      [](const auto& e) { return e.second->state != Connection::State::Closing; }));
}

// Counts viewers only, or else whatever is not closing yet. The tolerant comparison makes an IPv4
// peer and its IPv4-mapped IPv6 form the same address.
int SpectatorWeb::fromAddress(const QHostAddress& address, bool viewers) const {
    int count = 0;
    for (const auto& [socket, c] : m_connections) {
        if (c->address.isEqual(address, QHostAddress::TolerantConversion) &&
            (viewers ? c->state == Connection::State::Viewer
                     : c->state != Connection::State::Closing))
            ++count;
    }
    return count;
}

// Null once drop() has run. Signal handlers and loops keep the socket and ask here, because a kept
// Connection pointer could dangle.
SpectatorWeb::Connection* SpectatorWeb::find(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void SpectatorWeb::accepted(QTcpSocket* socket) {
    if (!socket)
        return;
    // Over the total limit a connection is cut without an answer; the limit per address further
    // down does send one.
    if (connectionCount() >= m_limits.maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    // Closing ones count apart: they have had their answer and go by
    // themselves within lingerMs. When as many linger as may connect, the
    // oldest goes now, so that they never keep a new connection out.
    if (static_cast<int>(m_connections.size()) - connectionCount() >= m_limits.maxConnections) {
        QTcpSocket* oldest = nullptr;
        // Below zero, so that a connection which began to close within this millisecond (elapsed
        // 0) can be picked too. There is one to pick: maxConnections is above 0 once the check
        // before has passed.
        qint64 longest = -1;
        for (const auto& [s, c] : m_connections) {
            if (c->state == Connection::State::Closing && c->since.elapsed() > longest) {
                longest = c->since.elapsed();
                oldest = s;
            }
        }
        drop(oldest);
    }
    socket->setParent(this);
    // Counted before the newcomer is entered. With a limit of 4, the fourth connection finds 3 and
    // stays, the fifth finds 4 and is refused.
    const int sameMachine = fromAddress(socket->peerAddress(), false);
    auto owned = std::make_unique<Connection>();
    Connection& c = *owned;
    c.socket = socket;
    c.address = socket->peerAddress();
    c.since.start();
    // What is not yet taken stays in the kernel: a header of any length, or
    // frames faster than they are taken, cost this server no more than this.
    socket->setReadBufferSize(m_limits.maxRequestBytes);
    // A viewer that stops reading fills this, then the unsent limit: the kernel
    // holds no more of the feed for it than the server does.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                            static_cast<int>(m_limits.kernelSendBytes));
    // Entered even if it is refused below, since the closing relies on the handlers and on tick()
    // finding it. c stays valid: the map takes over the pointer, and the object does not move.
    m_connections.emplace(socket, std::move(owned));
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (Connection* c = find(socket))
            readable(*c);
    });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
        Connection* c = find(socket);
        if (c && c->state == Connection::State::Closing && !c->halfClosed &&
            socket->bytesToWrite() == 0)
            halfClose(*c);
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
    if (sameMachine >= m_limits.maxConnectionsPerAddress) {
        refuse(c, 503, "この機械からの接続が多すぎます。しばらくしてから開いて下さい。");
        return;
    }
    // Bytes that came before readyRead was connected would not be signalled again.
    readable(c);
}

// Destroys the Connection, so every reference to it is dead afterwards. A null or unknown socket
// is ignored, which makes a second call harmless.
void SpectatorWeb::drop(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->second->gone->store(true);
    m_connections.erase(it);
    // Cut before abort(), whose disconnected() would call back here. The socket itself is deleted
    // later because this may run inside one of its own signals.
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SpectatorWeb::readable(Connection& c) {
    QTcpSocket* socket = c.socket;
    switch (c.state) {
        case Connection::State::Request:
        case Connection::State::Viewer: {
            // Only as much is read as keeps c.in within maxRequestBytes; the rest waits in the
            // socket.
            const qint64 room = m_limits.maxRequestBytes - c.in.size();
            if (room > 0)
                c.in += socket->read(room);
            if (c.state == Connection::State::Request)
                readRequest(c);
            else
                readFrames(c);
            return;
        }
        case Connection::State::Answering:
            // Left unread: one request at a time, and the answer closes.
            return;
        case Connection::State::Closing:
            c.discarded += socket->skip(socket->bytesAvailable());
            if (c.discarded > kMaxDiscardedBytes)
                drop(socket);
            return;
    }
}

void SpectatorWeb::tick() {
    // Gathered first and acted on after the walk, because drop() and readable() may erase from
    // m_connections.
    std::vector<QTcpSocket*> late;
    std::vector<QTcpSocket*> waiting;
    for (auto& [socket, c] : m_connections) {
        switch (c->state) {
            case Connection::State::Request:
            case Connection::State::Answering:
                // since runs from the accepting and arriving bytes do not restart it, so a request
                // that trickles in gains no time. The same clock goes on while a results page is
                // read.
                if (c->since.elapsed() > m_limits.requestDeadlineMs)
                    late.push_back(socket);
                break;
            case Connection::State::Viewer:
                // Only the frames of a message renew lastHeard (see takeFrame()); a viewer that
                // sends nothing but pings is dropped as silent.
                if (c->lastHeard.elapsed() > m_limits.silenceDeadlineMs)
                    late.push_back(socket);
                else if (!c->in.isEmpty() || socket->bytesAvailable() > 0)
                    waiting.push_back(socket);
                break;
            case Connection::State::Closing:
                if (c->since.elapsed() > m_limits.lingerMs)
                    late.push_back(socket);
                break;
        }
    }
    for (QTcpSocket* socket : late)
        drop(socket);
    // Frames left waiting for the rate.
    for (QTcpSocket* socket : waiting) {
        if (Connection* c = find(socket))
            readable(*c);
    }
}

// --- HTTP ------------------------------------------------------------------------------------

void SpectatorWeb::readRequest(Connection& c) {
    // Looked for afresh each time bytes arrive. Without it a full buffer can take no more, so the
    // request could never be completed.
    const qsizetype end = c.in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (c.in.size() >= m_limits.maxRequestBytes)
            refuse(c, 431, "request too large");
        return;
    }
    Request request;
    // Each check has already answered the peer when it returns false, so there is nothing left to
    // do but return. Cutting at end + 2 keeps the CRLF of the last header, which readHead()
    // demands of every line.
    if (!readHead(c, c.in.left(end + 2), request) || !checkFraming(c, request) ||
        !readTarget(c, request.target, request))
        return;
    // A body is never taken: refused at once, and the connection closes
    // without reading it.
    if (request.method != "GET")
        return refuse(c, 405, "GET only", "Allow: GET\r\n");
    // "Content-Length: 0" passes, while Transfer-Encoding is refused whatever its value.
    // checkFraming() has let only digits through to this conversion.
    if ((!request.length.isEmpty() && request.length.toLongLong() != 0) ||
        request.has("transfer-encoding"))
        return refuse(c, 413, "no request body is taken");
    // What follows the head is kept: a viewer's first frames may have come in the same read, and
    // upgrade() has them taken.
    c.in.remove(0, end + 4);
    handle(c, request);
}

bool SpectatorWeb::readHead(Connection& c, const QByteArray& head, Request& request) {
    // "GET / HTTP/1.1", "Host: x" and their CRLFs split into three pieces, the last one empty. The
    // header loop ends before that piece.
    const QList<QByteArray> lines = head.split('\n');
    // The request line: method, target, version, one space apart.
    const QByteArray first = lines.first();
    // A doubled space yields an empty extra part, which fails the count of three.
    const QList<QByteArray> parts = first.chopped(first.endsWith('\r') ? 1 : 0).split(' ');
    if (!first.endsWith('\r') || parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty()) {
        refuse(c, 400, "bad request");
        return false;
    }
    request.method = parts[0];
    request.target = parts[1];
    request.version = parts[2];
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
        // "HTTP/2.0" is answered with 505, a version that is not HTTP at all with 400.
        const bool http = request.version.startsWith("HTTP/");
        refuse(c, http ? 505 : 400, http ? "HTTP/1.0 and 1.1 only" : "bad request");
        return false;
    }
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No folded lines, no space before the colon.
        if (!line.endsWith('\r') || colon <= 0 || !isToken(line.left(colon))) {
            refuse(c, 400, "bad request");
            return false;
        }
        // Only the name is lowered; the value loses its carriage return and the spaces around it,
        // so "Host: Box" is kept as "host" and "Box".
        request.headers.emplace_back(line.left(colon).toLower(),
                                     line.mid(colon + 1).chopped(1).trimmed());
    }
    return true;
}

bool SpectatorWeb::checkFraming(Connection& c, Request& request) {
    // One length, and never beside another framing of the body: a request
    // read two ways is a request smuggled past somebody.
    int hosts = 0;
    bool bad = false;
    for (const auto& [name, value] : request.headers) {
        if (name == "content-length") {
            // Repeated lengths are compared as text: "5" twice passes, "5" beside "05" does not.
            // An empty value fails allDigits().
            bad =
                bad || !allDigits(value) || (!request.length.isEmpty() && request.length != value);
            request.length = value;
        }
        hosts += name == "host" ? 1 : 0;
    }
    bad = bad || (!request.length.isEmpty() && request.has("transfer-encoding"));
    // HTTP/1.1 must name its host exactly once; HTTP/1.0 may leave it out.
    bad = bad || hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1");
    if (bad)
        refuse(c, 400, "bad request");
    return !bad;
}

bool SpectatorWeb::readTarget(Connection& c, QByteArray target, Request& request) {
    // The target: a path, or an absolute URI naming this server.
    if (target.startsWith("http://") || target.startsWith("HTTP://")) {
        const QByteArray rest = target.mid(7);
        // The authority ends at the first slash or question mark, whichever is earlier. "box?x=1"
        // gives the authority "box" and, with the slash put in front below, the target "/?x=1".
        const qsizetype pathAt = std::min(rest.indexOf('/') < 0 ? rest.size() : rest.indexOf('/'),
                                          rest.indexOf('?') < 0 ? rest.size() : rest.indexOf('?'));
        const auto authority = splitAuthority(rest.left(pathAt));
        if (!authority) {
            refuse(c, 400, "bad request");
            return false;
        }
        // Here a name must be one of this machine's own, and a port, when given, the one listened
        // on.
        if (!ourHost(authority->first, c, true) ||
            (authority->second != 0 && authority->second != m_server->serverPort())) {
            refuse(c, 421, "not this server");
            return false;
        }
        target = rest.mid(pathAt);
        if (!target.startsWith('/'))
            target.prepend('/');
    } else if (!target.startsWith('/')) {
        refuse(c, 400, "bad request");
        return false;
    }
    // Checked even after an absolute target has passed. Only the host part counts here; its port
    // is not compared.
    if (request.has("host")) {
        const auto host = splitAuthority(request.value("host"));
        // A name cannot be told from here; an address must be one of this machine's.
        if (!host || !ourHost(host->first, c, false)) {
            refuse(c, host ? 421 : 400, host ? "not this server" : "bad request");
            return false;
        }
    }
    const QUrl url = QUrl::fromEncoded(target);
    if (!url.isValid()) {
        refuse(c, 400, "bad request");
        return false;
    }
    request.path = url.path(QUrl::FullyEncoded);
    request.query = url.query(QUrl::FullyEncoded);
    return true;
}

// host must be in lower case, as splitAuthority() returns it, since names are compared exactly.
// Text that does not parse as an IP address is taken for a name: accepted as it is without
// namesToo, otherwise held against localhost and this machine's name, with or without ".local".
bool SpectatorWeb::ourHost(const QString& host, const Connection& c, bool namesToo) const {
    QHostAddress address;
    if (!address.setAddress(host)) {
        if (!namesToo)
            return true;
        const QString self = QHostInfo::localHostName().toLower();
        return host == QLatin1String("localhost") || host == self ||
               host == self + QLatin1String(".local");
    }
    if (address.isLoopback() ||
        address.isEqual(c.socket->localAddress(), QHostAddress::TolerantConversion))
        return true;
    // The interfaces are listed only when neither loopback nor the address this connection came in
    // on has settled it.
    const auto mine = QNetworkInterface::allAddresses();
    return std::any_of(mine.begin(), mine.end(), [&](const QHostAddress& a) {
        return a.isEqual(address, QHostAddress::TolerantConversion);
    });
}

void SpectatorWeb::handle(Connection& c, const Request& request) {
    const bool upgrading = request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
    const Route to = route(request.path.toStdString(), upgrading, m_tables);
    switch (to.kind) {
        case Route::Kind::NotFound:
            return refuse(c, 404, "not found");
        case Route::Kind::Feed:
            // The connection is not a Viewer yet, so it is not in its own address's count: the
            // address may reach maxViewersPerAddress and the next one is refused.
            if (placesTaken() >= m_limits.maxViewers ||
                fromAddress(c.address, true) >= m_limits.maxViewersPerAddress)
                return refuse(c, 503, "満員です。");
            // upgrade() and message() index m_views with this and do not check it, so route() has
            // to stay within the channels that m_tables gives.
            c.channel = to.channel;
            return upgrade(c, request);
        case Route::Kind::Results:
            // m_resultsPages includes the pages queued for the one reader, not just the page being
            // read.
            if (placesTaken() >= m_limits.maxViewers || m_resultsPages >= m_limits.maxResultsPages)
                return refuse(c, 503, "混み合っています。しばらくしてから開いて下さい。");
            return serveResults(c, request.path.toStdString(), request.query.toStdString());
        case Route::Kind::File:
            if (placesTaken() >= m_limits.maxViewers)
                return refuse(c, 503, "満員です。しばらくしてから開いて下さい。");
            return answer(c, Response::page(200, to.mimeType, resourceData(to.resource),
                                            Response::Caching::Revalidate));
    }
}

// Every HTTP answer ends its connection, so there is no second request to wait for. finish() may
// drop it at once: c must not be used afterwards.
void SpectatorWeb::answer(Connection& c, const Response& response) {
    c.socket->write(response.bytes());
    finish(c);
}

void SpectatorWeb::refuse(Connection& c, int status, const char* text,
                          const QByteArray& extraHeaders) {
    answer(c, Response::refusal(status, text, extraHeaders));
}

void SpectatorWeb::finish(Connection& c) {
    if (c.state == Connection::State::Closing)
        return;
    // Set before the calls below, because readable() acts on the state. The restarted clock is
    // what lingerMs and the choice of the oldest closing connection are measured by.
    c.state = Connection::State::Closing;
    c.since.restart();
    c.in.clear();
    c.pong.reset();
    // With nothing left to write, no bytesWritten would come to do this.
    if (c.socket->bytesToWrite() == 0)
        halfClose(c);
    // Throws away what is already waiting in the socket, for which no new readyRead is due. This
    // may end in drop().
    readable(c);
}

// The answer is all in the kernel: the end of it goes after it, and what the
// peer still sends is thrown away until it closes too (a close with unread
// data would reset the connection, and the answer with it).
void SpectatorWeb::halfClose(Connection& c) {
    // Marked before flush(), which can emit bytesWritten and so come back here.
    c.halfClosed = true;
    c.socket->flush();
    ::shutdown(static_cast<int>(c.socket->socketDescriptor()), SHUT_WR);
}

void SpectatorWeb::serveResults(Connection& c, const std::string& path, const std::string& query) {
    // From here readable() leaves the socket alone, and the posted answer knows by this state that
    // it is still wanted.
    c.state = Connection::State::Answering;
    QPointer<QTcpSocket> connection(c.socket);
    records::Limits limits = m_limits.records;
    // Counted from the accepting, not from now: with a limit of 2000 ms, a request that took 400
    // ms to arrive leaves 1600 ms, and waiting for the reader uses those up too.
    const auto deadline = std::chrono::steady_clock::now() -
                          std::chrono::milliseconds(c.since.elapsed()) +
                          std::chrono::milliseconds(m_limits.resultsDeadlineMs);
    // Holds the shared flag rather than the Connection, which drop() may destroy while the reader
    // still asks.
    limits.stop = [gone = c.gone, deadline] {
        return gone->load() || std::chrono::steady_clock::now() >= deadline;
    };
    // Raised here and lowered in the posted call, both on this object's thread, so a plain count
    // will do.
    ++m_resultsPages;
    m_readers.start([this, connection, path, query, files = m_files, limits] {
        // Below the web thread, which is below the game.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 15);
        records::Page page = records::respond(path, query, files, limits);
        // Back to this object's thread, since the socket and the map may be touched only there.
        QMetaObject::invokeMethod(
            this,
            [this, connection, page = std::move(page)] {
                // Before the early return, so that a page whose connection has gone frees its
                // place as well.
                --m_resultsPages;
                Connection* c = connection ? find(connection.data()) : nullptr;
                if (!c || c->state != Connection::State::Answering)
                    return;
                answer(*c, Response::page(page.status, "text/html; charset=utf-8",
                                          QByteArray::fromStdString(page.html),
                                          Response::Caching::Never));
            },
            Qt::QueuedConnection);
    });
}

// --- WebSocket -------------------------------------------------------------------------------

void SpectatorWeb::upgrade(Connection& c, const Request& request) {
    const QByteArray key = request.value("sec-websocket-key");
    // The Connection header may list several tokens, and the key must be valid base64 for exactly
    // 16 bytes.
    if (!request.hasToken("connection", "upgrade") ||
        request.value("sec-websocket-version") != "13" ||
        QByteArray::fromBase64(key, QByteArray::AbortOnBase64DecodingErrors).size() != 16)
        return refuse(c, 400, "bad request", "Sec-WebSocket-Version: 13\r\n");
    // The key goes into the hash as the text that was sent, not decoded.
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    c.state = Connection::State::Viewer;
    c.lastHeard.start();
    c.refilled.start();
    c.frameTokens = m_limits.frameBurst;
    c.socket->write(switchingProtocols(accept));
    // A newcomer gets the last state at once, with the time since then added to its age: joining
    // 1200 ms after a broadcast of age 0, it is told 1200. Before the first broadcast the state is
    // empty and nothing is sent.
    const View& view = m_views[c.channel];
    if (!view.state.isEmpty() && !queue(c, frame(1, message(c.channel, view.age.elapsed()))))
        return;
    // Frames that came along with the request are already in c.in and will cause no signal.
    readFrames(c);
}

// Takes the whole frame or none of it. False means the viewer had too much unsent and has been
// dropped, so c is gone.
bool SpectatorWeb::queue(Connection& c, const QByteArray& bytes) {
    if (c.socket->bytesToWrite() + bytes.size() > m_limits.maxUnsentBytes) {
        drop(c.socket);
        return false;
    }
    c.socket->write(bytes);
    return true;
}

// The code goes out high byte first: 1002 is 03 EA. finish() is only for a connection that queue()
// has not dropped; either way the caller must leave c alone.
void SpectatorWeb::closeViewer(Connection& c, quint16 code) {
    QByteArray payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    if (queue(c, frame(8, payload)))
        finish(c);
}

void SpectatorWeb::readFrames(Connection& c) {
    QTcpSocket* socket = c.socket;
    // restart() gives the milliseconds since the last refill. At 20 frames a second, 250 ms add 5
    // tokens, and frameBurst caps what a quiet viewer can save up.
    const double refill = c.refilled.restart() * m_limits.framesPerSecond / 1000.0;
    c.frameTokens = std::min<double>(m_limits.frameBurst, c.frameTokens + refill);
    while (c.frameTokens >= 1) {
        const FrameHead head = frameHead(c.in);
        if (head.need > 0)
            break;
        // A viewer's frames are masked, with no extensions.
        if (head.reserved || !head.masked)
            return closeViewer(c, 1002);
        // Opcodes from 8 up are control frames. They must be whole and short, and they may come
        // between the frames of a message without touching inMessage.
        const bool control = head.opcode & 0x08;
        if (control && (!head.fin || head.length > 125 || head.opcode > 0xA))
            return closeViewer(c, 1002);
        // A continuation (opcode 0) needs a message under way, while text and binary (1 and 2)
        // need that none is. 3 to 7 are refused.
        if (!control && (head.opcode > 2 || (head.opcode == 0) != c.inMessage))
            return closeViewer(c, 1002);
        if (!control && c.messageBytes + head.length > m_limits.maxIncomingMessage)
            return closeViewer(c, 1009);
        // Head, four mask bytes and payload: a short frame of 5 bytes takes 2 + 4 + 5 = 11. Until
        // they are all here nothing is taken, and the head is read again next time.
        const qsizetype whole = head.size + 4 + static_cast<qsizetype>(head.length);
        if (c.in.size() < whole)
            break;
        QByteArray payload = c.in.mid(head.size + 4, static_cast<qsizetype>(head.length));
        // The mask repeats every four bytes, so payload byte 5 is combined with mask byte 1. It is
        // read from c.in, which is why the frame is removed only afterwards.
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ c.in[head.size + (i % 4)]);
        c.in.remove(0, whole);
        c.frameTokens -= 1;
        if (!takeFrame(c, head.opcode, head.fin, payload))
            return;
        // Bytes already waiting in the socket bring no new signal, so the loop fetches them
        // itself. Whatever the rate still holds back is picked up by tick().
        if (c.in.size() < m_limits.maxRequestBytes / 2 && socket->bytesAvailable() > 0)
            c.in += socket->read(m_limits.maxRequestBytes - c.in.size());
    }
    if (c.pong) {
        const QByteArray pong = frame(0xA, *c.pong);
        // Cleared before queue(), after which c may no longer exist.
        c.pong.reset();
        if (!queue(c, pong))
            return;
    }
    // Frames keep coming faster than they are taken, until what waits fills
    // the buffer: a flood, not a viewer.
    if (c.frameTokens < 1 && c.in.size() >= m_limits.maxRequestBytes)
        closeViewer(c, 1008);
}

// False when the viewer is closing, and then c may be gone. A pong matches no branch and is
// ignored.
bool SpectatorWeb::takeFrame(Connection& c, int opcode, bool fin, QByteArray payload) {
    if (opcode == 0x9) {
        // Only the last of the pings read together is answered.
        c.pong = std::move(payload);
    } else if (opcode == 0x8) {
        // The viewer's own code is sent back: 03 E8 is answered with 1000. So is a close frame too
        // short to hold a code.
        closeViewer(c, payload.size() >= 2
                           ? static_cast<quint16>((static_cast<unsigned char>(payload[0]) << 8) |
                                                  static_cast<unsigned char>(payload[1]))
                           : 1000);
        return false;
    } else if (!(opcode & 0x08)) {
        // What a viewer says is a sign of life and nothing more.
        c.inMessage = !fin;
        // Frames of 100, 50 and 20 bytes take this to 100, then 150, then back to 0 with the last.
        c.messageBytes = fin ? 0 : c.messageBytes + payload.size();
        c.lastHeard.restart();
    }
    return true;
}

// The state goes in as it stands, so it must already be JSON, and an empty one would leave the
// object malformed. The channel must be a valid index.
QByteArray SpectatorWeb::message(int channel, qint64 extraAgeMs) const {
    const View& view = m_views[channel];
    return "{\"age\":" + QByteArray::number(view.ageAtArrival + extraAgeMs) +
           ",\"state\":" + view.state + "}";
}

void SpectatorWeb::setTableCount(int tables) {
    // 1 gives one view, 6 give seven: channels 0 to 6. Assigning fresh views also forgets the
    // states sent so far.
    m_tables = std::clamp(tables, 1, spectator::ClassView::kMaxTables);
    // A game has its one channel; a class, the glance and each table.
    m_views.assign(m_tables == 1 ? 1 : m_tables + 1, View{});
}

void SpectatorWeb::broadcast(int channel, const QByteArray& state, qint64 ageMs) {
    if (channel < 0 || channel >= static_cast<int>(m_views.size()))
        return;
    View& view = m_views[channel];
    // Kept even when nobody is watching, for viewers who join later.
    view.state = state;
    view.ageAtArrival = ageMs;
    view.age.restart();
    // Built once for all viewers of the channel, since a server's frame has no mask of its own per
    // connection.
    const QByteArray text = frame(1, message(channel, 0));
    // The sockets are listed first because queue() may drop a slow viewer and so change
    // m_connections.
    std::vector<QTcpSocket*> viewers;
    for (auto& [socket, c] : m_connections) {
        if (c->state == Connection::State::Viewer && c->channel == channel)
            viewers.push_back(socket);
    }
    for (QTcpSocket* socket : viewers) {
        if (Connection* c = find(socket))
            queue(*c, text);
    }
}

}  // namespace numora::server::web
