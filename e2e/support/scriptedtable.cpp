/*
 * Plays scripted players over sockets and runs a server process for them to play against. Socket
 * events reach onMessage, which updates the player's state; once every player who can move has had
 * an announcement, startRoundWhenAllHaveIt fills m_queue in slot order. advanceQueue sends the
 * head's move and keeps in m_awaited the start of the announcement that confirms it, and the next
 * player moves when that arrives. HeadlessServer starts the process, collects its standard output
 * and ends it. Both halves need the event loop to run, which spinUntil does.
 */
#include "scriptedtable.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <algorithm>
#include <cstdlib>

#include "numora/ports.h"
#include "numora/wire.h"

namespace numora::e2e {

// The condition is tested before the clock, so one that already holds succeeds even with a limit
// of 0.
bool spinUntil(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limitMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

ScriptedTable::ScriptedTable(SocketControl& control) : m_control(control) {
    m_control.setEvents(this);
}

ScriptedTable::~ScriptedTable() {
    for (auto& p : m_players) {
        if (p->handle >= 0)
            m_control.Close(p->handle);
    }
    // Without this the control would keep a pointer to a table that is gone.
    m_control.setEvents(nullptr);
}

ScriptedTable::Player& ScriptedTable::join(const std::string& name, const std::string& host,
                                           int port) {
    // Held by pointer, so the reference returned stays valid when later joins make the vector
    // grow. The name is only sent from OnConnect, once the connection is up.
    auto player = std::make_unique<Player>();
    player->name = name;
    player->handle = m_control.Connect(host, port);
    m_players.push_back(std::move(player));
    return *m_players.back();
}

ScriptedTable::Player& ScriptedTable::joinChat(const std::string& name, const std::string& host,
                                               int port) {
    Player& player = join(name, host, port);
    // OnConnect reads this flag to register with "CC" instead of "CG", so it has to be set before
    // the connection is reported.
    player.chat = true;
    return player;
}

// Puts the same Player on a new connection. What it had received on the old one is forgotten, so a
// stale flag cannot count towards a round; its slot, question number and transcript stay.
ScriptedTable::Player& ScriptedTable::rejoin(Player& player, const std::string& host, int port) {
    if (player.handle >= 0)
        m_control.Close(player.handle);
    player.handle = m_control.Connect(host, port);
    player.connected = false;
    player.ended = false;
    player.waitingForNext = true;
    player.gotRg = player.gotWait = player.gotRoulette = false;
    std::fill(std::begin(player.parts), std::end(player.parts), false);
    ++player.reconnections;
    return player;
}

// The player is marked as gone before the two calls, because it may be the head whose move is
// awaited or the last one without an announcement. Either would hold up the others.
void ScriptedTable::drop(Player& player) {
    if (player.handle >= 0)
        m_control.Close(player.handle);
    player.handle = -1;
    player.connected = false;
    player.ended = true;
    advanceQueue();
    startRoundWhenAllHaveIt();
}

// Chat connections never hold this back, and a player who ended counts as finished without a final
// position. With no players it is true at once.
bool ScriptedTable::allFinished() const {
    return std::all_of(m_players.begin(), m_players.end(),
                       [](const auto& p) { return p->chat || p->finalPosition >= 0 || p->ended; });
}

ScriptedTable::Player* ScriptedTable::byHandle(int handle) {
    for (auto& p : m_players) {
        if (p->handle == handle)
            return p.get();
    }
    return nullptr;
}

std::vector<ScriptedTable::Player*> ScriptedTable::live() {
    std::vector<Player*> result;
    for (auto& p : m_players) {
        if (canMove(p.get()))
            result.push_back(p.get());
    }
    return result;
}

void ScriptedTable::OnConnect(int handle) {
    if (Player* p = byHandle(handle)) {
        p->connected = true;
        m_control.Send(handle, std::string(p->chat ? "`CC/" : "`CG/") + p->name + "/" +
                                   std::string(wire::kVersion));
    }
}

void ScriptedTable::OnError(int handle, int) {
    if (Player* p = byHandle(handle)) {
        m_control.Close(handle);
        p->handle = -1;
        p->connected = false;
        p->ended = true;
        advanceQueue();
        startRoundWhenAllHaveIt();
    }
}

void ScriptedTable::OnDataArrival(int handle) {
    const std::string text = m_control.GetData(handle);
    for (const std::string& piece : wire::Cut(text)) {
        // Looked up again for each piece: handling the one before, or afterMessage, may have
        // dropped or reconnected the player, and the rest of the text then belongs to a closed
        // connection.
        Player* p = byHandle(handle);
        if (!p)
            return;
        const std::string message = wire::Unescape(piece);
        onMessage(*p, message);
        if (afterMessage)
            afterMessage(*p, message);
    }
}

// Adds the backquote that starts a message; for a player without a connection nothing is sent.
void ScriptedTable::send(Player& p, const std::string& message) {
    if (p.handle >= 0)
        m_control.Send(p.handle, "`" + message);
}

void ScriptedTable::onMessage(Player& p, const std::string& message) {
    p.transcript.push_back(message);
    const auto [code, payload] = wire::splitMessage(message);
    if (p.chat)
        return;
    // A comeback sits out the question in progress; "QD" also answers a new
    // registration (a player released before the game had begun).
    if (code == "GS" || code == "QD")
        p.waitingForNext = false;
    auto markPart = [&](int index) {
        p.parts[index] = true;
        if (std::all_of(std::begin(p.parts), std::end(p.parts), [](bool b) { return b; })) {
            p.parts[0] = p.parts[1] = p.parts[2] = p.parts[3] = p.parts[4] = false;
            send(p, "QO");
        }
    };
    if (code == "YI") {
        // A negative slot ends the player: it got no place in the game.
        p.slot = std::atoi(payload.c_str());
        if (p.slot < 0)
            p.ended = true;
    } else if (code == "ED") {
        p.ended = true;
    } else if (code == "PG") {
        send(p, "RP" + std::to_string(p.slot));
    } else if (code == "GS") {
        p.gotRg = false;
        p.rouletteKind = 0;
    } else if (code == "Q:") {
        markPart(0);
    } else if (code.size() == 2 && code[1] == 'A' && code[0] >= '1' && code[0] <= '4') {
        markPart(code[0] - '0');
    } else if (code == "QT") {
        // The number after the comma: "5,12" gives 12. Without a comma find returns npos, npos + 1
        // wraps to 0, and the whole payload is read.
        p.questionNumber = std::atoi(payload.c_str() + payload.find(',') + 1);
        markPart(5);
    } else if (code == "NO" || code == "NN") {
        p.answering = code == "NO";
        markPart(6);
    } else if (code == "RG") {
        p.gotRg = true;
        if (m_phase == Phase::Answers && m_answersFor == p.questionNumber) {
            // The others began this question's answers before this player's
            // arrival was read: it answers after them.
            if (p.answering && std::find(m_queue.begin(), m_queue.end(), &p) == m_queue.end()) {
                // Goes to the end whatever its slot. If the queue had already run empty,
                // advanceQueue sends its answer at once.
                m_queue.push_back(&p);
                advanceQueue();
            }
        } else {
            startRoundWhenAllHaveIt();
        }
    } else if (code == "WS" || code == "WG") {
        p.gotWait = true;
        startRoundWhenAllHaveIt();
    } else if (code == "PN") {
        p.playerCount = std::atoi(payload.c_str());
    } else if (code == "GR" || code == "BR" || code == "RY") {
        const int slot = std::atoi(payload.c_str());
        if (slot == p.slot && code != "RY") {
            // Even a comeback spins a roulette it is given, as the game window does.
            p.rouletteKind = code == "GR" ? 1 : -1;
            const bool comeback = p.waitingForNext;
            p.waitingForNext = false;
            // A comeback whose round reached the others first missed the start
            // of the stops; it stops after them.
            if (comeback && m_phase == Phase::Roulette &&
                std::find(m_queue.begin(), m_queue.end(), &p) == m_queue.end()) {
                m_queue.push_back(&p);
                advanceQueue();
            }
        }
        // The server names every slot in order; the last one completes the round.
        if (slot == p.playerCount - 1) {
            // With a playerCount of 4 the result for slot 3 sets this, whichever player it is read
            // for.
            p.gotRoulette = true;
            startRoundWhenAllHaveIt();
        }
    } else if (code == "WC") {
        // The start was called off: every wait begins again.
        m_phase = Phase::None;
        m_queue.clear();
        m_awaited.clear();
        for (auto& q : m_players)
            q->gotWait = false;
    } else if (code == "GF") {
        // Lets a following game start its answers even on the question number this one ended with.
        p.finished = true;
        m_answersFor = -1;
    } else if (code == "YR") {
        p.finalPosition = std::atoi(payload.c_str());
    }
    // The head of the queue has moved when the server announces it.
    if (!m_awaited.empty() && message.rfind(m_awaited, 0) == 0) {
        m_awaited.clear();
        if (!m_queue.empty())
            m_queue.erase(m_queue.begin());
        advanceQueue();
    }
}

// A round (answers, roulette stops, readiness) starts once every player who
// can move has had its announcement. A player who drops can be the last one
// the others wait for, so this is checked again then.
void ScriptedTable::startRoundWhenAllHaveIt() {
    auto all = live();
    // all_of holds for an empty list, and front() below needs an element.
    if (all.empty())
        return;
    auto bySlot = [](Player* a, Player* b) { return a->slot < b->slot; };
    const bool answers = std::all_of(all.begin(), all.end(), [](Player* q) { return q->gotRg; });
    // gotRg stays set until the next "GS", so the question number is what keeps later calls, made
    // for waits, roulettes or drops, from starting the same answers again.
    if (answers && m_answersFor != all.front()->questionNumber) {
        m_answersFor = all.front()->questionNumber;
        m_phase = Phase::Answers;
        m_queue.clear();
        for (Player* q : all) {
            if (q->answering)
                m_queue.push_back(q);
        }
        std::sort(m_queue.begin(), m_queue.end(), bySlot);
        // An announcement still awaited from the round before would make advanceQueue wait for it
        // instead of sending the first move of this one.
        m_awaited.clear();
        advanceQueue();
        return;
    }
    if (std::all_of(all.begin(), all.end(), [](Player* q) { return q->gotWait; })) {
        // Cleared as the round starts, so that it takes a fresh "WS" or "WG" for each player to
        // start another.
        for (Player* q : all)
            q->gotWait = false;
        m_phase = Phase::Ready;
        m_queue = all;
        std::sort(m_queue.begin(), m_queue.end(), bySlot);
        m_awaited.clear();
        advanceQueue();
        return;
    }
    if (std::all_of(all.begin(), all.end(), [](Player* q) { return q->gotRoulette; })) {
        m_phase = Phase::Roulette;
        m_queue.clear();
        for (Player* q : all) {
            q->gotRoulette = false;
            // Only players given a roulette by "GR" or "BR" stop one; when there are none the
            // queue stays empty and nothing is sent.
            if (q->rouletteKind != 0)
                m_queue.push_back(q);
        }
        std::sort(m_queue.begin(), m_queue.end(), bySlot);
        m_awaited.clear();
        advanceQueue();
    }
}

// Sends the move of the first queued player who can still move. That player stays at the head
// until onMessage sees the announcement, and until then further calls change nothing, unless the
// head can no longer move: its turn is then given up and the next one is tried.
void ScriptedTable::advanceQueue() {
    if (!m_awaited.empty()) {
        // Skip a head that can no longer move.
        if (m_queue.empty() || canMove(m_queue.front()))
            return;
        m_queue.erase(m_queue.begin());
        m_awaited.clear();
    }
    while (!m_queue.empty() && !canMove(m_queue.front()))
        m_queue.erase(m_queue.begin());
    if (m_queue.empty())
        return;
    Player& next = *m_queue.front();
    const std::string slot = std::to_string(next.slot);
    switch (m_phase) {
        case Phase::Answers: {
            // Computed from question and slot alone, so a run can be repeated. Question 3 and slot
            // 1 give choice 0 and 700 + 150 + 111 = 961 ms, sent as "A:0,961".
            int choice = (next.questionNumber + next.slot) % 4;
            int ms = 700 + 150 * next.slot + (next.questionNumber * 37) % 400;
            m_awaited = "PA" + slot;
            send(next, "A:" + std::to_string(choice) + "," + std::to_string(ms));
            break;
        }
        case Phase::Roulette:
            m_awaited = "RE" + slot + ",";
            // Question 3 and slot 1 give (21 + 11) % 30, so "RR2".
            send(next, "RR" + std::to_string((next.questionNumber * 7 + next.slot * 11) % 30));
            break;
        case Phase::Ready:
            m_awaited = "SR" + slot + ",1";
            send(next, "GO");
            break;
        case Phase::None:
            break;
    }
}

HeadlessServer::HeadlessServer() {
    // Keeps standard error out of m_output, which waitForOutput searches.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput,
                     [this] { m_output += QString::fromUtf8(m_process.readAllStandardOutput()); });
}

HeadlessServer::~HeadlessServer() {
    if (m_process.state() != QProcess::NotRunning) {
        // Waits after the kill, for at most 3 seconds, so that the process is gone before its
        // QProcess is destroyed.
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString HeadlessServer::distDir() {
    const char* dist = std::getenv("NUMORA_DIST_DIR");
    return dist ? QString::fromLocal8Bit(dist) : QString();
}

int HeadlessServer::freePort() {
    return testsupport::freePort();
}

// True only once the server has printed its waiting message, so a test can connect right after. An
// empty working directory is refused, since QProcess would then run the server in the test's own.
// After a false the process may still be running; finish or the destructor ends it.
bool HeadlessServer::start(const QStringList& arguments, int port,
                           const QString& workingDirectory) {
    const QString dist = distDir();
    const QString program = dist + "/bin/numora_s";
    if (dist.isEmpty() || !QFileInfo::exists(program) || workingDirectory.isEmpty())
        return false;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("NUMORA_PORT", QString::number(port));
    env.insert("NUMORA_SYSTEM_DIR", dist + "/bin");
    m_process.setProcessEnvironment(env);
    m_process.setWorkingDirectory(workingDirectory);
    m_process.start(program, QStringList{"--headless"} + arguments);
    if (!m_process.waitForStarted(5000))
        return false;
    return waitForOutput(QStringLiteral("接続待機に成功しました。"), 10000);
}

void HeadlessServer::command(const std::string& line) {
    // The write is buffered and goes out as the event loop runs, so the command may not have been
    // read when this returns.
    m_process.write(QByteArray::fromStdString(line + "\n"));
}

// Searches everything printed so far, not just what comes after the call: waiting again for a text
// already seen succeeds at once.
bool HeadlessServer::waitForOutput(const QString& text, int limitMs) {
    return spinUntil([&] { return m_output.contains(text); }, limitMs);
}

// 0 while no process is running.
qint64 HeadlessServer::pid() const {
    return m_process.processId();
}

// The channel closes only after the buffered "end" has been written. True says that the process
// has stopped, not how it exited; on false it is still running and is left to the destructor.
bool HeadlessServer::finish(int limitMs) {
    command("end");
    m_process.closeWriteChannel();
    return spinUntil([&] { return m_process.state() == QProcess::NotRunning; }, limitMs);
}

}  // namespace numora::e2e
