// Plays one seeded game against the server core in virtual time and writes
// everything the server did to a folder, so that two builds of the server can
// be compared byte for byte:
//
//   server.log      every line of the server log, with its virtual time
//   operator.txt    the window's side: button states, message boxes, the
//                   commands' results, the race chart handed over at the end
//   peers/<n>.txt   one file per peer: what its connections sent and received
//   results.csv     the results file, its times masked
//   answers.csv     every answer of the game, its times masked
//
// The game: a chat window, two human players (one with a chat window of its
// own), two CPU players, a peer with an old version and one that never
// registers; a chat line, an operator line and a chat flood; a ping, a force
// while a player owes an answer, a player dropped by it who comes back, a
// broken connection in the level break that comes back too; then the settings
// and release commands after the game, and the end.
//
// Only the core's public interface and the test fakes are used, so the same
// source builds against any version of the core.
//
// Usage: seeded_game OUTPUT_FOLDER
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "gameengine.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "servercore.h"

using namespace numora;
using namespace numora::server;
using text::format;

namespace {

constexpr std::uint32_t kStepMs = 10;

// Control bytes as \xNN, so that every record stays on one line.
std::string oneLine(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            out += format("\\x%02x", b);
        else
            out += c;
    }
    return out;
}

// Everything recorded, by file name, each file a list of lines.
class Record {
  public:
    explicit Record(fakes::VirtualTime& time) : m_time(time), m_start(time.now()) {}
    void add(const std::string& file, const std::string& line) {
        const std::uint32_t at = m_time.now() - m_start;
        m_files[file].push_back(format("%7u ", at) + oneLine(line));
    }
    void write(const std::filesystem::path& folder) const {
        for (const auto& [name, lines] : m_files) {
            const std::filesystem::path path = folder / name;
            std::filesystem::create_directories(path.parent_path());
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            for (const std::string& line : lines)
                out << line << '\n';
        }
    }

  private:
    fakes::VirtualTime& m_time;
    std::uint32_t m_start;
    std::map<std::string, std::vector<std::string>> m_files;
};

class RecordingLog : public LogView {
  public:
    explicit RecordingLog(Record& record) : m_record(record) {}
    void appendLine(const std::string& line) override { m_record.add("server.log", line); }
    void removeFirstLines(int) override {}

  private:
    Record& m_record;
};

class RecordingView : public ControlView {
  public:
    explicit RecordingView(Record& record) : m_record(record) {}
    void setEnabled(int id, bool enabled) override {
        m_record.add("operator.txt", format("button %d %s", id, enabled ? "on" : "off"));
    }
    void setText(int id, const std::string& text) override {
        m_record.add("operator.txt", format("text %d ", id) + text);
        m_view.setText(id, text);
    }
    std::string text(int id) override { return m_view.text(id); }
    void setChecked(int id, bool checked) override {
        m_record.add("operator.txt", format("check %d %d", id, checked ? 1 : 0));
        m_view.setChecked(id, checked);
    }
    bool isChecked(int id) override { return m_view.isChecked(id); }

  private:
    Record& m_record;
    MemoryControlView m_view;
};

// How a scripted human player's window behaves: its delays in ms, and its
// answer to question n (nothing: it stays silent).
struct Behaviour {
    std::uint32_t ready = 300;
    std::uint32_t confirm = 100;
    std::uint32_t pingReply = 40;
    std::uint32_t rouletteStop = 500;
    int stop = 28;
    std::function<std::optional<std::pair<int, int>>(int question, const Question&)> answer;
};

struct Peer {
    std::string label;
    std::string address;
    int handle = -1;
    bool open = false;
    const Behaviour* behaviour = nullptr;  // none: it only listens
    int slot = -1;
    bool answering = false;
};

class SeededGame {
  public:
    SeededGame() : m_record(m_time), m_log(m_record), m_view(m_record) {
        m_boxes.whileOpen = [this](const std::string& text) { note("box: " + text); };
        ServerCoreConfig config;
        config.workingDirectory = m_dir.string();
        config.port = 12020;
        config.randomSeed = 20261216u;
        config.gameChart = [this](const race::RaceChart& chart) { writeChart(chart); };
        m_dir.write("options.dat", "logging seeded.log\nclient_logging 1\nr_number 2\n");
        m_core = std::make_unique<ServerCore>(m_sockets, m_time, m_time, m_boxes, m_view, config);
        m_core->log().setView(&m_log);
    }

