#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "classrace.h"
#include "numora/platform.h"
#include "numora/socketcontrol.h"
#include "operatorcommands.h"
#include "servercore.h"
#include "serverlog.h"

// The class: several tables of four in one server. The front owns the real
// socket control and the one listening port; it reads each connection's first
// message to learn who it is, seats it at a table and from then on only
// carries its text to and from that table. Each table is a whole ServerCore
// with its own clock, timers and (in the programs) thread, so that its waits
// never hold up another table.
namespace numora::server {

// Runs work where one table (or the front) lives: on its own thread in the
// programs, at once in the tests.
class Executor {
  public:
    virtual ~Executor() = default;
    // Queues the work and returns.
    virtual void post(std::function<void()> work) = 0;
    // Does the work there and returns when it is done. Never called from the
    // executor's own thread.
    virtual void run(const std::function<void()>& work) = 0;
    // Whether posted work runs on a thread of its own, beside the caller's.
    virtual bool ownThread() const { return false; }
};

// Does each work where its executor lives and returns when all are done: at
// the same time where each executor has a thread of its own, one after
// another otherwise. Never called from one of the executors' threads.
void runTogether(const std::vector<std::pair<Executor*, std::function<void()>>>& works);

// An executor that does everything at once, on the caller's thread.
class InlineExecutor : public Executor {
  public:
    void post(std::function<void()> work) override { work(); }
    void run(const std::function<void()>& work) override { work(); }
};

// A table's message boxes: nobody can click a box of a table, so its boxes
// become lines for the operator, and a question is answered as the command
// that raised it says (No unless set).
class TableBoxes : public MessageBoxes {
  public:
    explicit TableBoxes(std::function<void(const std::string& lineCp932)> say)
        : m_say(std::move(say)) {}
    void info(const std::string& text) override { m_say(text); }
    bool ask(const std::string& text) override {
        m_say(text);
        return answer;
    }
    bool answer = false;

  private:
    std::function<void(const std::string&)> m_say;
};

// Where a table runs: the platform objects of its thread.
struct TablePlace {
    Clock* clock = nullptr;
    Timers* timers = nullptr;
    Executor* executor = nullptr;
    LogView* logView = nullptr;  // the table's log lines; none: kept only
};

struct ClassConfig {
    int tables = 2;
    // CP932 name to table (from 0): --roster.
    std::map<std::string, int> roster;
    // The CPU players that fill a table at the start, in turn.
    std::vector<CpuChoice> cpus;
    // Every table's configuration; each table gets its own seed from it.
    ServerCoreConfig table;
    // Seeds the question stream of every race (the front's clock when not set).
    std::optional<std::uint32_t> raceSeed;
    // The operator's lines that concern the whole class (CP932).
    std::function<void(const std::string&)> say = nullptr;
    // Hears, on the front's thread, what every window of a table hears (the
    // big screen of the class listens here); table from 0.
    std::function<void(int table, const std::string& code, const std::string& payload,
                       bool toGameWindows, bool toChatWindows)>
        tableHears = nullptr;
    // The class ranking of a race, on the front's thread, once the last table
    // of the race has shown its results.
    std::function<void(const std::vector<classrace::Ranked>&)> raceRanked = nullptr;
};

class ClassFront : public SocketEvents, public TimerEvents {
  public:
    static constexpr int kGuardTimer = 1;
    // Each table holds as many connections as a game does; one machine may
    // hold half of the class's.
    static constexpr int kConnectionsPerTable = ConnectionTable::kMaxSockets;

    // Registers for the control's events and the front's timers; makes every
    // table on its own place (places.size() == config.tables).
    ClassFront(SocketControl& sockets, Clock& clock, Timers& timers, Executor& front,
               ClassConfig config, std::vector<TablePlace> places);
    ~ClassFront() override;
    ClassFront(const ClassFront&) = delete;
    ClassFront& operator=(const ClassFront&) = delete;

    // The settings a class starts with: options.dat's presets where nothing is given.
    struct Settings {
        std::optional<int> lowest, highest, questions;
    };
    // Listens on the port, then has every table take the settings and start
    // listening through the front. False when the port cannot be listened on
    // (the reason in listenFailure()) or the settings are not usable.
    bool start(const Settings& settings);
    const std::string& listenFailure() const { return m_listenFailure; }

    int tables() const { return static_cast<int>(m_tables.size()); }
    // A table as its operator reaches it: the core, its boxes (whose answer a
    // command sets before it asks) and its buttons and pause box.
    struct TableAccess {
        ServerCore& core;
        TableBoxes& boxes;
        MemoryControlView& view;
    };
    // Runs fn on the table's thread, and waits.
    void atTable(int table, const std::function<void(TableAccess&)>& fn);
    // The same for every table in turn.
    void atEveryTable(const std::function<void(int, TableAccess&)>& fn);

