#include <sys/resource.h>
#include <unistd.h>

#include <QMutexLocker>
#include <QNetworkInterface>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "classview.h"
#include "numora/qtplatform.h"
#include "spectatorweb.h"

namespace numora::server::web {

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

// The web thread's side of the service: the view and its timers. A game's
// view goes out on the feed's one channel; a class's at a glance on channel
// 0 and each table's on its own.
class SpectatorService::Worker : public QObject {
  public:
    static constexpr int kNice = 10;

    explicit Worker(SpectatorService& service)
        : m_service(service), m_view(std::make_unique<spectator::ClassView>(m_clock, 1)) {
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
            markAll();
            broadcast();
        });
        markAll();
    }

    void setTableCount(int tables) {
        m_view = std::make_unique<spectator::ClassView>(m_clock, tables);
        m_view->setAddress(m_address, m_gamePort);
        markAll();
    }

    void setAddress(const std::string& address, int gamePort) {
        m_address = address;
        m_gamePort = gamePort;
        m_view->setAddress(address, gamePort);
        markAll();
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
            if (m_view->onMessage(h.table, h.code, h.payload, h.toGameWindows, h.toChatWindows))
                mark(h.table);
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
        for (std::size_t channel = 0; channel < m_changed.size(); ++channel) {
            if (m_changed[channel])
                send(*web, static_cast<int>(channel));
            m_changed[channel] = false;
        }
        // The question shows when the players' countdown is over, the results
        // when their fanfare is: a view then.
        if (const auto next = m_view->changeIn())
            m_reveal.start(static_cast<int>(*next));
    }

    // The server ends: what it said last goes out at once, before the viewers
    // are told it is gone.
    void last() {
        drain();
        markAll();
        m_throttle.stop();
        broadcast();
    }

    void opened() {
        markAll();
        m_glance.clear();
        m_last.invalidate();
        broadcast();
    }

  private:
    bool classMode() const { return m_view->tableCount() > 1; }

    // Table 1.. changed: its channel, and in a class the glance too.
    void mark(int table) {
        m_dirty = true;
        m_changed.resize(classMode() ? m_view->tableCount() + 1 : 1);
        m_changed[0] = true;
        if (classMode())
            m_changed[table] = true;
    }

    void markAll() {
        m_dirty = true;
        m_changed.assign(classMode() ? m_view->tableCount() + 1 : 1, true);
    }

    void send(SpectatorWeb& web, int channel) {
        if (!classMode())
            return web.broadcast(0, QByteArray::fromStdString(m_view->table(1).snapshot()), 0);
        if (channel > 0)
            return web.broadcast(channel,
                                 QByteArray::fromStdString(m_view->table(channel).snapshot()), 0);
        // Most of a table's changes change nothing at a glance.
        QByteArray glance = QByteArray::fromStdString(m_view->snapshot());
        if (glance == m_glance)
            return;
        m_glance = glance;
        web.broadcast(0, glance, 0);
    }

    SpectatorService& m_service;
    SteadyClock m_clock;
    std::unique_ptr<spectator::ClassView> m_view;
    std::string m_address = "127.0.0.1";
    int m_gamePort = 0;
    QTimer m_throttle;
    QTimer m_reveal;
    QElapsedTimer m_last;
    bool m_dirty = true;
    // By channel of the feed: changed since its last view.
    std::vector<bool> m_changed;
    // The class at a glance as it last went out.
    QByteArray m_glance;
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
            web->setTableCount(m_tables);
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

void SpectatorService::setTableCount(int tables) {
    // The routes are the web side's from its start.
    if (m_web)
        return;
    m_tables = std::clamp(tables, 1, spectator::ClassView::kMaxTables);
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->setTableCount(m_tables); }, Qt::BlockingQueuedConnection);
}

void SpectatorService::hear(int table, const std::string& code, const std::string& payload,
                            bool toGameWindows, bool toChatWindows) {
    // The game's thread only queues: the view is built and sent on the web thread.
    m_lastHeardNs.store(steadyNanoseconds());
    QMutexLocker lock(&m_mutex);
    m_queue.push_back({table, code, payload, toGameWindows, toChatWindows});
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