    bool play();
    void write(const std::filesystem::path& folder) const;

  private:
    // --- Peers ---------------------------------------------------------------
    int connect(const std::string& label, const std::string& address,
                const Behaviour* behaviour = nullptr) {
        pump();
        m_peers.push_back(Peer{label, address});
        const int index = static_cast<int>(m_peers.size()) - 1;
        m_record.add(file(index), "(connects from " + address + ")");
        const int handle = m_sockets.acceptPeer(address);
        Peer& peer = m_peers[index];
        peer.handle = handle;
        peer.open = m_sockets.isOpen(handle);
        peer.behaviour = behaviour;
        if (peer.open)
            m_byHandle[handle] = index;
        else
            m_record.add(file(index), "(refused)");
        pump();
        return index;
    }
    void send(int index, const std::string& message) {
        pump();
        Peer& peer = m_peers[index];
        if (!peer.open)
            return;
        m_record.add(file(index), "> " + message);
        m_sockets.deliver(peer.handle, "`" + message);
        pump();
    }
    void dropPeer(int index) {
        pump();
        m_record.add(file(index), "(connection breaks)");
        m_sockets.dropPeer(m_peers[index].handle);
        pump();
    }
    void later(int index, std::uint32_t delay, const std::string& message) {
        m_pending.push_back(Pending{m_time.now() + delay, m_sequence++, index, message});
    }
    std::string file(int index) const { return "peers/" + m_peers[index].label + ".txt"; }
    void note(const std::string& line) { m_record.add("operator.txt", line); }

    // --- Running -------------------------------------------------------------
    // Routes what the server sent, lets the peers answer what is due and notes
    // the connections the server closed.
    void pump() {
        for (bool busy = true; busy;) {
            route();
            busy = deliverDue();
        }
        noteClosed();
    }
    void route() {
        const auto& all = m_sockets.allSent();
        for (; m_seen < all.size(); ++m_seen) {
            auto it = m_byHandle.find(all[m_seen].handle);
            if (it == m_byHandle.end())
                continue;
            m_record.add(file(it->second), "< " + all[m_seen].text);
            for (const std::string& piece : wire::Cut(all[m_seen].text))
                react(it->second, wire::Unescape(piece));
        }
    }
    bool deliverDue() {
        auto due = std::min_element(m_pending.begin(), m_pending.end(),
                                    [](const Pending& a, const Pending& b) {
                                        return a.due != b.due ? a.due < b.due : a.seq < b.seq;
                                    });
        if (due == m_pending.end() || static_cast<std::int32_t>(due->due - m_time.now()) > 0)
            return false;
        const Pending next = *due;
        m_pending.erase(due);
        Peer& peer = m_peers[next.index];
        if (peer.open) {
            m_record.add(file(next.index), "> " + next.message);
            m_sockets.deliver(peer.handle, "`" + next.message);
        }
        return true;
    }
    void noteClosed() {
        for (auto it = m_byHandle.begin(); it != m_byHandle.end();) {
            if (m_sockets.isOpen(it->first)) {
                ++it;
                continue;
            }
            m_peers[it->second].open = false;
            m_record.add(file(it->second), "(closed)");
            it = m_byHandle.erase(it);
        }
    }
    void react(int index, const std::string& message);

    // Runs time on until done() holds; false when limitMs pass first.
    bool runUntil(const std::function<bool()>& done, std::uint32_t limitMs) {
        const std::uint32_t start = m_time.now();
        pump();
        while (!done()) {
            if (m_time.now() - start >= limitMs)
                return false;
            m_time.advance(kStepMs);
            pump();
        }
        return true;
    }
    void runFor(std::uint32_t ms) {
        const std::uint32_t end = m_time.now() + ms;
        runUntil([&] { return static_cast<std::int32_t>(m_time.now() - end) >= 0; }, ms + kStepMs);
    }
    bool expect(bool ok, const char* what) {
        if (!ok)
            std::cerr << "seeded_game: the game did not reach: " << what << "\n";
        return ok;
    }

    void writeChart(const race::RaceChart& chart);
    bool gettingReady();
    bool firstQuestions();
    bool forceAndReturn();
    bool levelBreakDrop();
    bool afterTheGame();

    struct Pending {
        std::uint32_t due;
        std::uint64_t seq;
        int index;
        std::string message;
    };

