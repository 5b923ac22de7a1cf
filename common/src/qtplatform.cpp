#include "numora/qtplatform.h"

#include <sys/prctl.h>

#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdint>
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
    // A thread wakes tens of microseconds after the moment it asked for; on the
    // 1 ms waits between messages that is several percent. So each thread
    // learns how late its wake-ups come, asks to be woken that much early, and
    // stays awake for the rest. It aims to be early four times in five, not
    // always: a thread awake while it waits holds a processor, and a class's
    // tables all wait at the same moments, on machines with fewer cores than
    // tables.
    // The kernel may also stretch a sleep by the thread's timer slack, 50 µs
    // by default; the slack is the sleeping thread's own (a class's tables
    // each sleep on a thread of their own), so each asks for none on its
    // first sleep.
    thread_local const bool noSlack = ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)noSlack;
    // How early this thread asks to be woken, in µs: a running estimate of the
    // lateness that four wake-ups in five stay within.
    thread_local double leadUs = 50.0;
    constexpr double kLongestLeadUs = 150.0;
    using std::chrono::steady_clock;
    const auto end = steady_clock::now() + std::chrono::milliseconds(ms);
    const auto asked = end - std::chrono::nanoseconds(static_cast<std::int64_t>(leadUs * 1000));
    std::this_thread::sleep_until(asked);
    const double lateUs =
        std::chrono::duration<double, std::micro>(steady_clock::now() - asked).count();
    leadUs = std::clamp(leadUs + (lateUs > leadUs ? 1.6 : -0.4), 0.0, kLongestLeadUs);
    // Awake, the thread gives the processor to any other that is ready to run
    // rather than hold it.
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