    // --- The class's commands -------------------------------------------------------
    // Fills the free places of every table that has a pupil with CPU players
    // and starts those tables together; the number of tables started. With the
    // tables' review setting on, the pools of every seated pupil are read once
    // and each table asks its own players' misses instead of the race's common
    // questions; that race has no class ranking.
    int startRace();
    // Ends every table ("ED" to everybody); false when the operator said No.
    void endAll();
    // A chat line of the operator to every table's chat windows.
    bool sayAll(const std::string& operatorName, const std::string& text);
    // Closes every connection and the port, without "ED".
    void closeAll();

    // --- State, on the front's thread ------------------------------------------------
    const classrace::Seating& seating() const { return m_seating; }
    // Some table plays a game, or waits for its start.
    bool anyUnderWay() const;
    bool underWay(int table) const;
    // For discovery: places taken as a game shows them (4 when the class is full).
    int placesTakenForDiscovery() const;
    bool raceRunning() const { return !m_race.empty(); }
    // The race under way (or the last one) is a review race: each table asks
    // its own players' misses, so the class is not ranked.
    bool reviewRace() const { return m_reviewRace; }
    const std::vector<classrace::Ranked>& lastRanking() const { return m_lastRanking; }
    ServerLog& log() { return m_log; }

    // --- Events (the front's thread) ------------------------------------------------
    void OnAccept(int listenerHandle, int newHandle) override;
    void OnConnect(int handle) override;
    void OnDataArrival(int handle) override;
    void OnError(int handle, int errorCode) override;
    void onTimer(int id) override;

  private:
    class TableSockets;
    struct Table;
    struct Link {
        int table = -1;  // -1 until its first message seats it
        std::string address;
        std::uint32_t acceptedAt = 0;
    };

    // What the front hands a table from its connections.
    struct Incoming {
        enum Kind { Seated, Text, Lost } kind = Text;
        int handle = 0;
        std::string text;  // Seated: the connection's first text
        int errorCode = 0;  // Lost
        std::string address;  // Seated
        std::shared_ptr<SendLane> lane;  // Seated: null where the control has none
    };

    void makeTable(int index, const TablePlace& place);
    // Queues what came for the table; only the first of a batch wakes it.
    void handToTable(Table& table, Incoming incoming);
    // The table of a connection whose first text this is; seats a new pupil.
    int seatFor(const std::string& firstText, const std::string& address);
    void closeLink(int handle);
    // From a table's thread: to the front's queue of what the tables send
    // and close, which the front works through in the order it was given.
    void sendFromTable(int table, int handle, std::string text);
    void closeFromTable(int table, int handle);
    struct Outgoing {
        int table = 0;
        int handle = 0;
        std::string text;  // empty: close the connection
    };
    void queueFromTable(Outgoing outgoing);
    void sendQueued();
    void placeFreed(int table, const std::string& name, bool wasCpu);
    void tableFinished(int table, std::vector<classrace::Finisher> finishers);
    void rankRace();
    // The pools of every pupil seated now, read once for a review race.
    reviewrace::Reading readRacePools();
    bool refuseAccept(const std::string& address) const;
    // On the table's thread: its results with the class's places, and the
    // ranking to every chat window of the table.
    static void tellRanking(ServerCore& core, int table, const std::array<int, 4>& slotOfRank,
                            const std::vector<classrace::Ranked>& ranking);

    SocketControl& m_sockets;
    Clock& m_clock;
    Timers& m_timers;
    Executor& m_front;
    ClassConfig m_config;
    ServerLog m_log;
    classrace::Seating m_seating;
    std::vector<std::unique_ptr<Table>> m_tables;
    std::map<int, Link> m_links;
    // What the tables send and close, waiting for the front: one wake-up of
    // the front for what ten tables give it at once, not one a message.
    std::mutex m_outgoingLock;
    std::vector<Outgoing> m_outgoing;
    int m_listenHandle = -1;
    std::string m_listenFailure;
    std::uint32_t m_raceSeed = 0;
    std::uint32_t m_races = 0;
    // The tables of the race under way, and the finishers of those done.
    std::set<int> m_race;
    std::map<int, std::vector<classrace::Finisher>> m_finished;
    std::vector<classrace::Ranked> m_lastRanking;
    bool m_reviewRace = false;
};

}  // namespace numora::server
