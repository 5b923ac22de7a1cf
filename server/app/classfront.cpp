/*
 * Runs a class of several game tables behind one listening port. The front accepts each
 * connection, picks a table from its first text, and then passes text and errors on to that table,
 * whose ServerCore works on its own executor behind a TableSockets. The links, the seating and the
 * race belong to the front's thread; tables reach them by posting, and the two queues between the
 * threads have their own locks. start() must succeed before commands reach the tables. A race
 * begins in startRace(), gathers results in tableFinished() and ends in rankRace().
 */
#include "classfront.h"

#include <algorithm>
#include <latch>

#include "gameengine.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "peerguard.h"
#include "peertext.h"
#include "resultsfile.h"

namespace numora::server {

using text::format;

// The socket control as one table sees it: only the connections seated at
// the table, their text as the front passed it on, and the front's port. It
// lives on the table's thread. What it sends goes out from there, on the
// connection's lane, so that no message waits for the front to wake; what it
// closes, and all it sends where the control has no lanes, goes to the front.
class ClassFront::TableSockets : public SocketControl {
  public:
    TableSockets(ClassFront& front, int table, int listenHandle)
        : m_front(front), m_table(table), m_listenHandle(listenHandle) {}

    void setEvents(SocketEvents* events) override { m_events = events; }
    // The front has already opened the port, so the table's core just gets that handle back; the
    // port number it asks for is ignored.
    int Listen(int) override { return m_listenHandle; }
    int Connect(const std::string&, int) override { return -1; }
    bool Close(int handle) override {
        if (handle == m_listenHandle)
            return true;  // the port is the front's
        // Ownership ends here at once, though the real close happens later on the front. From now
        // on a second Close or a Send returns false, and text still on its way is dropped by
        // deliver().
        if (m_owned.erase(handle) == 0)
            return false;
        m_inbox.erase(handle);
        m_address.erase(handle);
        m_lanes.erase(handle);
        m_front.closeFromTable(m_table, handle);
        return true;
    }
    // Hands the collected text out once and forgets it; a second call before new text arrives
    // gives an empty string.
    std::string GetData(int handle) override {
        const auto it = m_inbox.find(handle);
        if (it == m_inbox.end())
            return {};
        std::string text = std::move(it->second);
        m_inbox.erase(it);
        return text;
    }
    bool Send(int handle, const std::string& text) override {
        if (m_owned.count(handle) == 0)
            return false;
        // With a lane the result is the lane's own, and empty text counts as sent. Without one,
        // true means only that the text was queued for the front, not that it went out.
        if (const auto lane = m_lanes.find(handle); lane != m_lanes.end())
            return text.empty() || lane->second->Send(text);
        m_front.sendFromTable(m_table, handle, text);
        return true;
    }
    int GetState(int handle) override {
        if (m_owned.count(handle) != 0)
            return kConnected;
        return handle == m_listenHandle ? kListening : 0;
    }
    // The table's own connections and the port: a table is held to a game's
    // count of connections, and its connection table is scanned as far as
    // that count.
    int SocketCount() override { return static_cast<int>(m_owned.size()) + 1; }
    std::string PeerAddress(int handle) override {
        const auto it = m_address.find(handle);
        return it == m_address.end() ? std::string() : it->second;
    }
    std::string ListenError() override { return {}; }

    // --- From the front, on the table's thread ----------------------------------------
    void adopt(int handle, const std::string& address, const std::string& text,
               std::shared_ptr<SendLane> lane) {
        // The handle, address and lane are recorded before any event, because the handler may ask
        // for the address, send or close from within OnAccept.
        m_owned.insert(handle);
        m_address[handle] = address;
        if (lane)
            m_lanes[handle] = std::move(lane);
        // The front took the connection and its first text earlier. Here the core gets the events
        // in the order of a real socket: accept, connect, data.
        if (m_events)
            m_events->OnAccept(m_listenHandle, handle);
        if (m_owned.count(handle) == 0)
            return;  // refused at once
        if (m_events)
            m_events->OnConnect(handle);
        deliver(handle, text);
    }
    void deliver(int handle, const std::string& text) {
        if (m_owned.count(handle) == 0 || text.empty())
            return;
        // Text is appended, so nothing unread is lost: with "ab" still waiting and "cd" arriving,
        // the next GetData gives "abcd".
        m_inbox[handle] += text;
        if (m_events)
            m_events->OnDataArrival(handle);
    }
    void lost(int handle, int errorCode) {
        // Only reports the error. The handle stays owned until Close is called, and an error for a
        // handle already closed is ignored.
        if (m_owned.count(handle) != 0 && m_events)
            m_events->OnError(handle, errorCode);
    }

