#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Appends to a record's file on a thread of its own, one after another in the
// order given, so that a game's thread never waits on the disk: answers.csv is
// appended after each question, in the middle of the judging's messages, and
// each append waits for the disk (fsync) and for any other table of a class
// that writes the same file at the same moment. An append may wait a moment
// before it begins, so that the disk is written after the messages around it
// are out rather than beside them.
namespace numora::server::records {

class AppendQueue {
  public:
    // Each append begins no sooner than after this long from when it was given.
    explicit AppendQueue(std::chrono::milliseconds after = {}) : m_after(after) {}
    // Finishes every append given, then ends its thread.
    ~AppendQueue();
    AppendQueue(const AppendQueue&) = delete;
    AppendQueue& operator=(const AppendQueue&) = delete;

    // Queues the append and returns; the thread starts with the first one.
    void post(std::function<void()> append);
    // Does every append given before at once, and returns once they are done.
    void finish();

  private:
    struct Append {
        std::chrono::steady_clock::time_point due;
        std::function<void()> work;
    };
    void work();

    const std::chrono::milliseconds m_after;
    std::mutex m_lock;
    std::condition_variable m_wake;  // an append given, or the end
    std::condition_variable m_done;  // the queue ran dry
    std::deque<Append> m_appends;
    bool m_busy = false;
    int m_hurry = 0;  // finish() is waiting: nothing waits for its moment
    bool m_ending = false;
    std::thread m_thread;
};

}  // namespace numora::server::records
