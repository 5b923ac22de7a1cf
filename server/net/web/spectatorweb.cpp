#include "spectatorweb.h"

#include <sys/resource.h>
#include <unistd.h>

#include <QFile>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QWebSocket>

#include "numora/qtplatform.h"
#include "numora/spectator.h"
#include "recordpages.h"
#include <algorithm>
#include <chrono>
#include <map>

namespace numora::server::web {

namespace {

using Status = QHttpServerResponder::StatusCode;

// The page may load its own files and open its own feed, nothing from anywhere else.
constexpr const char* kPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; font-src 'self'; "
    "img-src 'self'; connect-src 'self' ws: wss:; base-uri 'none'; form-action 'none'; "
    "frame-ancestors 'none'";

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

void writeError(QHttpServerResponder& responder, Status status, const char* text) {
    responder.write(QByteArray(text) + "\n",
                    {{"Content-Type", "text/plain; charset=utf-8"},
                     {"Cache-Control", "no-store"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Connection", "close"}},
                    status);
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

// Counts and limits connections as they are accepted, before the HTTP side
// reads a byte of them.
class SpectatorWeb::GuardedServer : public QTcpServer {
  public:
    explicit GuardedServer(SpectatorWeb& web) : QTcpServer(&web), m_web(web) {}

  protected:
    void incomingConnection(qintptr descriptor) override {
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        if (m_web.connectionCount() >= m_web.m_limits.maxConnections) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        m_web.accepted(socket);
        addPendingConnection(socket);
    }

  private:
    SpectatorWeb& m_web;
};

SpectatorWeb::SpectatorWeb(WebLimits limits, records::Paths files, QObject* parent)
    : QAbstractHttpServer(parent), m_limits(limits), m_files(std::move(files)) {
    // One reader: pages wait for each other rather than share the disk and
    // the processor with the game.
    m_readers.setMaxThreadCount(1);
    m_readers.setExpiryTimeout(5000);
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &SpectatorWeb::takeViewers);
    m_silence.setInterval(1000);
    connect(&m_silence, &QTimer::timeout, this, &SpectatorWeb::checkSilence);
    m_silence.start();
    m_stateAge.start();
}

SpectatorWeb::~SpectatorWeb() {
    // A page still being read finishes first; its answer then goes nowhere.
    m_readers.clear();
    m_readers.waitForDone();
    // Their disconnection must not come back here while they go. Each is
    // told the server is going away (1001), so its page can say the server
    // ended rather than wait for it.
    for (auto& viewer : m_viewers) {
        viewer->socket->disconnect(this);
        viewer->socket->close(QWebSocketProtocol::CloseCodeGoingAway,
                              QStringLiteral("server ended"));
        viewer->socket->flush();
        viewer->socket->abort();
    }
    m_viewers.clear();
}

quint16 SpectatorWeb::start(quint16 port, QString* error) {
    m_server = new GuardedServer(*this);
    if (!m_server->listen(QHostAddress::Any, port)) {
        if (error)
            *error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return 0;
    }
    bind(m_server);
    return m_server->serverPort();
}

int SpectatorWeb::placesTaken() const {
    int upgrading = 0;
    for (const auto& socket : m_upgrading)
        upgrading += socket ? 1 : 0;
    return upgrading + viewerCount();
}

int SpectatorWeb::connectionCount() const {
    int requests = 0;
    for (const auto& socket : m_requests)
        requests += socket ? 1 : 0;
    return requests + viewerCount();
}

void SpectatorWeb::accepted(QTcpSocket* socket) {
    m_requests.removeAll(QPointer<QTcpSocket>());
    // What is not yet a request stays in the kernel: a header of any length
    // costs this server no more than the buffer.
    socket->setReadBufferSize(m_limits.maxRequestBytes);
    // A viewer that stops reading fills this, then the unsent limit: the kernel
    // holds no more of the feed for it than the server does.
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                            static_cast<int>(m_limits.kernelSendBytes));
    m_requests.append(socket);
    connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(m_limits.requestDeadlineMs, socket, [this, socket] {
        if (m_requests.contains(QPointer<QTcpSocket>(socket)))
            socket->abort();
    });
}

void SpectatorWeb::takeViewers() {
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> socket = nextPendingWebSocketConnection();
        if (!socket)
            continue;
        // The connection is the WebSocket's now: its request deadline is over.
        for (auto* list : {&m_requests, &m_upgrading}) {
            for (auto& request : *list) {
                if (request && request->peerPort() == socket->peerPort() &&
                    request->peerAddress() == socket->peerAddress())
                    request = nullptr;
            }
            list->removeAll(QPointer<QTcpSocket>());
        }
        QWebSocket* raw = socket.release();
        auto closeAndForget = [raw](QWebSocketProtocol::CloseCode code, const QString& why) {
            QObject::connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
            QTimer::singleShot(5000, raw, [raw] { raw->abort(); raw->deleteLater(); });
            raw->close(code, why);
        };
        if (raw->requestUrl().path() != QLatin1String(kFeedPath)) {
            closeAndForget(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no feed"));
            continue;
        }
        if (viewerCount() >= m_limits.maxViewers) {
            // 1013: try again later. (Places are held from the request on, so
            // this is only a safeguard.)
            closeAndForget(static_cast<QWebSocketProtocol::CloseCode>(1013),
                           QStringLiteral("full"));
            continue;
        }
        raw->setMaxAllowedIncomingFrameSize(m_limits.maxIncomingMessage);
        raw->setMaxAllowedIncomingMessageSize(m_limits.maxIncomingMessage);
        raw->setReadBufferSize(m_limits.maxRequestBytes);
        auto viewer = std::make_unique<Viewer>();
        viewer->socket.reset(raw);
        viewer->lastHeard.start();
        Viewer* v = viewer.get();
        // What a viewer says is a sign of life and nothing more.
        connect(raw, &QWebSocket::textMessageReceived, this, [v] { v->lastHeard.restart(); });
        connect(raw, &QWebSocket::binaryMessageReceived, this, [v] { v->lastHeard.restart(); });
        connect(raw, &QWebSocket::disconnected, this, [this, raw] { dropViewer(raw); });
        m_viewers.push_back(std::move(viewer));
        if (!m_state.isEmpty())
            sendTo(*v, QString::fromUtf8(message(m_stateAge.elapsed())));
    }
}

void SpectatorWeb::dropViewer(QWebSocket* socket) {
    auto it = std::find_if(m_viewers.begin(), m_viewers.end(),
                           [socket](const auto& v) { return v->socket.get() == socket; });
    if (it == m_viewers.end())
        return;
    QWebSocket* raw = (*it)->socket.release();
    m_viewers.erase(it);
    raw->disconnect(this);
    raw->abort();
    raw->deleteLater();
}

bool SpectatorWeb::sendTo(Viewer& viewer, const QString& text) {
    QWebSocket* socket = viewer.socket.get();
    if (socket->bytesToWrite() <= m_limits.maxUnsentBytes) {
        socket->sendTextMessage(text);
        if (socket->bytesToWrite() <= m_limits.maxUnsentBytes)
            return true;
    }
    dropViewer(socket);
    return false;
}

QByteArray SpectatorWeb::message(qint64 extraAgeMs) const {
    return "{\"age\":" + QByteArray::number(m_stateAgeAtArrival + extraAgeMs) +
           ",\"state\":" + m_state + "}";
}

void SpectatorWeb::broadcast(const QByteArray& state, qint64 ageMs) {
    m_state = state;
    m_stateAgeAtArrival = ageMs;
    m_stateAge.restart();
    const QString text = QString::fromUtf8(message(0));
    std::vector<Viewer*> viewers;
    for (auto& v : m_viewers)
        viewers.push_back(v.get());
    for (Viewer* v : viewers)
        sendTo(*v, text);
}

void SpectatorWeb::checkSilence() {
    std::vector<QWebSocket*> silent;
    for (auto& v : m_viewers) {
        if (v->lastHeard.elapsed() > m_limits.silenceDeadlineMs)
            silent.push_back(v->socket.get());
    }
    for (QWebSocket* socket : silent)
        dropViewer(socket);
}

namespace {

bool asksForUpgrade(const QHttpServerRequest& request) {
    return request.value("upgrade").compare("websocket", Qt::CaseInsensitive) == 0;
}

}  // namespace

bool SpectatorWeb::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    const QString path = request.url().path(QUrl::FullyEncoded);
    if (asksForUpgrade(request)) {
        // Nothing is written here either way: taken, the server makes the
        // connection a WebSocket; not taken, missingHandler() answers it.
        const bool take = path == QLatin1String(kFeedPath) &&
                          request.method() == QHttpServerRequest::Method::Get &&
                          request.body().isEmpty() && placesTaken() < m_limits.maxViewers;
        // Until its handshake is over, the place is held for it.
        if (take)
            m_upgrading.append(socket);
        return take;
    }
    const QByteArray length = request.value("content-length");
    const bool bodiless = request.body().isEmpty() && (length.isEmpty() || length == "0") &&
                          request.value("transfer-encoding").isEmpty();
    const bool resultsPage = records::isRecordsPath(path.toStdString());
    // Answered later, from the page's reader: no responder is made here.
    if (resultsPage && request.method() == QHttpServerRequest::Method::Get && bodiless &&
        placesTaken() < m_limits.maxViewers && m_resultsPages < m_limits.maxResultsPages) {
        serveResults(request, socket);
        return true;
    }
    QHttpServerResponder responder = makeResponder(request, socket);
    if (request.method() != QHttpServerRequest::Method::Get) {
        writeError(responder, Status::MethodNotAllowed, "GET only");
        return true;
    }
    if (!bodiless) {
        writeError(responder, Status::PayloadTooLarge, "no request body is taken");
        return true;
    }
    if (resultsPage) {
        writeError(responder, Status::ServiceUnavailable,
                   "混み合っています。しばらくしてから開いて下さい。");
        return true;
    }
    const auto& files = pageFiles();
    const auto file = std::find_if(files.begin(), files.end(), [&](const PageFile& f) {
        return path == QLatin1String(f.path);
    });
    if (file == files.end()) {
        writeError(responder, Status::NotFound, "not found");
        return true;
    }
    if (placesTaken() >= m_limits.maxViewers) {
        writeError(responder, Status::ServiceUnavailable,
                   "満員です。しばらくしてから開いて下さい。");
        return true;
    }
    responder.write(resourceData(file->resource),
                    {{"Content-Type", file->mimeType},
                     {"Cache-Control", "no-cache"},
                     {"X-Content-Type-Options", "nosniff"},
                     {"Referrer-Policy", "no-referrer"},
                     {"Content-Security-Policy", kPolicy}},
                    Status::Ok);
    return true;
}

namespace {

QByteArray reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 404: return "Not Found";
    default: return "Error";
    }
}

}  // namespace

