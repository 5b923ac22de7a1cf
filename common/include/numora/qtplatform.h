#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <map>

#include "numora/platform.h"

class QTimer;

namespace numora {

// The real millisecond clock: monotonic, as a 32-bit counter.
class SteadyClock : public Clock {
public:
    SteadyClock();
    std::uint32_t now() override;
    void sleep(std::uint32_t ms) override;

private:
    QElapsedTimer m_elapsed;
};

// Window timers on QTimer, one per id, fired on the event loop.
class QtTimers : public QObject, public Timers {
    Q_OBJECT
public:
    explicit QtTimers(QObject* parent = nullptr);
    void setEvents(TimerEvents* events) override { m_events = events; }
    void setTimer(int id, int intervalMs) override;
    void killTimer(int id) override;

private:
    TimerEvents* m_events = nullptr;
    std::map<int, QTimer*> m_timers;
};

}  // namespace numora