    testsupport::ScratchFolder m_dir{"seeded-game"};
    fakes::FakeSocketControl m_sockets;
    fakes::VirtualTime m_time;
    fakes::ScriptedMessageBoxes m_boxes;
    Record m_record;
    RecordingLog m_log;
    RecordingView m_view;
    std::unique_ptr<ServerCore> m_core;

    std::vector<Peer> m_peers;
    std::map<int, int> m_byHandle;  // open handle -> peer
    std::vector<Pending> m_pending;
    std::uint64_t m_sequence = 0;
    std::size_t m_seen = 0;
    bool m_chartWritten = false;

    Behaviour m_ken;
    Behaviour m_amy;
    int m_kenIndex = -1;
    int m_amyIndex = -1;
    int m_kenChat = -1;
    int m_watcher = -1;
};

void SeededGame::react(int index, const std::string& message) {
    Peer& peer = m_peers[index];
    if (!peer.behaviour)
        return;
    const Behaviour& b = *peer.behaviour;
    const std::string code = message.substr(0, 2);
    const std::string payload = message.substr(std::min<std::size_t>(2, message.size()));
    if (code == "YI")
        peer.slot = std::atoi(payload.c_str());
    if (code == "NO")
        peer.answering = true;
    if (code == "NN")
        peer.answering = false;
    if (code == "4A")
        later(index, b.confirm, "QO");
    if (code == "WS" || code == "WG")
        later(index, b.ready, "GO");
    if (code == "PG")
        later(index, b.pingReply, format("RP%d", peer.slot));
    if (code == "RG" && peer.answering) {
        const Question& question = m_core->engine().question();
        if (auto reply = b.answer(m_core->engine().questionCounter(), question)) {
            later(index, static_cast<std::uint32_t>(reply->second),
                  format("A:%d,%d", reply->first, reply->second));
        }
    }
    if ((code == "GR" || code == "BR") && std::atoi(payload.c_str()) == peer.slot)
        later(index, b.rouletteStop, format("RR%d", b.stop));
}

void SeededGame::writeChart(const race::RaceChart& chart) {
    m_chartWritten = true;
    note(format("chart: %d questions", chart.totalQuestions));
    for (const race::QuestionMark& q : chart.questions)
        note(format("chart: question %d level %d%s", q.number, q.level, q.roulette ? " roulette" : ""));
    for (const race::Series& s : chart.series) {
        std::string points;
        for (const auto& [question, score] : s.points)
            points += format(" %d:%d", question, score);
        note(format("chart: slot %d %s%s", s.slot, s.name.c_str(), s.released ? " released" : "") +
             points);
    }
}

// Listening, the peers coming in, the chat, the guard, the CPU players.
bool SeededGame::gettingReady() {
    m_core->windowCreated();
    m_core->beginListen();
    const LevelSettings preset = m_core->settingsPreset();
    note(format("preset %d-%d x%d", preset.startLevel, preset.endLevel, preset.questionsPerLevel));
    note(format("applySettings %d", m_core->applySettings(LevelSettings{1, 2, 3}) ? 1 : 0));
    if (!expect(m_core->startListening(), "listening"))
        return false;
    runFor(500);
    const int lurker = connect("lurker", "192.168.0.30");
    m_watcher = connect("w", "192.168.0.20");
    send(m_watcher, "CC/w/1.65");
    const int old = connect("old", "192.168.0.40");
    send(old, "CG/old/1.60");
    runFor(300);
    m_kenIndex = connect("ken", "192.168.0.10", &m_ken);
    send(m_kenIndex, "CG/ken/1.65");
    runFor(200);
    m_kenChat = connect("c-ken", "192.168.0.10");
    send(m_kenChat, "CC/ken/1.65");
    m_amyIndex = connect("amy", "192.168.0.11", &m_amy);
    send(m_amyIndex, "CG/amy/1.65");
    runFor(500);
    send(m_kenChat, "M:ken" + SJ(" ： ") + SJ("よろしく"));
    note(format("operatorChat %d", m_core->operatorChat(SJ("ホスト"), SJ("始めます")) ? 1 : 0));
    for (int i = 0; i < 12; ++i)
        send(m_watcher, format("M:w%s%d", SJ(" ： ").c_str(), i));
    runFor(1500);
    if (!expect(runUntil([&] { return !m_peers[lurker].open; }, 15000), "the lurker closed"))
        return false;
    const bool minimize = m_core->addCpuPlayers(
        {CpuChoice{"cpu1", 1500, 300, 0.05}, CpuChoice{"cpu2", 2500, 500, 0.1}});
    note(format("addCpuPlayers %d, players %d, cpus %d", minimize ? 1 : 0, m_core->playerCount(),
                m_core->cpuCount()));
    return true;
}

