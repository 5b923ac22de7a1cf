#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "records.h"
#include "webroutes.h"

class QTcpServer;
class QTcpSocket;

// The spectators' big screen over HTTP: the page and its files, and a
// WebSocket feed of the game's view. Viewers are strangers on the LAN: they
// may ask for the page's own files and the results pages and listen, nothing
// more, and whatever they do costs the game nothing. It all runs on a thread
// of its own (the results files are read on another still), so the game
// never waits on a viewer.
//
// HTTP and the WebSocket frames are read here on QTcpServer, not by Qt's
// QHttpServer and QWebSocketServer: every byte a viewer makes the server hold
// has to be counted, and those answer each ping with a pong of their own,
// queued where nothing counts it. What is answered, and how, is in webroutes.h.
//
// One server may host a class of several tables: then "/" is every table at a
// glance, fed on /feed, and "/table/K" one table's game, fed on /feed/K.
namespace numora::server::web {

struct WebLimits {
    int maxViewers = 64;
    // Every connection at once, viewers included; more are closed as they come.
    int maxConnections = 128;
    // From one address: no machine takes the page or the viewer places from
    // the others. The next connection or viewer is answered 503 at once.
    int maxConnectionsPerAddress = 8;
    int maxViewersPerAddress = 4;
    // A viewer whose unsent data (views, pongs, its close) would pass this
    // is dropped as it is queued.
    qint64 maxUnsentBytes = 256 * 1024;
    // The kernel's send buffer of each connection.
    qint64 kernelSendBytes = 64 * 1024;
    // What a connection may have sent and the server not yet taken as a
    // request; more waits unread, and the request deadline ends it.
    qint64 maxRequestBytes = 16 * 1024;
    // A connection that has not become a viewer by then is closed: a request
    // trickled byte by byte, or a connection that never asks.
    int requestDeadlineMs = 10000;
    // A viewer that says nothing for this long is gone (the page says
    // something every kHeartbeatMs).
    int silenceDeadlineMs = 30000;
    // Incoming WebSocket frames and messages are tiny heartbeats at most.
    quint64 maxIncomingMessage = 256;
    // Frames taken from a viewer: a burst, then this many a second; faster
    // ones wait unread (in the kernel, then in the viewer's machine). Pings
    // read together get one pong.
    int frameBurst = 20;
    int framesPerSecond = 10;
    // A connection that is answered is closed after its answer: what it
    // still sends is read and thrown away for this long at most, so that the
    // answer is not lost to a reset.
    int lingerMs = 2000;
    // A results page not made by then (from its request) is answered 503.
    int resultsDeadlineMs = 8000;
    // Results pages being read at once, waiting ones included; more are
    // turned away until these are answered.
    int maxResultsPages = 4;
    records::Limits records;
};

// The HTTP side, living on the web thread.
class SpectatorWeb : public QObject {
    Q_OBJECT
  public:
    // files: where the server keeps its games, for the results pages.
    explicit SpectatorWeb(WebLimits limits, records::Paths files = {}, QObject* parent = nullptr);
    ~SpectatorWeb() override;

    // How many tables the screen shows (1: one game, as always; more: a
    // class); before start().
    void setTableCount(int tables);
    int tableCount() const { return m_tables; }
    // Listens on every address; the port it got, or 0 with the reason.
    quint16 start(quint16 port, QString* error);
    // The newest view (a JSON object) of a channel of the feed (see Route)
    // and how old it already is.
    void broadcast(int channel, const QByteArray& state, qint64 ageMs);
    void broadcast(const QByteArray& state, qint64 ageMs) { broadcast(0, state, ageMs); }
    int viewerCount() const;
    // Connections being read or answered, viewers included (not those
    // closing after their answer).
    int connectionCount() const;
    int placesTaken() const { return viewerCount(); }

  private:
    struct Connection;
    struct Request;
    // The newest view of one channel of the feed.
    struct View {
        QByteArray state;
        QElapsedTimer age;
        qint64 ageAtArrival = 0;
    };

