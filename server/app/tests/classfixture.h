/*
 * Runs a class of several tables on one thread, with fake sockets, one virtual clock and one queue
 * of posted work. startClass() builds the front and the tables' places and must run before
 * engine(), which needs the front. A test speaks through in(), whose drains run the queued work
 * and then sort what the server sent into a list for each handle. The same sorting step shows each
 * message to the peer's bot, which only notes its reply; runUntil() delivers those replies one by
 * one and, when none is left, lets the clock fire its next timer.
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "classfront.h"
#include "gameengine.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/wire.h"

namespace numora::server::testing {

// Work posted between the front and the tables waits in one queue, as it
// would between their threads, until the test lets it run.
class QueueExecutor : public Executor {
  public:
    explicit QueueExecutor(std::deque<std::function<void()>>& queue) : m_queue(queue) {}
    void post(std::function<void()> work) override { m_queue.push_back(std::move(work)); }
    void run(const std::function<void()>& work) override { work(); }

  private:
    std::deque<std::function<void()>>& m_queue;
};

// One virtual clock for the class, with each table's timer ids kept apart.
class TimerHub : public TimerEvents {
  public:
    explicit TimerHub(fakes::VirtualTime& time) : m_time(time) { m_time.setEvents(this); }

    // Shifts one owner's timer ids by its base, so that equal ids of two tables stay apart on the
    // shared clock. An id must lie in 0 to 999, or onTimer() would work out another base.
    class Part : public Timers {
      public:
        Part(TimerHub& hub, int base) : m_hub(hub), m_base(base) {}
        void setEvents(TimerEvents* events) override { m_hub.m_events[m_base] = events; }
        void setTimer(int id, int intervalMs) override {
            m_hub.m_time.setTimer(m_base + id, intervalMs);
        }
        void killTimer(int id) override { m_hub.m_time.killTimer(m_base + id); }

      private:
        TimerHub& m_hub;
        int m_base;
    };

    void onTimer(int id) override {
        // Integer division strips the id: 2003 gives base 2000, and the owner registered there
        // hears of its own timer 3.
        const int base = id / 1000 * 1000;
        if (TimerEvents* events = m_events[base])
            events->onTimer(id - base);
    }

  private:
    fakes::VirtualTime& m_time;
    std::map<int, TimerEvents*> m_events;
};

// A class in virtual time, its peers played by the test.
class ClassTest : public ::testing::Test {
  protected:
    fakes::FakeSocketControl sockets;
    fakes::VirtualTime time;
    TimerHub hub{time};
    std::deque<std::function<void()>> queue;
    testsupport::ScratchFolder dir{"class"};
    // Entry 0 here and in executors belongs to the front, entry i to table i.
    std::vector<std::unique_ptr<TimerHub::Part>> timers;
    std::vector<std::unique_ptr<QueueExecutor>> executors;
    std::unique_ptr<ClassFront> front;
    std::vector<std::string> said;  // the operator's lines, UTF-8
    bool review = false;            // the tables' review setting, for startClass

    static std::vector<CpuChoice> cpus() {
        return {{"cpu1", 1500, 0, 0}, {"cpu2", 1800, 0, 0}, {"cpu3", 2100, 0, 0}};
    }

    // Call it once in a test: timers and executors are appended but picked by index, so they must
    // start empty. The same seed drives the tables and the race, and a failed ASSERT ends only
    // this function, not the test.
    void startClass(int tables, std::map<std::string, int> roster = {}, int questions = 3,
                    std::uint32_t seed = 777u) {
        ClassConfig config;
        config.tables = tables;
        config.roster = std::move(roster);
        config.cpus = cpus();
        config.table.workingDirectory = dir.string();
        config.table.port = 12020;
        config.table.randomSeed = seed;
        config.table.review = review;
        config.raceSeed = seed;
        config.table.wallClock = [] { return std::string("2026-01-01T10:00:00+09:00"); };
        config.say = [this](const std::string& line) { said.push_back(text::toUtf8(line)); };
        std::vector<TablePlace> places;
        // One set more than there are tables: two tables take bases 0, 1000 and 2000, the first
        // for the front.
        for (int i = 0; i <= tables; ++i) {
            timers.push_back(std::make_unique<TimerHub::Part>(hub, 1000 * i));
            executors.push_back(std::make_unique<QueueExecutor>(queue));
        }
        for (int i = 1; i <= tables; ++i)
            places.push_back(TablePlace{&time, timers[i].get(), executors[i].get(), nullptr});
        front =
            std::make_unique<ClassFront>(sockets, time, *timers[0], *executors[0], config, places);
        ASSERT_TRUE(front->start({1, 1, questions}));
        drain();
    }

    void drain() {
        while (!queue.empty()) {
            // Moved out and popped before the call, because the work may post more or drain again
            // and must not find itself at the front.
            auto work = std::move(queue.front());
            queue.pop_front();
            work();
        }
        flush();
    }

    // --- Peers -------------------------------------------------------------------------
    int connect(const std::string& address) {
        const int handle = sockets.acceptPeer(address);
        // Cleared before the drain, so what the server sends on accepting the peer is still
        // collected.
        m_received[handle].clear();
        drain();
        return handle;
    }
    void in(int handle, const std::string& message) {
        drain();
        sockets.deliver(handle, "`" + message);
        drain();
    }
    int player(const std::string& name, const std::string& address = "") {
        const int handle =
            connect(address.empty() ? "10.0.0." + std::to_string(++m_machines) : address);
        in(handle, "CG/" + name + "/1.65");
        return handle;
    }
    int chat(const std::string& name, const std::string& address) {
        const int handle = connect(address);
        in(handle, "CC/" + name + "/1.65");
        return handle;
    }
    void drop(int handle) {
        drain();
        sockets.dropPeer(handle);
        drain();
    }
    // Every message the peer received since the last look.
    std::vector<std::string> received(int handle) {
        drain();
        std::vector<std::string> lines;
        lines.swap(m_received[handle]);
        return lines;
    }
    static std::vector<std::string> only(const std::vector<std::string>& lines,
                                         const std::string& prefix) {
        std::vector<std::string> out;
        for (const std::string& line : lines) {
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        }
        return out;
    }

    // The peer plays as a game window does: confirms, answers `choice` after
    // timeMs at "RG" while `answers` holds, stops its roulettes, is ready.
    void bot(
        int handle, int choice = 0, int timeMs = 1200,
        std::function<bool()> answers = [] { return true; }) {
        m_bots[handle] = Bot{choice, timeMs, false, -1, std::move(answers)};
    }

    // The bots answer and time runs until done() holds.
    bool runUntil(const std::function<bool()>& done, int maxSteps = 200000) {
        // A step is one reply or one timer; the limit turns a class that never reaches done() into
        // a false result instead of an endless loop.
        for (int step = 0; step < maxSteps; ++step) {
            drain();
            if (done())
                return true;
            if (!m_pending.empty()) {
                auto [handle, message] = m_pending.front();
                m_pending.pop_front();
                // The connection may have closed since the bot noted this reply.
                if (sockets.isOpen(handle))
                    in(handle, message);
                continue;
            }
            time.fireNext();
        }
        return false;
    }

    GameEngine& engine(int table) {
        // Filled in by the callback, which must have run by the time atTable() returns; the
        // reference is then used outside it, which works because the test has one thread.
        GameEngine* found = nullptr;
        front->atTable(table, [&](ClassFront::TableAccess& t) { found = &t.core.engine(); });
        return *found;
    }

  private:
    struct Bot {
        int choice;
        int timeMs;
        bool answering;
        int slot;
        std::function<bool()> answers;
    };

    void flush() {
        const auto& all = sockets.allSent();
        for (; m_seen < all.size(); ++m_seen) {
            const int handle = all[m_seen].handle;
            for (const std::string& piece : wire::Cut(all[m_seen].text)) {
                const std::string message = wire::Unescape(piece);
                m_received[handle].push_back(message);
                react(handle, message);
            }
        }
    }

    void react(int handle, const std::string& message) {
        auto it = m_bots.find(handle);
        if (it == m_bots.end())
            return;
        Bot& b = it->second;
        const std::string code = message.substr(0, 2);
        const std::string payload = message.substr(std::min<std::size_t>(2, message.size()));
        if (code == "YI")
            b.slot = std::atoi(payload.c_str());
        if (code == "NO")
            b.answering = true;
        if (code == "NN")
            b.answering = false;
        // The fourth choice is the last part of a question, so the confirmation follows the whole
        // of it.
        if (code == "4A")
            m_pending.emplace_back(handle, "QO");
        if (code == "WS" || code == "WG")
            m_pending.emplace_back(handle, "GO");
        if (code == "RG" && b.answering && b.answers())
            m_pending.emplace_back(handle, text::format("A:%d,%d", b.choice, b.timeMs));
        // The code carries the place whose roulette spins, so a bot in place 1 stops BR1 and lets
        // GR0 pass.
        if ((code == "GR" || code == "BR") && std::atoi(payload.c_str()) == b.slot)
            m_pending.emplace_back(handle, "RR28");
    }

    std::map<int, std::vector<std::string>> m_received;
    std::map<int, Bot> m_bots;
    // Replies wait here because sending from react() would drain and flush again inside the loop
    // of flush().
    std::deque<std::pair<int, std::string>> m_pending;
    // First entry of allSent() not yet sorted; it only grows, so no message is collected or
    // answered twice.
    std::size_t m_seen = 0;
    int m_machines = 0;
};

}  // namespace numora::server::testing
