#include "spectatorweb.h"

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>
#include <QHostInfo>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <optional>
#include "numora/qtplatform.h"
#include "spectator.h"
#include "recordpages.h"

namespace numora::server::web {

namespace {

// The page may load its own files and open its own feed, nothing from anywhere else.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "img-src 'self'; connect-src 'self' ws: wss:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

// What a closing connection may still send before it is cut off.
constexpr qint64 kMaxDiscardedBytes = 64 * 1024;

// Read once; a resource that is not built in would be a broken build.
const QByteArray& resourceData(const char* resource) {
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

QByteArray reason(int status) {
    switch (status) {
        case 101:
            return "Switching Protocols";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 413:
            return "Content Too Large";
        case 421:
            return "Misdirected Request";
        case 431:
            return "Request Header Fields Too Large";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Error";
    }
}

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

bool allDigits(const QByteArray& text) {
    return !text.isEmpty() && text.size() <= 18 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A server's frame: never masked.
QByteArray frame(int opcode, const QByteArray& payload) {
    QByteArray out;
    out += static_cast<char>(0x80 | opcode);
    const qsizetype n = payload.size();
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

// "host", "host:port", "[v6]:port": the host and the port (0 when none is said).
std::optional<std::pair<QString, int>> splitAuthority(const QByteArray& authority) {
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
    if (host.isEmpty() || host.contains('@') || (!port.isEmpty() && !allDigits(port)))
        return std::nullopt;
    const int number = port.isEmpty() ? 0 : port.toInt();
    if (number < 0 || number > 65535)
        return std::nullopt;
    return std::make_pair(QString::fromLatin1(host).toLower(), number);
}

}  // namespace

const std::vector<PageFile>& pageFiles() {
    static const std::vector<PageFile> files = {
        {"/", ":/numora/web/index.html", "text/html; charset=utf-8"},
        {"/index.html", ":/numora/web/index.html", "text/html; charset=utf-8"},
        {"/app.js", ":/numora/web/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", ":/numora/web/style.css", "text/css; charset=utf-8"},
        {"/results.css", ":/numora/web/results.css", "text/css; charset=utf-8"},
        {"/numora-jp.woff2", ":/numora/web/numora-jp.woff2", "font/woff2"},
    };
    return files;
}

struct SpectatorWeb::Connection {
    enum class State { Request, Answering, Viewer, Closing };
    QTcpSocket* socket = nullptr;
    QHostAddress address;
    State state = State::Request;
    QElapsedTimer since;  // accepted; closing: since it began to close
    QByteArray in;        // read and not yet taken
    // A viewer's.
    QElapsedTimer lastHeard;
    double frameTokens = 0;
    QElapsedTimer refilled;
    qsizetype messageBytes = 0;
    bool inMessage = false;
    std::optional<QByteArray> pong;
    bool halfClosed = false;
    qint64 discarded = 0;
    // Set when the connection is gone: a results page for it stops reading.
    std::shared_ptr<std::atomic<bool>> gone = std::make_shared<std::atomic<bool>>(false);
};

struct SpectatorWeb::Request {
    QByteArray method;
    QByteArray version;
    QString path;   // percent-encoded, as the pages take it
    QString query;  // percent-encoded
    std::vector<std::pair<QByteArray, QByteArray>> headers;  // names in lower case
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
    m_tick.setInterval(250);
    connect(&m_tick, &QTimer::timeout, this, &SpectatorWeb::tick);
    m_tick.start();
    m_stateAge.start();
}

SpectatorWeb::~SpectatorWeb() {
    // A page still being read stops; its answer then goes nowhere.
    for (auto& [socket, c] : m_connections)
        c->gone->store(true);
    m_readers.clear();
    m_readers.waitForDone();
    // Their disconnection must not come back here while they go. Each viewer
    // is told the server is going away (1001), so its page can say the server
    // ended rather than wait for it.
    for (auto& [socket, c] : m_connections) {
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

SpectatorWeb::Connection* SpectatorWeb::find(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    return it == m_connections.end() ? nullptr : it->second.get();
}

void SpectatorWeb::accepted(QTcpSocket* socket) {
    if (!socket)
        return;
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
    readable(c);
}

void SpectatorWeb::drop(QTcpSocket* socket) {
    const auto it = m_connections.find(socket);
    if (it == m_connections.end())
        return;
    it->second->gone->store(true);
    m_connections.erase(it);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
}

void SpectatorWeb::readable(Connection& c) {
    QTcpSocket* socket = c.socket;
    switch (c.state) {
        case Connection::State::Request:
        case Connection::State::Viewer: {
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
    std::vector<QTcpSocket*> late;
    std::vector<QTcpSocket*> waiting;
    for (auto& [socket, c] : m_connections) {
        switch (c->state) {
            case Connection::State::Request:
            case Connection::State::Answering:
                if (c->since.elapsed() > m_limits.requestDeadlineMs)
                    late.push_back(socket);
                break;
            case Connection::State::Viewer:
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
    const qsizetype end = c.in.indexOf("\r\n\r\n");
    if (end < 0) {
        if (c.in.size() >= m_limits.maxRequestBytes)
            refuse(c, 431, "request too large");
        return;
    }
    const QList<QByteArray> lines = c.in.left(end + 2).split('\n');
    Request request;
    // The request line: method, target, version, one space apart.
    const QByteArray first = lines.first();
    const QList<QByteArray> parts = first.chopped(first.endsWith('\r') ? 1 : 0).split(' ');
    if (!first.endsWith('\r') || parts.size() != 3 || !isToken(parts[0]) || parts[1].isEmpty())
        return refuse(c, 400, "bad request");
    request.method = parts[0];
    request.version = parts[2];
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
        const bool http = request.version.startsWith("HTTP/");
        return refuse(c, http ? 505 : 400, http ? "HTTP/1.0 and 1.1 only" : "bad request");
    }
    for (qsizetype i = 1; i + 1 < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        // No folded lines, no space before the colon.
        if (!line.endsWith('\r') || colon <= 0 || !isToken(line.left(colon)))
            return refuse(c, 400, "bad request");
        request.headers.emplace_back(line.left(colon).toLower(),
                                     line.mid(colon + 1).chopped(1).trimmed());
    }
    // One length, and never beside another framing of the body: a request
    // read two ways is a request smuggled past somebody.
    QByteArray length;
    int hosts = 0;
    for (const auto& [name, value] : request.headers) {
        if (name == "content-length") {
            if (!allDigits(value) || (!length.isEmpty() && length != value))
                return refuse(c, 400, "bad request");
            length = value;
        }
        hosts += name == "host" ? 1 : 0;
    }
    if (!length.isEmpty() && request.has("transfer-encoding"))
        return refuse(c, 400, "bad request");
    if (hosts > 1 || (hosts == 0 && request.version == "HTTP/1.1"))
        return refuse(c, 400, "bad request");
    // The target: a path, or an absolute URI naming this server.
    QByteArray target = parts[1];
    if (target.startsWith("http://") || target.startsWith("HTTP://")) {
        const QByteArray rest = target.mid(7);
        const qsizetype pathAt = std::min(rest.indexOf('/') < 0 ? rest.size() : rest.indexOf('/'),
                                          rest.indexOf('?') < 0 ? rest.size() : rest.indexOf('?'));
        const auto authority = splitAuthority(rest.left(pathAt));
        if (!authority)
            return refuse(c, 400, "bad request");
        if (!ourHost(authority->first, c, true) ||
            (authority->second != 0 && authority->second != m_server->serverPort()))
            return refuse(c, 421, "not this server");
        target = rest.mid(pathAt);
        if (!target.startsWith('/'))
            target.prepend('/');
    } else if (!target.startsWith('/')) {
        return refuse(c, 400, "bad request");
    }
    if (hosts == 1) {
        const auto host = splitAuthority(request.value("host"));
        if (!host)
            return refuse(c, 400, "bad request");
        // A name cannot be told from here; an address must be one of this machine's.
        if (!ourHost(host->first, c, false))
            return refuse(c, 421, "not this server");
    }
    const QUrl url = QUrl::fromEncoded(target);
    if (!url.isValid())
        return refuse(c, 400, "bad request");
    request.path = url.path(QUrl::FullyEncoded);
    request.query = url.query(QUrl::FullyEncoded);
    // A body is never taken: refused at once, and the connection closes
    // without reading it.
    if (request.method != "GET")
        return refuse(c, 405, "GET only", "Allow: GET\r\n");
    if ((!length.isEmpty() && length.toLongLong() != 0) || request.has("transfer-encoding"))
        return refuse(c, 413, "no request body is taken");
    c.in.remove(0, end + 4);
    handle(c, request);
}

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
    const auto mine = QNetworkInterface::allAddresses();
    return std::any_of(mine.begin(), mine.end(), [&](const QHostAddress& a) {
        return a.isEqual(address, QHostAddress::TolerantConversion);
    });
}

void SpectatorWeb::handle(Connection& c, const Request& request) {
    const QString& path = request.path;
    if (request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0) {
        if (path != QLatin1String(kFeedPath))
            return refuse(c, 404, "not found");
        if (placesTaken() >= m_limits.maxViewers ||
            fromAddress(c.address, true) >= m_limits.maxViewersPerAddress)
            return refuse(c, 503, "満員です。");
        return upgrade(c, request);
    }
    if (records::isRecordsPath(path.toStdString())) {
        if (placesTaken() >= m_limits.maxViewers || m_resultsPages >= m_limits.maxResultsPages)
            return refuse(c, 503, "混み合っています。しばらくしてから開いて下さい。");
        return serveResults(c, path.toStdString(), request.query.toStdString());
    }
    const auto& files = pageFiles();
    const auto file = std::find_if(files.begin(), files.end(), [&](const PageFile& f) {
        return path == QLatin1String(f.path);
    });
    if (file == files.end())
        return refuse(c, 404, "not found");
    if (placesTaken() >= m_limits.maxViewers)
        return refuse(c, 503, "満員です。しばらくしてから開いて下さい。");
    answer(c, 200, file->mimeType, resourceData(file->resource),
           QByteArray("Cache-Control: no-cache\r\nReferrer-Policy: no-referrer\r\n"
                      "Content-Security-Policy: ") +
               kPolicy + "\r\n");
}

void SpectatorWeb::answer(Connection& c, int status, const QByteArray& type, const QByteArray& body,
                          const QByteArray& extraHeaders) {
    QByteArray head = "HTTP/1.1 " + QByteArray::number(status) + " " + reason(status) + "\r\n";
    head += "Content-Type: " + type + "\r\n";
    head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "X-Content-Type-Options: nosniff\r\n";
    head += extraHeaders;
    // One request a connection: every answer closes it.
    head += "Connection: close\r\n\r\n";
    c.socket->write(head + body);
    finish(c);
}

void SpectatorWeb::refuse(Connection& c, int status, const char* text,
                          const QByteArray& extraHeaders) {
    answer(c, status, "text/plain; charset=utf-8", QByteArray(text) + "\n",
           "Cache-Control: no-store\r\n" + extraHeaders);
}

void SpectatorWeb::finish(Connection& c) {
    if (c.state == Connection::State::Closing)
        return;
    c.state = Connection::State::Closing;
    c.since.restart();
    c.in.clear();
    c.pong.reset();
    if (c.socket->bytesToWrite() == 0)
        halfClose(c);
    readable(c);
}

// The answer is all in the kernel: the end of it goes after it, and what the
// peer still sends is thrown away until it closes too (a close with unread
// data would reset the connection, and the answer with it).
void SpectatorWeb::halfClose(Connection& c) {
    c.halfClosed = true;
    c.socket->flush();
    ::shutdown(static_cast<int>(c.socket->socketDescriptor()), SHUT_WR);
}

void SpectatorWeb::serveResults(Connection& c, const std::string& path, const std::string& query) {
    c.state = Connection::State::Answering;
    QPointer<QTcpSocket> connection(c.socket);
    records::Limits limits = m_limits.records;
    const auto deadline = std::chrono::steady_clock::now() -
                          std::chrono::milliseconds(c.since.elapsed()) +
                          std::chrono::milliseconds(m_limits.resultsDeadlineMs);
    limits.stop = [gone = c.gone, deadline] {
        return gone->load() || std::chrono::steady_clock::now() >= deadline;
    };
    ++m_resultsPages;
    m_readers.start([this, connection, path, query, files = m_files, limits] {
        // Below the web thread, which is below the game.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 15);
        records::Page page = records::respond(path, query, files, limits);
        QMetaObject::invokeMethod(
            this,
            [this, connection, page = std::move(page)] {
                --m_resultsPages;
                Connection* c = connection ? find(connection.data()) : nullptr;
                if (!c || c->state != Connection::State::Answering)
                    return;
                answer(*c, page.status, "text/html; charset=utf-8",
                       QByteArray::fromStdString(page.html),
                       QByteArray("Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n"
                                  "Content-Security-Policy: ") +
                           kPolicy + "\r\n");
            },
            Qt::QueuedConnection);
    });
}

// --- WebSocket -------------------------------------------------------------------------------

void SpectatorWeb::upgrade(Connection& c, const Request& request) {
    const QByteArray key = request.value("sec-websocket-key");
    if (!request.hasToken("connection", "upgrade") ||
        request.value("sec-websocket-version") != "13" ||
        QByteArray::fromBase64(key, QByteArray::AbortOnBase64DecodingErrors).size() != 16)
        return refuse(c, 400, "bad request", "Sec-WebSocket-Version: 13\r\n");
    const QByteArray accept = QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11",
                                                       QCryptographicHash::Sha1)
                                  .toBase64();
    c.state = Connection::State::Viewer;
    c.lastHeard.start();
    c.refilled.start();
    c.frameTokens = m_limits.frameBurst;
    c.socket->write(
        "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
        "Connection: Upgrade\r\nSec-WebSocket-Accept: " +
        accept + "\r\n\r\n");
    if (!m_state.isEmpty() && !queue(c, frame(1, message(m_stateAge.elapsed()))))
        return;
    readFrames(c);
}

bool SpectatorWeb::queue(Connection& c, const QByteArray& bytes) {
    if (c.socket->bytesToWrite() + bytes.size() > m_limits.maxUnsentBytes) {
        drop(c.socket);
        return false;
    }
    c.socket->write(bytes);
    return true;
}

void SpectatorWeb::closeViewer(Connection& c, quint16 code) {
    QByteArray payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    if (queue(c, frame(8, payload)))
        finish(c);
}

void SpectatorWeb::readFrames(Connection& c) {
    QTcpSocket* socket = c.socket;
    const double refill = c.refilled.restart() * m_limits.framesPerSecond / 1000.0;
    c.frameTokens = std::min<double>(m_limits.frameBurst, c.frameTokens + refill);
    while (c.frameTokens >= 1) {
        const auto* b = reinterpret_cast<const unsigned char*>(c.in.constData());
        const qsizetype have = c.in.size();
        if (have < 2)
            break;
        const bool fin = b[0] & 0x80;
        const int opcode = b[0] & 0x0F;
        const bool masked = b[1] & 0x80;
        quint64 length = b[1] & 0x7F;
        // A viewer's frames are masked, with no extensions.
        if ((b[0] & 0x70) || !masked)
            return closeViewer(c, 1002);
        qsizetype head = 2;
        if (length == 126) {
            if (have < 4)
                break;
            length = (quint64{b[2]} << 8) | b[3];
            head = 4;
        } else if (length == 127) {
            if (have < 10)
                break;
            length = 0;
            for (int i = 0; i < 8; ++i)
                length = (length << 8) | b[2 + i];
            head = 10;
        }
        const bool control = opcode & 0x08;
        if (control && (!fin || length > 125 || opcode > 0xA))
            return closeViewer(c, 1002);
        if (!control && (opcode > 2 || (opcode == 0) != c.inMessage))
            return closeViewer(c, 1002);
        if (!control && c.messageBytes + length > m_limits.maxIncomingMessage)
            return closeViewer(c, 1009);
        const qsizetype whole = head + 4 + static_cast<qsizetype>(length);
        if (have < whole)
            break;
        QByteArray payload = c.in.mid(head + 4, static_cast<qsizetype>(length));
        for (qsizetype i = 0; i < payload.size(); ++i)
            payload[i] = static_cast<char>(payload[i] ^ b[head + (i % 4)]);
        c.in.remove(0, whole);
        c.frameTokens -= 1;
        if (opcode == 0x9) {
            // Only the last of the pings read together is answered.
            c.pong = payload;
        } else if (opcode == 0x8) {
            return closeViewer(
                c, payload.size() >= 2
                       ? static_cast<quint16>((static_cast<unsigned char>(payload[0]) << 8) |
                                              static_cast<unsigned char>(payload[1]))
                       : 1000);
        } else if (!control) {
            // What a viewer says is a sign of life and nothing more.
            c.inMessage = !fin;
            c.messageBytes = fin ? 0 : c.messageBytes + static_cast<qsizetype>(length);
            c.lastHeard.restart();
        }
        if (c.in.size() < m_limits.maxRequestBytes / 2 && socket->bytesAvailable() > 0)
            c.in += socket->read(m_limits.maxRequestBytes - c.in.size());
    }
    if (c.pong) {
        const QByteArray pong = frame(0xA, *c.pong);
        c.pong.reset();
        if (!queue(c, pong))
            return;
    }
    // Frames keep coming faster than they are taken, until what waits fills
    // the buffer: a flood, not a viewer.
    if (c.frameTokens < 1 && c.in.size() >= m_limits.maxRequestBytes)
        closeViewer(c, 1008);
}

QByteArray SpectatorWeb::message(qint64 extraAgeMs) const {
    return "{\"age\":" + QByteArray::number(m_stateAgeAtArrival + extraAgeMs) +
           ",\"state\":" + m_state + "}";
}

void SpectatorWeb::broadcast(const QByteArray& state, qint64 ageMs) {
    m_state = state;
    m_stateAgeAtArrival = ageMs;
    m_stateAge.restart();
    const QByteArray text = frame(1, message(0));
    std::vector<QTcpSocket*> viewers;
    for (auto& [socket, c] : m_connections) {
        if (c->state == Connection::State::Viewer)
            viewers.push_back(socket);
    }
    for (QTcpSocket* socket : viewers) {
        if (Connection* c = find(socket))
            queue(*c, text);
    }
}

namespace {

qint64 steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

qint64 viewWaitNs(qint64 quietForNs, qint64 sinceLastViewNs, qint64 heldForNs) {
    constexpr qint64 kMs = 1000000;
    const qint64 wait = std::max(SpectatorService::kQuietMs * kMs - quietForNs,
                                 SpectatorService::kMinBroadcastMs * kMs - sinceLastViewNs);
    return std::min(wait, SpectatorService::kMaxHoldMs * kMs - heldForNs);
}

// The web thread's side of the service: the view and its timers.
class SpectatorService::Worker : public QObject {
  public:
    static constexpr int kNice = 10;

    explicit Worker(SpectatorService& service)
        : m_service(service), m_state(m_clock) {
        // Made on the web thread: when the machine is busy, the game's thread
        // goes first (a nice value of this thread alone). Not the idle class:
        // the game's thread waits on this one when the screen starts or
        // stops, and on a machine kept busy it would wait for seconds.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNice);
        m_throttle.setSingleShot(true);
        m_throttle.setTimerType(Qt::PreciseTimer);
        connect(&m_throttle, &QTimer::timeout, this, [this] { schedule(); });
        m_reveal.setSingleShot(true);
        m_reveal.setTimerType(Qt::PreciseTimer);
        connect(&m_reveal, &QTimer::timeout, this, [this] {
            m_dirty = true;
            broadcast();
        });
    }

    void setAddress(const std::string& address, int gamePort) {
        m_state.setAddress(address, gamePort);
        m_dirty = true;
        schedule();
    }

    void drain() {
        std::vector<Heard> heard;
        {
            QMutexLocker lock(&m_service.m_mutex);
            heard.swap(m_service.m_queue);
            m_service.m_drainQueued = false;
        }
        for (const Heard& h : heard) {
            if (m_state.onMessage(h.code, h.payload, h.toGameWindows, h.toChatWindows))
                m_dirty = true;
        }
        schedule();
    }

    // A view once the game has been quiet for kQuietMs and the last view is
    // kMinBroadcastMs old, or when the change has waited kMaxHoldMs. Even the
    // first message of a run waits: showing it at once would feed every
    // viewer at the start of the judging.
    void schedule() {
        if (!m_dirty || !m_service.m_web)
            return;
        constexpr qint64 kMs = 1000000;
        const qint64 now = steadyNanoseconds();
        if (!m_holding) {
            m_holding = true;
            m_holdSince = now;
        }
        const qint64 sinceLast = m_last.isValid() ? m_last.nsecsElapsed() : kMinBroadcastMs * kMs;
        const qint64 wait =
            viewWaitNs(now - m_service.m_lastHeardNs.load(), sinceLast, now - m_holdSince);
        if (wait <= 0) {
            m_throttle.stop();
            broadcast();
            return;
        }
        // Rounded up: a view early would land inside the game's run.
        m_throttle.start(static_cast<int>((wait + kMs - 1) / kMs));
    }

    void broadcast() {
        SpectatorWeb* web = m_service.m_web;
        if (!web || !m_dirty)
            return;
        m_dirty = false;
        m_holding = false;
        m_last.restart();
        web->broadcast(QByteArray::fromStdString(m_state.snapshot()), 0);
        // The question shows when the players' countdown is over, the results
        // when their fanfare is: a view then.
        if (const auto next = m_state.changeIn())
            m_reveal.start(static_cast<int>(*next));
    }

    // The server ends: what it said last goes out at once, before the viewers
    // are told it is gone.
    void last() {
        drain();
        m_dirty = true;
        m_throttle.stop();
        broadcast();
    }

    void opened() {
        m_dirty = true;
        m_last.invalidate();
        broadcast();
    }

  private:
    SpectatorService& m_service;
    SteadyClock m_clock;
    spectator::SpectatorState m_state;
    QTimer m_throttle;
    QTimer m_reveal;
    QElapsedTimer m_last;
    bool m_dirty = true;
    // A change waits for the game to be quiet, since m_holdSince.
    bool m_holding = false;
    qint64 m_holdSince = 0;
};

SpectatorService::SpectatorService(WebLimits limits) : m_limits(limits) {
    m_thread.setObjectName(QStringLiteral("numora-web"));
    m_thread.start();
    auto* context = new QObject;
    context->moveToThread(&m_thread);
    QMetaObject::invokeMethod(
        context,
        [this, context] {
            m_worker = new Worker(*this);
            delete context;
        },
        Qt::BlockingQueuedConnection);
}

SpectatorService::~SpectatorService() {
    stop();
    QMetaObject::invokeMethod(m_worker, [this] { delete m_worker; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void SpectatorService::setAddress(const std::string& address, int gamePort) {
    QMetaObject::invokeMethod(
        m_worker, [this, address, gamePort] { m_worker->setAddress(address, gamePort); },
        Qt::BlockingQueuedConnection);
}

quint16 SpectatorService::start(quint16 port, QString* error) {
    if (m_web)
        return 0;
    quint16 listened = 0;
    QString why;
    QMetaObject::invokeMethod(
        m_worker,
        [&] {
            auto* web = new SpectatorWeb(m_limits, m_files);
            listened = web->start(port, &why);
            if (listened == 0) {
                delete web;
                return;
            }
            m_web = web;
            m_worker->opened();
        },
        Qt::BlockingQueuedConnection);
    if (listened == 0 && error)
        *error = why;
    return listened;
}

void SpectatorService::stop() {
    if (!m_web)
        return;
    QMetaObject::invokeMethod(
        m_worker,
        [this] {
            m_worker->last();
            delete m_web.exchange(nullptr);
        },
        Qt::BlockingQueuedConnection);
}

void SpectatorService::hear(const std::string& code, const std::string& payload,
                            bool toGameWindows, bool toChatWindows) {
    // The game's thread only queues: the view is built and sent on the web thread.
    m_lastHeardNs.store(steadyNanoseconds());
    QMutexLocker lock(&m_mutex);
    m_queue.push_back({code, payload, toGameWindows, toChatWindows});
    if (m_drainQueued)
        return;
    m_drainQueued = true;
    QMetaObject::invokeMethod(m_worker, [this] { m_worker->drain(); }, Qt::QueuedConnection);
}

QString hostAddress() {
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        const auto flags = interface.flags();
        if (!(flags & QNetworkInterface::IsUp) || !(flags & QNetworkInterface::IsRunning) ||
            (flags & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return entry.ip().toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

}  // namespace numora::server::web
