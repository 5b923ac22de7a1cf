#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

// Appends to a record's file on a thread of its own, one after another in the
// order given, so that a game's thread never waits on the disk: answers.csv is
// appended after each question, in the middle of the judging's messages, and
// each append waits for the disk (fsync) and for any other table of a class
// that writes the same file at the same moment.
namespace numora::server::records {

class AppendQueue {
  public:
    AppendQueue() = default;
    // Finishes every append given, then ends its thread.
    ~AppendQueue();
    AppendQueue(const AppendQueue&) = delete;
    AppendQueue& operator=(const AppendQueue&) = delete;

    // Queues the append and returns; the thread starts with the first one.
    void post(std::function<void()> append);
    // Returns once every append given before has been done.
    void finish();

  private:
    void work();

    std::mutex m_lock;
    std::condition_variable m_wake;  // an append given, or the end
    std::condition_variable m_done;  // the queue ran dry
    std::deque<std::function<void()>> m_appends;
    bool m_busy = false;
    bool m_ending = false;
    std::thread m_thread;
};

}  // namespace numora::server::records