    void accepted(QTcpSocket* socket);
    Connection* find(QTcpSocket* socket);
    void readable(Connection& c);
    void readRequest(Connection& c);
    // The request line and the header lines; false when refused.
    bool readHead(Connection& c, const QByteArray& head, Request& request);
    // One framing of the body at most, and the Host rules; false when refused.
    bool checkFraming(Connection& c, Request& request);
    // The target, as a path and a query naming this server; false when refused.
    bool readTarget(Connection& c, QByteArray target, Request& request);
    void handle(Connection& c, const Request& request);
    void readFrames(Connection& c);
    // One frame taken from c.in; false when the viewer is closed for it.
    bool takeFrame(Connection& c, int opcode, bool fin, QByteArray payload);
    // An answer, then the connection closes.
    void answer(Connection& c, const Response& response);
    void refuse(Connection& c, int status, const char* text, const QByteArray& extraHeaders = {});
    void upgrade(Connection& c, const Request& request);
    // Queues bytes for a viewer, or drops it when its unsent data would pass the limit.
    bool queue(Connection& c, const QByteArray& bytes);
    void closeViewer(Connection& c, quint16 code);
    // Closes after what is queued has gone.
    void finish(Connection& c);
    void halfClose(Connection& c);
    void drop(QTcpSocket* socket);
    void tick();
    QByteArray message(int channel, qint64 extraAgeMs) const;
    // A results page: read and written out on a thread of the pool, sent from
    // this thread when it is done (if the connection is still there).
    void serveResults(Connection& c, const std::string& path, const std::string& query);
    bool ourHost(const QString& host, const Connection& c, bool namesToo) const;
    int fromAddress(const QHostAddress& address, bool viewers) const;

    WebLimits m_limits;
    QTcpServer* m_server = nullptr;
    std::map<QTcpSocket*, std::unique_ptr<Connection>> m_connections;
    int m_tables = 1;
    // By channel: 0, then each table of a class.
    std::vector<View> m_views = std::vector<View>(1);
    QTimer m_tick;
    records::Paths m_files;
    // The files are read here, one page at a time, never on the web thread.
    QThreadPool m_readers;
    int m_resultsPages = 0;
};

// When the next view may go out, in nanoseconds from now (0 or less: now),
// given how long the game has been quiet, how old the last view is and how
// long the change has waited. See SpectatorService.
qint64 viewWaitNs(qint64 quietForNs, qint64 sinceLastViewNs, qint64 heldForNs);

// Owns the web thread, and on it the view of the game and the HTTP side.
// hear() may be called on any thread and returns at once: the messages are
// queued, and the web thread builds the view from them and sends it, at most
// once every kMinBroadcastMs (what comes faster is merged into the next view).
// While the game sends a run of messages (the judging goes out with 1 ms
// waits between them), the view waits until the game has been quiet for
// kQuietMs, so that viewers are not fed while the game keeps time; never
// longer than kMaxHoldMs. The view follows the game whether or not the screen is open.
class SpectatorService {
  public:
    static constexpr int kMinBroadcastMs = 4;
    static constexpr int kQuietMs = 2;
    static constexpr int kMaxHoldMs = 40;

    explicit SpectatorService(WebLimits limits = {});
    ~SpectatorService();
    SpectatorService(const SpectatorService&) = delete;
    SpectatorService& operator=(const SpectatorService&) = delete;

    // Where the server keeps its games, for the results pages; before start().
    void setRecords(records::Paths files) { m_files = std::move(files); }
    // How many tables the view follows (1..ClassView::kMaxTables); before
    // start() (ignored while running) and before anything is heard.
    void setTableCount(int tables);
    int tableCount() const { return m_tables; }
    // Where players connect (UTF-8), for the view.
    void setAddress(const std::string& address, int gamePort);
    // Listens on the port (0: any free one). The port listened on, or 0 with
    // the reason in *error.
    quint16 start(quint16 port, QString* error);
    void stop();
    bool running() const { return m_web != nullptr; }
    // What every window of table 1..tableCount() is told.
    void hear(int table, const std::string& code, const std::string& payload, bool toGameWindows,
              bool toChatWindows);

  private:
    struct Heard {
        int table;
        std::string code;
        std::string payload;
        bool toGameWindows;
        bool toChatWindows;
    };
    class Worker;

    WebLimits m_limits;
    records::Paths m_files;
    int m_tables = 1;
    QThread m_thread;
    Worker* m_worker = nullptr;  // lives on the web thread
    std::atomic<SpectatorWeb*> m_web = nullptr;
    QMutex m_mutex;
    std::vector<Heard> m_queue;
    bool m_drainQueued = false;
    // When hear() was last called, in steady nanoseconds.
    std::atomic<qint64> m_lastHeardNs = 0;
};

// The address players type to join, for the lines that show it: the first
// IPv4 address of an interface that is up and not loopback, else 127.0.0.1.
QString hostAddress();

}  // namespace numora::server::web