bool SeededGame::firstQuestions() {
    m_core->startGame();
    GameEngine& engine = m_core->engine();
    if (!expect(runUntil(
                    [&] {
                        return engine.questionCounter() == 1 &&
                               engine.questionPhase() == QuestionPhase::Answering;
                    },
                    120000),
                "the answers of question 1"))
        return false;
    m_core->ping();
    return true;
}

// amy owes question 2's answer; the operator forces, and she comes back.
bool SeededGame::forceAndReturn() {
    GameEngine& engine = m_core->engine();
    if (!expect(runUntil(
                    [&] {
                        return engine.questionCounter() == 2 &&
                               engine.questionPhase() == QuestionPhase::Answering;
                    },
                    120000),
                "the answers of question 2"))
        return false;
    runFor(6000);
    note(format("forceProgress in phase %d", static_cast<int>(engine.questionPhase())));
    m_core->forceProgress();
    runFor(2000);
    m_amyIndex = connect("amy", "192.168.0.11", &m_amy);
    send(m_amyIndex, "CG/amy/1.65");
    return true;
}

// ken's connection breaks in the level break, and he comes back.
bool SeededGame::levelBreakDrop() {
    GameEngine& engine = m_core->engine();
    if (!expect(runUntil([&] { return engine.timerState() == TimerState::LevelBreak; }, 120000),
                "the level break"))
        return false;
    runFor(100);
    dropPeer(m_kenIndex);
    runFor(1000);
    m_kenIndex = connect("ken", "192.168.0.10", &m_ken);
    send(m_kenIndex, "CG/ken/1.65");
    return expect(runUntil([&] { return m_chartWritten; }, 600000), "the results");
}

bool SeededGame::afterTheGame() {
    runFor(3000);
    note(format("gameRunning %d", m_core->gameRunning() ? 1 : 0));
    if (m_core->settingsCommandAllowed()) {
        note(format("applySettings %d", m_core->applySettings(LevelSettings{1, 1, 2}) ? 1 : 0));
        m_core->settingsChanged();
    }
    runFor(200);
    send(m_amyIndex, "M:amy" + SJ("は退出しました。"));
    m_core->releaseCommand("cpu2");
    const auto names = m_core->slotNames();
    note("slots: " + names[0] + " " + names[1] + " " + names[2] + " " + names[3]);
    runFor(200);
    note(format("endCommand %d", m_core->endCommand() ? 1 : 0));
    m_core->closeBox();
    pump();
    return true;
}

bool SeededGame::play() {
    // ken answers right, a little faster each question; amy is wrong on every
    // second one and says nothing to question 2.
    m_ken.answer = [](int n, const Question& q) -> std::optional<std::pair<int, int>> {
        return std::make_pair(q.correctIndex, 1500 - 50 * n);
    };
    m_amy.ready = 800;
    m_amy.confirm = 250;
    m_amy.pingReply = 70;
    m_amy.rouletteStop = 900;
    m_amy.stop = 11;
    m_amy.answer = [](int n, const Question& q) -> std::optional<std::pair<int, int>> {
        if (n == 2)
            return std::nullopt;
        const int choice = n % 2 == 0 ? (q.correctIndex + 1) % 4 : q.correctIndex;
        return std::make_pair(choice, 1800 + 120 * n);
    };
    return gettingReady() && firstQuestions() && forceAndReturn() && levelBreakDrop() &&
           afterTheGame();
}

// A file the server wrote with its wall-clock times (a game's start and end)
// masked: the only values that differ from one run to the next.
std::string maskedTimes(const std::string& csv) {
    static const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d[+-]\d\d:\d\d)");
    return std::regex_replace(csv, stamp, "<time>");
}

void SeededGame::write(const std::filesystem::path& folder) const {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    m_record.write(folder);
    for (const char* name : {"results.csv", "answers.csv"}) {
        std::ofstream(folder / name, std::ios::binary | std::ios::trunc)
            << maskedTimes(m_dir.read(name));
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: seeded_game OUTPUT_FOLDER\n";
        return 2;
    }
    SeededGame game;
    const bool finished = game.play();
    game.write(argv[1]);
    return finished ? 0 : 1;
}