  private:
    ClassFront& m_front;
    const int m_table;
    const int m_listenHandle;
    SocketEvents* m_events = nullptr;
    // The authority on what belongs to this table. The maps below hold entries just for handles in
    // this set, and Close clears all four together.
    std::set<int> m_owned;
    std::map<int, std::string> m_inbox;
    std::map<int, std::string> m_address;
    // Has no entry for a connection whose control gave no lane; Send then goes by way of the
    // front.
    std::map<int, std::shared_ptr<SendLane>> m_lanes;
};

struct ClassFront::Table {
    int index = 0;
    TablePlace place;
    // On the table's thread.
    std::unique_ptr<TableSockets> sockets;
    std::unique_ptr<TableBoxes> boxes;
    std::unique_ptr<MemoryControlView> view;
    std::unique_ptr<ServerCore> core;
    // Kept from the end of the game until the class ranking comes back, when the results are
    // written with it.
    std::array<int, 4> slotOfRank{};
    // On the front's thread.
    bool underWay = false;
    // What the front has handed the table and the table's thread has not yet
    // taken: the thread wakes once for all the answers that came meanwhile.
    std::mutex incomingLock;
    // Guarded by incomingLock. Going from empty to filled is what wakes the table's thread, so it
    // must be emptied whole.
    std::vector<Incoming> incoming;
};

// The places are indexed without a check, so there must be at least as many as config.tables. The
// cores are not made here but in start(), once the port is open.
ClassFront::ClassFront(SocketControl& sockets, Clock& clock, Timers& timers, Executor& front,
                       ClassConfig config, std::vector<TablePlace> places)
    : m_sockets(sockets),
      m_clock(clock),
      m_timers(timers),
      m_front(front),
      m_config(std::move(config)),
      m_log(m_config.table.workingDirectory,
            m_config.table.files ? *m_config.table.files : diskFiles()),
      m_seating(m_config.tables, m_config.roster) {
    m_log.keepLines(m_config.table.keepLogLines);
    // The base for the question streams of all later races; without a configured seed it comes
    // from the clock.
    m_raceSeed = m_config.raceSeed ? *m_config.raceSeed : clock.now();
    m_sockets.setEvents(this);
    m_timers.setEvents(this);
    for (int i = 0; i < m_config.tables; ++i) {
        m_tables.push_back(std::make_unique<Table>());
        m_tables.back()->index = i;
        m_tables.back()->place = places[static_cast<std::size_t>(i)];
    }
}

// Events are switched off first, so that neither sockets nor timers call into a front being taken
// down. Each core is then destroyed on its own table's thread, before the sockets it refers to.
// The work refers to the loop variable, so run() has to finish it before returning.
ClassFront::~ClassFront() {
    m_sockets.setEvents(nullptr);
    m_timers.setEvents(nullptr);
    for (auto& table : m_tables) {
        if (!table->core)
            continue;
        // A batch from handToTable() that runs after this finds sockets empty and stops.
        table->place.executor->run([&table] {
            table->core->log().setView(nullptr);
            table->core.reset();
            table->sockets.reset();
        });
    }
}

void ClassFront::makeTable(int index, const TablePlace& place) {
    Table& table = *m_tables[static_cast<std::size_t>(index)];
    ServerCoreConfig config = m_config.table;
    // A fixed seed is shifted by the table's index, so that tables differ but stay repeatable:
    // from 100, the third table gets 102.
    if (config.randomSeed)
        config.randomSeed = *config.randomSeed + static_cast<std::uint32_t>(index);
    config.port = 0;
    config.gameChart = nullptr;
    if (m_config.tableHears) {
        config.everyWindowHears = [this, index](const std::string& code, const std::string& payload,
                                                bool toGame, bool toChat) {
            // The hook is called at the table but tableHears belongs to the front, so the strings
            // are copied into the posted work.
            m_front.post([this, index, code, payload, toGame, toChat] {
                m_config.tableHears(index, code, payload, toGame, toChat);
            });
        };
    }
    // The hooks are called from the table's core, so whatever touches the seating or the race is
    // posted to the front instead of being done on the spot.
    ClassTableHooks hooks;
    hooks.table = index;
    hooks.placeFreed = [this, index](const std::string& name, bool wasCpu) {
        m_front.post([this, index, name, wasCpu] { placeFreed(index, name, wasCpu); });
    };
    // A cancelled start takes the table out of the race. If it was the last one awaited, the
    // ranking is due now: with tables 0, 1 and 2 racing and 0 and 1 finished, cancelling 2 leaves
    // two of two. A race left with no tables has nothing to rank.
    hooks.stateChanged = [this, index](CommandEvent event) {
        if (event != CommandEvent::StartCancelled)
            return;
        m_front.post([this, index] {
            m_tables[static_cast<std::size_t>(index)]->underWay = false;
            if (m_race.erase(index) != 0 && !m_race.empty() && m_finished.size() == m_race.size())
                rankRace();
        });
    };
    // Holding a reference to the table is fine because m_tables stores pointers, so a Table does
    // not move when the vector grows.
    hooks.gameFinished = [this, index, &table](const std::array<int, 4>& slotOfRank) {
        table.slotOfRank = slotOfRank;
        std::vector<classrace::Finisher> finishers;
        const Players& players = table.core->engine().players();
        for (int slot = 0; slot < kSlotCount; ++slot) {
            const PlayerSlot& p = players[static_cast<std::size_t>(slot)];
            // CPU players are left out, so they never take a rank in the class.
            if (p.occupied && !p.isCpu)
                finishers.push_back({p.name, index, slot, p.score});
        }
        m_front.post([this, index, finishers = std::move(finishers)]() mutable {
            tableFinished(index, std::move(finishers));
        });
    };
    config.classTable = std::move(hooks);
    // Everything the core uses is built on the table's own thread. Sockets, boxes and view come
    // first, as the core is given references to them; the config already carries the hooks.
    place.executor->run([&] {
        table.sockets = std::make_unique<TableSockets>(*this, index, m_listenHandle);
        table.boxes = std::make_unique<TableBoxes>([this, index](const std::string& line) {
            if (m_config.say)
                m_config.say(format(SJ("%d卓: ").c_str(), index + 1) + line);
        });
        table.view = std::make_unique<MemoryControlView>();
        table.core = std::make_unique<ServerCore>(*table.sockets, *place.clock, *place.timers,
                                                  *table.boxes, *table.view, config);
        table.core->log().setView(place.logView);
    });
}

bool ClassFront::start(const Settings& settings) {
    const int port = m_config.table.port ? *m_config.table.port : wire::gamePort();
    // A failed Listen returns before any table is made, so there are no cores for atTable() to use
    // after it.
    m_listenHandle = m_sockets.Listen(port);
    if (m_listenHandle == -1) {
        const std::string error = m_sockets.ListenError();
        // An error that is empty or cannot be written in CP932 is shown as "?".
        m_listenFailure = format(SJ("***ポート%dで接続を待機できませんでした：%s").c_str(), port,
                                 text::toCp932(error.empty() ? "?" : error).value_or("?").c_str());
        m_log.appendLog(m_listenFailure);
        return false;
    }
    m_listenFailure.clear();
    m_timers.setTimer(kGuardTimer, 1000);
    // Needs m_listenHandle, which each table's sockets take as their own listening handle.
    for (int i = 0; i < tables(); ++i)
        makeTable(i, m_tables[static_cast<std::size_t>(i)]->place);
    bool ok = true;
    atEveryTable([&](int, TableAccess& t) {
        ServerCore& core = t.core;
        core.windowCreated();
        core.beginListen();
        LevelSettings chosen = core.settingsPreset();
        // A setting that was not given keeps the table's preset.
        chosen.startLevel = settings.lowest.value_or(chosen.startLevel);
        chosen.endLevel = settings.highest.value_or(chosen.endLevel);
        chosen.questionsPerLevel = settings.questions.value_or(chosen.questionsPerLevel);
        // ok stands last so that a failure at one table does not keep the next from being set up.
        // One failure still makes the whole result false, and a table whose settings are refused
        // does not start listening.
        ok = core.applySettings(chosen) && core.startListening() && ok;
    });
    m_log.appendLog(format(SJ("クラス：%d卓で接続を待っています。").c_str(), tables()));
    return ok;
}

// Runs fn on the table's thread and waits for it, which is why callers may capture their locals by
// reference.
void ClassFront::atTable(int index, const std::function<void(TableAccess&)>& fn) {
    Table& table = *m_tables[static_cast<std::size_t>(index)];
    table.place.executor->run([&] {
        TableAccess access{*table.core, *table.boxes, *table.view};
        fn(access);
        // An answer set for this command must not carry over to a box that a later one brings up.
        table.boxes->answer = false;
    });
}

void ClassFront::atEveryTable(const std::function<void(int, TableAccess&)>& fn) {
    for (int i = 0; i < tables(); ++i)
        atTable(i, [&](TableAccess& access) { fn(i, access); });
}

// Runs all the works and returns when the last is done. They run side by side only if every
// executor has its own thread; a single one without makes the whole list run in turn, since
// waiting on the latch could block the very thread that work needs. An empty list returns at once.
void runTogether(const std::vector<std::pair<Executor*, std::function<void()>>>& works) {
    const bool together =
        std::all_of(works.begin(), works.end(), [](const auto& w) { return w.first->ownThread(); });
    if (!together) {
        for (const auto& [executor, work] : works)
            executor->run(work);
        return;
    }
    std::latch done(static_cast<std::ptrdiff_t>(works.size()));
    for (const auto& one : works) {
        const std::function<void()>& work = one.second;
        // The works and the latch are captured by reference; both stay alive because this function
        // does not leave before done.wait() is through.
        one.first->post([&work, &done] {
            work();
            done.count_down();
        });
    }
    done.wait();
}

// --- The class's commands --------------------------------------------------------------

int ClassFront::startRace() {
    // Returns the number of tables started, so 0 also means refused. m_race stays filled until the
    // ranking, and a single table still playing outside a race blocks a new one too.
    if (!m_race.empty() || anyUnderWay()) {
        m_log.appendLog(SJ("***クラスのレースはすでに始まっています。"));
        return 0;
    }
    m_finished.clear();
    // Every race reads its own question stream; a fixed seed fixes them all.
    const std::uint32_t stream = m_raceSeed + 0x9E3779B9u * ++m_races;
    std::optional<reviewrace::Reading> review;
    if (m_config.table.review)
        review = readRacePools();
    // Without pools the race falls back to the common question stream and is ranked as usual.
    m_reviewRace = review && review->pools;
    // One stamp for the race: the records know its tables by it.
    const std::string stamp =
        m_config.table.wallClock ? m_config.table.wallClock() : results::isoNow();
    // The tables with pupils fill their free places and start at once, each
    // on its own thread: each place a CPU takes is told to every window of
    // its table, a millisecond a message.
    struct Start {
        int added = 0;
        bool started = false;
    };
    // Sized before the works are made, since each keeps a reference to its own element. No two
    // threads write the same one, so no lock is needed.
    std::vector<Start> starts(static_cast<std::size_t>(tables()));
    std::vector<std::pair<Executor*, std::function<void()>>> works;
    for (int i = 0; i < tables(); ++i) {
        if (m_seating.pupils(i) == 0)
            continue;
        Table& table = *m_tables[static_cast<std::size_t>(i)];
        Start& start = starts[static_cast<std::size_t>(i)];
        works.emplace_back(table.place.executor, [this, &table, &start, stream, &stamp, &review] {
            ServerCore& core = *table.core;
            GameEngine& engine = core.engine();
            // Goes down the list until the table is full, passing over names already there. With
            // two free places and three usable CPUs, the first two are added and added becomes 2.
            for (const CpuChoice& cpu : m_config.cpus) {
                if (engine.playerCount() >= classrace::kPlaces)
                    break;
                if (engine.findPlayer(cpu.name) < 0 &&
                    core.addCpuPlayer(cpu) == CpuAddResult::Added)
                    ++start.added;
            }
            // A review race's tables ask each their own players' misses.
            engine.setQuestionStream(m_reviewRace ? std::nullopt : std::optional(stream));
            // Question stream, review and stamp are all set before startGame(), so the game begins
            // with this race's values.
            if (review)
                core.setRaceReview(*review);
            core.setClassRaceStamp(stamp);
            core.startGame();
            start.started = engine.gameUnderWay();
            // This work does not pass through atTable(), so it resets the answer itself.
            table.boxes->answer = false;
        });
    }
    // Once this returns all tables are done, and starts can be read here.
    runTogether(works);
    for (int i = 0; i < tables(); ++i) {
        if (m_seating.pupils(i) == 0)
            continue;
        const Start& start = starts[static_cast<std::size_t>(i)];
        // Counted even when the table did not start, because the CPUs added still hold their
        // places there.
        m_seating.addCpus(i, start.added);
        if (!start.started) {
            m_log.appendLog(format(SJ("***%d卓は始められませんでした（%d名）。").c_str(), i + 1,
                                   m_seating.taken(i)));
            continue;
        }
        m_tables[static_cast<std::size_t>(i)]->underWay = true;
        m_race.insert(i);
    }
    m_log.appendLog(
        format(SJ("クラス：%d卓でレースを始めました。").c_str(), static_cast<int>(m_race.size())));
    if (m_reviewRace && !m_race.empty())
        m_log.appendLog(
            SJ("クラス：復習のレースは卓ごとに問題が違うので、クラス順位は出しません。"));
    return static_cast<int>(m_race.size());
}

reviewrace::Reading ClassFront::readRacePools() {
    std::vector<std::string> names;
    // All tables are visited before the file is read, so the answers of every table have been
    // settled by then.
    atEveryTable([&names](int, TableAccess& t) {
        // A game cut short may still have answers on their way to the file.
        t.core.settleAnswers();
        for (const PlayerSlot& p : t.core.engine().players()) {
            if (p.occupied && !p.isCpu)
                names.push_back(text::toUtf8(p.name));
        }
    });
    const std::filesystem::path file = answersPath(m_config.table);
    reviewrace::Reading reading =
        reviewrace::readPools(file, {names.begin(), names.end()}, [this] { return m_clock.now(); });
    // Each table says how many of its questions come back; the class says
    // once why none do.
    if (!reading.pools)
        m_log.appendLog(reviewrace::logLine(reading, file, 0));
    return reading;
}

void ClassFront::endAll() {
    atEveryTable([](int, TableAccess& t) {
        // Answers yes to whatever the end command asks; atTable() takes the answer back
        // afterwards.
        t.boxes.answer = true;
        t.core.endCommand();
    });
}

bool ClassFront::sayAll(const std::string& operatorName, const std::string& text) {
    bool said = false;
    // The chat call stands before || so that every table gets the text; the result is true when at
    // least one table took it.
    atEveryTable(
        [&](int, TableAccess& t) { said = t.core.operatorChat(operatorName, text) || said; });
    return said;
}

void ClassFront::closeAll() {
    for (auto it = m_links.begin(); it != m_links.end();) {
        m_sockets.Close(it->first);
        it = m_links.erase(it);
    }
    m_sockets.Close(m_listenHandle);
}

bool ClassFront::anyUnderWay() const {
    return std::any_of(m_tables.begin(), m_tables.end(),
                       [](const auto& table) { return table->underWay; });
}

bool ClassFront::underWay(int table) const {
    return m_tables[static_cast<std::size_t>(table)]->underWay;
}

// Makes the class look like one game to whoever asks. With kPlaces at 4, ten free places report 0
// taken, three report 1 and none reports 4, so it looks full only when no place is left.
int ClassFront::placesTakenForDiscovery() const {
    const int free = m_seating.freePlaces();
    return free >= classrace::kPlaces ? 0 : classrace::kPlaces - free;
}

// --- Events --------------------------------------------------------------------------------

bool ClassFront::refuseAccept(const std::string& address) const {
    const int all = kConnectionsPerTable * tables();
    if (static_cast<int>(m_links.size()) >= all)
        return true;
    // One address may hold at most half of the links, so it cannot fill the class alone: with room
    // for 40, its 21st connection is refused.
    const int fromThere =
        static_cast<int>(std::count_if(m_links.begin(), m_links.end(), [&](const auto& link) {
            return link.second.address == address;
        }));
    return fromThere >= all / 2;
}

void ClassFront::OnAccept(int, int newHandle) {
    const std::string address = m_sockets.PeerAddress(newHandle);
    if (refuseAccept(address)) {
        m_log.appendLog(format(SJ("%d:接続最大数です。（%s）").c_str(),
                               static_cast<int>(m_links.size()), address.c_str()));
        m_sockets.Close(newHandle);
        return;
    }
    // Table -1 means not yet seated. The time is what onTimer() measures against.
    m_links[newHandle] = Link{-1, address, m_clock.now()};
}

void ClassFront::OnConnect(int) {}

void ClassFront::OnDataArrival(int handle) {
    // The text is fetched before the link is looked up, so it does not stay with the control even
    // for an unknown handle.
    std::string text = m_sockets.GetData(handle);
    const auto link = m_links.find(handle);
    if (link == m_links.end() || text.empty())
        return;
    Table* table = nullptr;
    if (link->second.table < 0) {
        // Decided once, on the first text. seatFor() never gives a negative table, so all later
        // text takes the lower path.
        link->second.table = seatFor(text, link->second.address);
        table = m_tables[static_cast<std::size_t>(link->second.table)].get();
        Incoming seated;
        seated.kind = Incoming::Seated;
        seated.handle = handle;
        seated.text = std::move(text);
        seated.address = link->second.address;
        // The lane goes along with the first text, so the table can answer directly from the
        // start.
        seated.lane = m_sockets.OpenLane(handle);
        handToTable(*table, std::move(seated));
        return;
    }
    table = m_tables[static_cast<std::size_t>(link->second.table)].get();
    Incoming arrived;
    arrived.handle = handle;
    arrived.text = std::move(text);
    handToTable(*table, std::move(arrived));
}

// An unknown or unseated connection is closed right here. A seated one is the table's affair: the
// table is told, and the link stays until the table asks for the close.
void ClassFront::OnError(int handle, int errorCode) {
    const auto link = m_links.find(handle);
    if (link == m_links.end()) {
        m_sockets.Close(handle);
        return;
    }
    if (link->second.table < 0) {
        closeLink(handle);
        return;
    }
    Table* table = m_tables[static_cast<std::size_t>(link->second.table)].get();
    Incoming lost;
    lost.kind = Incoming::Lost;
    lost.handle = handle;
    lost.errorCode = errorCode;
    handToTable(*table, std::move(lost));
}

void ClassFront::onTimer(int id) {
    if (id != kGuardTimer)
        return;
    const std::uint32_t now = m_clock.now();
    // Collected first, because closeLink() removes entries from the map this loop walks through.
    std::vector<int> overdue;
    for (const auto& [handle, link] : m_links) {
        // With 32-bit times the subtraction holds when the clock wraps: accepted at 0xFFFFFF00 and
        // checked at 0x100 gives 512 ms.
        if (link.table < 0 && now - link.acceptedAt >= PeerGuard::kRegisterWithinMs)
            overdue.push_back(handle);
    }
    for (const int handle : overdue) {
        m_log.appendLog(
            format(SJ("***HandleNo:%d は参加登録がないまま%d秒たったため切断しました。").c_str(),
                   handle, static_cast<int>(PeerGuard::kRegisterWithinMs / 1000)));
        closeLink(handle);
    }
}

// With the link gone, anything a table still has queued for this handle is dropped by
// sendQueued().
void ClassFront::closeLink(int handle) {
    m_links.erase(handle);
    m_sockets.Close(handle);
}

// Always gives a valid table. Text that is empty or does not begin with a CG or CC message goes to
// table 0, whose core answers it.
int ClassFront::seatFor(const std::string& firstText, const std::string& address) {
    const std::vector<std::string> pieces = wire::Cut(firstText);
    if (pieces.empty())
        return 0;
    const wire::WireMessage message = wire::splitMessage(wire::Unescape(pieces.front()));
    if (message.code != "CG" && message.code != "CC")
        return 0;
    const wire::Handshake hs = peertext::readHandshake(message.payload);
    // A name that already has a seat goes back to its table, so a player's chat window ends up
    // with the game window.
    if (const int seated = m_seating.seatedAt(hs.name); seated >= 0)
        return seated;
    const int table = m_seating.tableFor(hs.name, address);
    // A full class answers as a full game: the first table says so.
    if (table < 0)
        return 0;
    // A chat window takes no place; it goes where its player's window will.
    const bool joins = message.code == "CG" && hs.version == wire::kVersion && !hs.name.empty() &&
                       hs.name.size() <= peertext::kMaxNameBytes;
    // Only a registration with the right version and a usable name reserves a place; others are
    // passed to the table without being counted in the seating.
    if (joins)
        m_seating.seat(hs.name, address, table);
    return table;
}

// Only the first item in an empty queue posts work; the rest ride along. Three texts arriving
// before the table's thread runs make one post and are handled in order. The thread swaps the
// queue empty under the lock, so the next arrival posts again.
void ClassFront::handToTable(Table& table, Incoming incoming) {
    bool wake = false;
    {
        const std::lock_guard hold(table.incomingLock);
        wake = table.incoming.empty();
        table.incoming.push_back(std::move(incoming));
    }
    if (!wake)
        return;
    table.place.executor->post([&table] {
        std::vector<Incoming> taken;
        {
            const std::lock_guard hold(table.incomingLock);
            // The lock covers just the swap, so the front can go on adding while the table works
            // through the batch.
            taken.swap(table.incoming);
        }
        for (Incoming& in : taken) {
            if (!table.sockets)
                return;
            switch (in.kind) {
                case Incoming::Seated:
                    table.sockets->adopt(in.handle, in.address, in.text, std::move(in.lane));
                    break;
                case Incoming::Text: table.sockets->deliver(in.handle, in.text); break;
                case Incoming::Lost: table.sockets->lost(in.handle, in.errorCode); break;
            }
        }
    });
}

void ClassFront::sendFromTable(int table, int handle, std::string text) {
    // In the queue an empty text stands for a close, so an empty send must not get there.
    if (!text.empty())
        queueFromTable({table, handle, std::move(text)});
}

void ClassFront::closeFromTable(int table, int handle) {
    queueFromTable({table, handle, {}});
}

// The same wake-once scheme in the other direction, with one queue for all tables. Order is kept,
// so a text queued before a close is sent before it.
void ClassFront::queueFromTable(Outgoing outgoing) {
    bool wake = false;
    {
        const std::lock_guard hold(m_outgoingLock);
        wake = m_outgoing.empty();
        m_outgoing.push_back(std::move(outgoing));
    }
    if (wake)
        m_front.post([this] { sendQueued(); });
}

void ClassFront::sendQueued() {
    std::vector<Outgoing> queued;
    {
        const std::lock_guard hold(m_outgoingLock);
        queued.swap(m_outgoing);
    }
    for (const Outgoing& out : queued) {
        const auto link = m_links.find(out.handle);
        // The connection may be gone, or its handle in use by a newer one at another table or with
        // no table yet; what the old table queued must not reach it.
        if (link == m_links.end() || link->second.table != out.table)
            continue;
        if (out.text.empty())
            closeLink(out.handle);
        else
            m_sockets.Send(out.handle, out.text);
    }
}

void ClassFront::placeFreed(int table, const std::string& name, bool wasCpu) {
    if (wasCpu)
        m_seating.releaseCpu(table);
    else if (m_seating.seatedAt(name) == table)
        m_seating.release(name);
}

void ClassFront::tableFinished(int table, std::vector<classrace::Finisher> finishers) {
    // Holds for each finished game, but one played outside the race stops here and is not ranked.
    m_tables[static_cast<std::size_t>(table)]->underWay = false;
    if (m_race.count(table) == 0)
        return;
    m_finished[table] = std::move(finishers);
    // Every table still in the race has reported, so the last to finish sets off the ranking.
    if (m_finished.size() == m_race.size())
        rankRace();
}

void ClassFront::rankRace() {
    if (m_reviewRace) {
        // Each table had its own questions: its results keep the table, and
        // nobody is ranked in the class.
        for (const auto& [index, finishers] : m_finished) {
            Table* table = m_tables[static_cast<std::size_t>(index)].get();
            table->place.executor->post([table] {
                // An empty set of class ranks: the results are written with the table's own order
                // alone. The core is checked since it may have been reset before this work runs.
                if (table->core)
                    table->core->writeClassResults(table->slotOfRank, {});
            });
        }
        m_log.appendLog(SJ("クラス：復習のレースなので、クラス順位はありません。"));
        m_lastRanking.clear();
        m_race.clear();
        m_finished.clear();
        return;
    }
    std::vector<classrace::Finisher> everybody;
    for (const auto& [table, finishers] : m_finished)
        everybody.insert(everybody.end(), finishers.begin(), finishers.end());
    m_lastRanking = classrace::rankClass(std::move(everybody));
    // The tables read the ranking later and on their own threads, so they share a constant copy;
    // the next race may replace m_lastRanking meanwhile.
    const auto ranking = std::make_shared<const std::vector<classrace::Ranked>>(m_lastRanking);
    for (const auto& [index, finishers] : m_finished) {
        Table* table = m_tables[static_cast<std::size_t>(index)].get();
        table->place.executor->post([table, ranking] {
            if (table->core)
                tellRanking(*table->core, table->index, table->slotOfRank, *ranking);
        });
    }
    m_log.appendLog(format(SJ("クラス順位が決まりました（%d人）。").c_str(),
                           static_cast<int>(m_lastRanking.size())));
    if (m_config.raceRanked)
        m_config.raceRanked(m_lastRanking);
    // Emptying m_race is what lets startRace() accept the next race.
    m_race.clear();
    m_finished.clear();
}

void ClassFront::tellRanking(ServerCore& core, int table, const std::array<int, 4>& slotOfRank,
                             const std::vector<classrace::Ranked>& ranking) {
    // A slot without a class rank, such as a CPU's, stays empty. An entry for table 1, slot 2 with
    // rank 5 fills index 2 at table 1 and is passed over at the others.
    std::array<std::optional<int>, 4> classRankOfSlot;
    for (const classrace::Ranked& entry : ranking) {
        if (entry.player.table == table)
            classRankOfSlot[static_cast<std::size_t>(entry.player.slot)] = entry.rank;
    }
    core.writeClassResults(slotOfRank, classRankOfSlot);
    const ConnectionTable& connections = core.connections();
    for (int i = 0; i < connections.scanEnd(); ++i) {
        const ConnectionEntry& entry = connections.entries[static_cast<std::size_t>(i)];
        // Unused entries and game windows get nothing; each remaining window gets a text made for
        // its own player's name.
        if (!entry.inUse() || entry.isGameWindow())
            continue;
        core.sendToClients("M:" + classrace::rankingMessage(ranking, entry.name), i, true, false);
    }
}

}  // namespace numora::server
