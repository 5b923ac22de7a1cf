/*
 * Carries work onto the tables' threads and manages those threads' lives. The constructor moves
 * each executor and its timers to their thread before starting it, and the destructor undoes this
 * through the same executor. places hands out pointers into these records, so TableThreads must
 * outlive their users.
 */
#include "tablethreads.h"

#include "headless.h"

namespace numora::server {

void ThreadExecutor::post(std::function<void()> work) {
    QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void ThreadExecutor::run(const std::function<void()>& work) {
    // A blocking queued call to one's own thread would deadlock.
    if (QThread::currentThread() == thread()) {
        work();
        return;
    }
    // Blocking keeps work alive until the call is done.
    QMetaObject::invokeMethod(
        this, [&work] { work(); }, Qt::BlockingQueuedConnection);
}

void SharedStreamLogView::appendLine(const std::string& line) {
    const std::string shown = m_prefix + logLineForDisplay(line) + '\n';
    std::lock_guard<std::mutex> hold(m_lock);
    m_out << shown << std::flush;
}

TableThreads::TableThreads(int count, const std::vector<LogView*>& views) {
    for (int i = 0; i < count; ++i) {
        auto one = std::make_unique<One>();
        one->executor = std::make_unique<ThreadExecutor>();
        one->timers = new QtTimers();
        one->executor->moveToThread(&one->thread);
        one->timers->moveToThread(&one->thread);
        one->view =
            i < static_cast<int>(views.size()) ? views[static_cast<std::size_t>(i)] : nullptr;
        one->thread.setObjectName(QStringLiteral("table %1").arg(i + 1));
        one->thread.start();
        m_threads.push_back(std::move(one));
    }
}

TableThreads::~TableThreads() {
    for (auto& one : m_threads) {
        QtTimers* timers = one->timers;
        // Must precede quit: the delete needs the thread's running event loop.
        one->executor->run([timers] { delete timers; });
        one->thread.quit();
        one->thread.wait();
    }
}

std::vector<TablePlace> TableThreads::places() {
    std::vector<TablePlace> list;
    for (auto& one : m_threads)
        list.push_back(TablePlace{&one->clock, one->timers, one->executor.get(), one->view});
    return list;
}

}  // namespace numora::server
