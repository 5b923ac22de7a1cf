#include "numora/qtplatform.h"

#include <sys/prctl.h>

#include <QTimer>
#include <chrono>
#include <thread>

namespace numora {

SteadyClock::SteadyClock() {
    m_elapsed.start();
}

std::uint32_t SteadyClock::now() {
    // Starts at an arbitrary point, like the system's counter; only differences count.
    return static_cast<std::uint32_t>(m_elapsed.elapsed() + 0x10000);
}

void SteadyClock::sleep(std::uint32_t ms) {
    // A thread wakes tens of microseconds after it asked to; on the 1 ms waits
    // between messages that is several percent. So sleep to just short of the
    // end and stay awake for the rest.
    // The kernel may also stretch a sleep by the thread's timer slack, 50 µs
    // by default; the slack is the sleeping thread's own (a class's tables
    // each sleep on a thread of their own), so each asks for none on its
    // first sleep.
    thread_local const bool noSlack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)noSlack;
    using std::chrono::steady_clock;
    constexpr auto kWakeMargin = std::chrono::microseconds(150);
    const auto end = steady_clock::now() + std::chrono::milliseconds(ms);
    std::this_thread::sleep_until(end - kWakeMargin);
    // Awake, the thread gives the processor to any other that is ready to run
    // (a class's other tables waking from their own waits) rather than hold
    // it: on a machine with fewer cores than tables, holding it would make
    // their waits late.
    while (steady_clock::now() < end)
        std::this_thread::yield();
}

QtTimers::QtTimers(QObject* parent) : QObject(parent) {}

void QtTimers::setTimer(int id, int intervalMs) {
    QTimer*& timer = m_timers[id];
    if (!timer) {
        timer = new QTimer(this);
        timer->setTimerType(Qt::PreciseTimer);
        connect(timer, &QTimer::timeout, this, [this, id] {
            if (m_events)
                m_events->onTimer(id);
        });
    }
    timer->start(intervalMs);
}

void QtTimers::killTimer(int id) {
    auto it = m_timers.find(id);
    if (it != m_timers.end())
        it->second->stop();
}

}  // namespace numora
