#include "appendqueue.h"

#include <sys/resource.h>
#include <unistd.h>

namespace numora::server::records {

AppendQueue::~AppendQueue() {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_ending = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void AppendQueue::post(std::function<void()> append) {
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_appends.push_back({std::chrono::steady_clock::now() + m_after, std::move(append)});
        if (!m_thread.joinable())
            m_thread = std::thread([this] { work(); });
    }
    m_wake.notify_one();
}

void AppendQueue::finish() {
    std::unique_lock<std::mutex> hold(m_lock);
    ++m_hurry;
    m_wake.notify_all();
    m_done.wait(hold, [this] { return m_appends.empty() && !m_busy; });
    --m_hurry;
}

void AppendQueue::work() {
    // The disk can wait; a game's messages cannot. The kernel's work for an
    // append (the write, the journal, fsync) is done on this thread, and with
    // every table of a class appending at the end of the same question's
    // judging it would take the processor from the tables' next messages. A
    // nice value of this thread alone, not the idle class: on a machine kept
    // busy by others, an idle thread might never write at all.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 19);
    std::unique_lock<std::mutex> hold(m_lock);
    for (;;) {
        m_wake.wait(hold, [this] { return !m_appends.empty() || m_ending; });
        if (m_appends.empty())
            return;  // ending, and nothing is left to write
        // Its moment; an end or a finish() does it at once. The appends are
        // given in the order they fall due.
        const auto due = m_appends.front().due;
        if (!m_ending && m_hurry == 0 && std::chrono::steady_clock::now() < due) {
            m_wake.wait_until(hold, due);
            continue;
        }
        std::function<void()> append = std::move(m_appends.front().work);
        m_appends.pop_front();
        m_busy = true;
        hold.unlock();
        append();
        hold.lock();
        m_busy = false;
        if (m_appends.empty())
            m_done.notify_all();
    }
}

}  // namespace numora::server::records