void SpectatorWeb::serveResults(const QHttpServerRequest& request, QTcpSocket* socket) {
    const std::string path = request.url().path(QUrl::FullyEncoded).toStdString();
    const std::string query = request.url().query(QUrl::FullyEncoded).toStdString();
    QPointer<QTcpSocket> connection(socket);
    ++m_resultsPages;
    m_readers.start([this, connection, path, query, files = m_files,
                     limits = m_limits.records] {
        // Below the web thread, which is below the game.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 15);
        records::Page page = records::respond(path, query, files, limits);
        QMetaObject::invokeMethod(
            this,
            [this, connection, page = std::move(page)] {
                --m_resultsPages;
                if (!connection || connection->state() != QAbstractSocket::ConnectedState)
                    return;
                const QByteArray body = QByteArray::fromStdString(page.html);
                QByteArray head = "HTTP/1.1 " + QByteArray::number(page.status) + " " +
                                  reason(page.status) + "\r\n";
                head += "Content-Type: text/html; charset=utf-8\r\n";
                head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
                head += "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\n";
                head += "Referrer-Policy: no-referrer\r\n";
                head += QByteArray("Content-Security-Policy: ") + kPolicy + "\r\n";
                head += "Connection: close\r\n\r\n";
                connection->write(head + body);
                connection->disconnectFromHost();
            },
            Qt::QueuedConnection);
    });
}

// Only WebSocket requests that were not taken come here.
void SpectatorWeb::missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) {
    QHttpServerResponder responder = makeResponder(request, socket);
    const QString path = request.url().path(QUrl::FullyEncoded);
    if (path == QLatin1String(kFeedPath) && request.method() == QHttpServerRequest::Method::Get &&
        request.body().isEmpty() && placesTaken() >= m_limits.maxViewers)
        writeError(responder, Status::ServiceUnavailable, "満員です。");
    else if (path == QLatin1String(kFeedPath))
        writeError(responder, Status::BadRequest, "bad request");
    else
        writeError(responder, Status::NotFound, "not found");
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
