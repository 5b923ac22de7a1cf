#pragma once

#include <QObject>
#include <QThread>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "classfront.h"
#include "numora/qtplatform.h"

// The threads a class runs on: the front on the program's main thread, each
// table on a thread of its own with its own event loop, clock and timers, so
// that one table's waits (1 ms before each message, the pauses) never hold up
// another's.
namespace numora::server {

// Runs work on the thread the object lives in, through its event loop.
class ThreadExecutor : public QObject, public Executor {
    Q_OBJECT
  public:
    void post(std::function<void()> work) override;
    void run(const std::function<void()>& work) override;
    bool ownThread() const override { return true; }
};

// Log lines of several threads on one stream, each whole, with a prefix.
class SharedStreamLogView : public LogView {
  public:
    SharedStreamLogView(std::ostream& out, std::mutex& lock, std::string prefix)
        : m_out(out), m_lock(lock), m_prefix(std::move(prefix)) {}
    void appendLine(const std::string& line) override;
    void removeFirstLines(int) override {}

  private:
    std::ostream& m_out;
    std::mutex& m_lock;
    std::string m_prefix;
};

class TableThreads {
  public:
    // count threads, started; each table's log goes to views[i].
    TableThreads(int count, const std::vector<LogView*>& views);
    ~TableThreads();
    TableThreads(const TableThreads&) = delete;
    TableThreads& operator=(const TableThreads&) = delete;

    std::vector<TablePlace> places();
    Executor& front() { return m_front; }

  private:
    struct One {
        QThread thread;
        std::unique_ptr<ThreadExecutor> executor;
        QtTimers* timers = nullptr;  // lives on the thread; deleted there
        SteadyClock clock;
        LogView* view = nullptr;
    };
    ThreadExecutor m_front;
    std::vector<std::unique_ptr<One>> m_threads;
};

}  // namespace numora::server
