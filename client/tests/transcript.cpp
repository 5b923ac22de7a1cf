// The recorded games, and the ports that write down every call the core makes.
#include "transcript.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "clientfakes.h"
#include "gameclient.h"
#include "numora/fakes.h"
#include "numora/scratch.h"
#include "numora/text.h"

namespace numora::client::testing {
namespace {

using text::format;

// A CP932 text as one quoted line of UTF-8; control bytes and backslashes are
// escaped, and a text that does not survive the trip through UTF-8 (a broken
// server's bytes) is shown as its bytes.
std::string shown(std::string_view cp932) {
    const std::string utf8 = text::toUtf8(cp932);
    std::string out;
    // Converting back and comparing is the test for damaged input: a lossy conversion would
    // otherwise make different bytes look alike in the transcript. The hex form has no quotes, so
    // it can't be taken for a normal text.
    if (text::toCp932(utf8) != std::string(cp932)) {
        out = "bytes:";
        for (unsigned char c : cp932)
            out += format("%02x", c);
        return out;
    }
    out = "\"";
    // The bytes are read as unsigned because UTF-8 lead and trail bytes are 0x80 and up; as signed
    // chars they would be negative, pass the test below 0x20 and be escaped as control bytes.
    for (unsigned char c : utf8) {
        // A line feed becomes \x0a here, so one recorded call stays on one transcript line
        // whatever text it carries.
        if (c < 0x20 || c == 0x7f)
            out += format("\\x%02x", c);
        else if (c == '\\' || c == '"')
            out += std::string("\\") + static_cast<char>(c);
        else
            out += static_cast<char>(c);
    }
    return out + "\"";
}

std::string shown(const std::optional<Colour>& colour) {
    return colour ? format("rgb(%d,%d,%d)", colour->r, colour->g, colour->b) : "default";
}

std::string shown(const WindowRect& r) {
    return format("%d,%d,%d,%d", r.left, r.top, r.right, r.bottom);
}

// Collects the transcript in memory. The ports and the session hold references to one Trace, so it
// has to outlive them.
class Trace {
  public:
    void operator()(const std::string& line) { m_out << line << '\n'; }
    std::string text() const { return m_out.str(); }

  private:
    std::ostringstream m_out;
};

// Each port below writes a line for every call the core makes on it, then
// hands the call to the fake that keeps the state.

class TracingSocket : public SocketControl, public SocketEvents {
  public:
    explicit TracingSocket(Trace& trace) : t(trace) {}
    // The port puts itself between the fake and the core: it keeps the core's pointer and
    // registers itself with the fake, so each event passes through the On functions below and is
    // written down first. A null pointer is passed on as null, which unhooks the fake too.
    void setEvents(SocketEvents* events) override {
        t(std::string("socket.setEvents ") + (events ? "core" : "none"));
        m_core = events;
        fake.setEvents(events ? this : nullptr);
    }
    int Listen(int port) override {
        // The result belongs in the line, so the fake is called first and the line is written
        // after it. Should the fake raise an event inside such a call, the event's line would
        // stand above the call's.
        const int h = fake.Listen(port);
        t(format("socket.Listen %d -> %d", port, h));
        return h;
    }
    int Connect(const std::string& host, int port) override {
        const int h = fake.Connect(host, port);
        t(format("socket.Connect %s %d -> %d", shown(host).c_str(), port, h));
        return h;
    }
    bool Close(int handle) override {
        const bool ok = fake.Close(handle);
        t(format("socket.Close %d -> %d", handle, ok));
        return ok;
    }
    std::string GetData(int handle) override {
        const std::string data = fake.GetData(handle);
        t(format("socket.GetData %d -> %s", handle, shown(data).c_str()));
        return data;
    }
    bool Send(int handle, const std::string& text) override {
        const bool ok = fake.Send(handle, text);
        t(format("socket.Send %d %s -> %d", handle, shown(text).c_str(), ok));
        return ok;
    }
    int GetState(int handle) override {
        const int state = fake.GetState(handle);
        t(format("socket.GetState %d -> %d", handle, state));
        return state;
    }
    int SocketCount() override {
        const int count = fake.SocketCount();
        t(format("socket.SocketCount -> %d", count));
        return count;
    }
    std::string PeerAddress(int handle) override {
        const std::string address = fake.PeerAddress(handle);
        t(format("socket.PeerAddress %d -> %s", handle, shown(address).c_str()));
        return address;
    }
    std::string ListenError() override { return fake.ListenError(); }

    void OnAccept(int listener, int handle) override {
        // Events are written before they are handed on, so the calls the core makes in answer
        // follow beneath the event that caused them. The null check covers the time when no
        // receiver is set.
        t(format("event OnAccept %d %d", listener, handle));
        if (m_core)
            m_core->OnAccept(listener, handle);
    }
    void OnConnect(int handle) override {
        t(format("event OnConnect %d", handle));
        if (m_core)
            m_core->OnConnect(handle);
    }
    void OnDataArrival(int handle) override {
        t(format("event OnDataArrival %d", handle));
        if (m_core)
            m_core->OnDataArrival(handle);
    }
    void OnError(int handle, int errorCode) override {
        t(format("event OnError %d %d", handle, errorCode));
        if (m_core)
            m_core->OnError(handle, errorCode);
    }

    // Public so that the driver can play the server's side on it directly. What is done on the
    // fake itself gets no port line; only the events it sends back do.
    fakes::FakeSocketControl fake;

  private:
    Trace& t;
    SocketEvents* m_core = nullptr;
};

// Clock and timers are one object because both must run on the same virtual time; the session
// passes it to the core twice, once for each port.
class TracingTime : public Clock, public Timers, public TimerEvents {
  public:
    explicit TracingTime(Trace& trace) : t(trace) {}
    std::uint32_t now() override {
        const std::uint32_t ms = fake.now();
        t(format("clock.now -> %u", ms));
        return ms;
    }
    void sleep(std::uint32_t ms) override {
        // Written before the fake sleeps, so whatever happens during the sleep is listed below it.
        t(format("clock.sleep %u", ms));
        fake.sleep(ms);
    }
    void setEvents(TimerEvents* events) override {
        t(std::string("timers.setEvents ") + (events ? "core" : "none"));
        m_core = events;
        fake.setEvents(events ? this : nullptr);
    }
    void setTimer(int id, int intervalMs) override {
        t(format("timers.setTimer %d %d", id, intervalMs));
        fake.setTimer(id, intervalMs);
    }
    void killTimer(int id) override {
        t(format("timers.killTimer %d", id));
        fake.killTimer(id);
    }
    void onTimer(int id) override {
        t(format("event onTimer %d", id));
        if (m_core)
            m_core->onTimer(id);
    }

    fakes::VirtualTime fake;

  private:
    Trace& t;
    TimerEvents* m_core = nullptr;
};

class TracingBoxes : public MessageBoxes {
  public:
    explicit TracingBoxes(Trace& trace) : t(trace) {}
    void info(const std::string& text) override {
        // The line goes out before the call, so anything the fake lets happen while the box is
        // open is listed after it. ask() has to do the reverse, since its line ends with the
        // answer.
        t("boxes.info " + shown(text));
        fake.info(text);
    }
    bool ask(const std::string& text) override {
        const bool yes = fake.ask(text);
        t(format("boxes.ask %s -> %d", shown(text).c_str(), yes));
        return yes;
    }
    fakes::ScriptedMessageBoxes fake;

  private:
    Trace& t;
};

class TracingSounds : public Sounds, public SoundEvents {
  public:
    explicit TracingSounds(Trace& trace) : t(trace) {}
    void setEvents(SoundEvents* events) override {
        t(std::string("sounds.setEvents ") + (events ? "core" : "none"));
        m_core = events;
        fake.setEvents(events ? this : nullptr);
    }
    void prepare() override {
        t("sounds.prepare");
        fake.prepare();
    }
    void playAsync(const std::string& path) override {
        t("sounds.playAsync " + shown(path));
        fake.playAsync(path);
    }
    void playToEnd(const std::string& path) override {
        t("sounds.playToEnd " + shown(path));
        fake.playToEnd(path);
    }
    void onSoundFinished() override {
        t("event onSoundFinished");
        if (m_core)
            m_core->onSoundFinished();
    }
    fakes::RecordingSounds fake;

  private:
    Trace& t;
    SoundEvents* m_core = nullptr;
};

// The one port without a fake behind it: no program is started and no document opened. Both calls
// are only written down and report success, so the core's path after a failed start is not taken
// here.
class TracingProcesses : public Processes {
  public:
    TracingProcesses(Trace& trace, std::filesystem::path dir) : t(trace), m_dir(std::move(dir)) {}
    bool startDetached(const std::string& program,
                       const std::vector<std::string>& arguments) override {
        // Only the program's path is shortened; the arguments appear as the core passed them.
        std::string line = "processes.startDetached " + shown(relative(program));
        for (const std::string& argument : arguments)
            line += " " + shown(argument);
        t(line);
        return true;
    }
    bool openDocument(const std::string& path) override {
        t("processes.openDocument " + shown(relative(path)));
        return true;
    }

  private:
    // The scratch folder's name changes from run to run.
    std::string relative(const std::string& path) const {
        const std::string dir = m_dir.string();
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. With the folder /tmp/a, the path /tmp/a/x.exe becomes <dir>/x.exe, and a path
        // outside the folder stays as it is.
        return path.rfind(dir, 0) == 0 ? "<dir>" + path.substr(dir.size()) : path;
    }
    Trace& t;
    std::filesystem::path m_dir;
};

class TracingView : public ClientView {
  public:
    explicit TracingView(Trace& trace) : t(trace) {}
    void setEnabled(int id, bool enabled) override {
        t(format("view.setEnabled %d %d", id, enabled));
        fake.setEnabled(id, enabled);
    }
    void setText(int id, const std::string& text) override {
        t(format("view.setText %d %s", id, shown(text).c_str()));
        fake.setText(id, text);
    }
    std::string text(int id) override {
        // Reads are traced with the value they gave, because what the core does next may depend on
        // it.
        const std::string value = fake.text(id);
        t(format("view.text %d -> %s", id, shown(value).c_str()));
        return value;
    }
    void setChecked(int id, bool checked) override {
        t(format("view.setChecked %d %d", id, checked));
        fake.setChecked(id, checked);
    }
    bool isChecked(int id) override {
        const bool checked = fake.isChecked(id);
        t(format("view.isChecked %d -> %d", id, checked));
        return checked;
    }
    void setTextColour(int id, std::optional<Colour> colour) override {
        t(format("view.setTextColour %d %s", id, shown(colour).c_str()));
        fake.setTextColour(id, colour);
    }
    void repaint() override {
        t("view.repaint");
        fake.repaint();
    }
    void bringToFront(bool takeKeyboard) override {
        t(format("view.bringToFront %d", takeKeyboard));
        fake.bringToFront(takeKeyboard);
    }
    bool chatBeingTyped() override {
        // The answer is the flag a scenario sets on the fake, so a test decides when the player
        // counts as typing.
        t(format("view.chatBeingTyped -> %d", fake.chatTyping));
        return fake.chatTyping;
    }
    void endWindow() override {
        t("view.endWindow");
        fake.endWindow();
    }
    std::optional<WindowRect> windowRect() override {
        const std::optional<WindowRect> rect = fake.windowRect();
        // No rectangle means the window is minimised; it is written as a word so that it can't be
        // mistaken for coordinates.
        t("view.windowRect -> " + (rect ? shown(*rect) : std::string("minimised")));
        return rect;
    }
    void moveWindow(const WindowRect& rect) override {
        t("view.moveWindow " + shown(rect));
        fake.moveWindow(rect);
    }
    void connectSettled() override {
        t("view.connectSettled");
        fake.connectSettled();
    }
    FakeClientView fake;

  private:
    Trace& t;
};

// One game window from its start to its end, driven like a server and a
// player would drive it. Lines starting with ">" are what the driver does.
class Session {
  public:
    // The scratch folder is missing from this list but is declared ahead of the ports, so its path
    // is ready when processes takes it. The heading is written before the core is built, which
    // puts the calls made during construction under the right title.
    Session(Trace& trace, const std::string& title)
        : t(trace),
          socket(trace),
          time(trace),
          boxes(trace),
          sounds(trace),
          processes(trace, scratch.path()),
          view(trace) {
        t("");
        t("== " + title);
        client = std::make_unique<GameClient>(
            GameClient::Ports{socket, time, time, boxes, sounds, processes, view}, scratch.path(),
            12020);
    }
    ~Session() {
        t("> the core goes");
        // Destroyed by hand so that the calls the core makes while going away come after the line
        // above and still find every port alive.
        client.reset();
    }

    bool start(const std::string& name) {
        t("> start " + shown(name));
        const bool started = client->start(ConnectRequest{"localhost", name});
        t(format("  -> %d", started));
        // Takes the newest socket's handle to be the count less one, so one socket gives 0. The
        // fake is asked directly to keep the question out of the transcript. This is the only
        // place that sets the handle: a connection the core opens later by itself is not followed.
        handle = socket.fake.SocketCount() - 1;
        return started;
    }
    void connect(const std::string& name) {
        // The connection is completed only if the core accepted the start; otherwise there may be
        // no socket to complete.
        if (start(name)) {
            t("> the connection is up");
            socket.fake.completeConnect(handle);
        }
    }
    // Every message in one text; written in UTF-8, sent in CP932.
    void in(const std::vector<std::string>& messages) {
        std::string textIn;
        // Each message gets a backquote in front and none behind: PG and WS arrive as `PG`WS in a
        // single delivery, so the core has to split them itself.
        for (const std::string& m : messages)
            textIn += "`" + text::literal(m);
        raw(textIn);
    }
    // Bytes as they come, CP932 or not.
    void raw(const std::string& bytes) {
        t("> arrives " + shown(bytes));
        // The text is written down even if it can't be delivered, so a scenario may go on sending
        // after the end and the transcript shows that nothing arrived.
        if (!socket.fake.isOpen(handle)) {
            t("  (the connection is closed)");
            return;
        }
        socket.fake.deliver(handle, bytes);
    }
    void advance(std::uint32_t ms) {
        t(format("> time +%u ms", ms));
        time.fake.advance(ms);
    }
    void press(int choice) {
        t(format("> press %d", choice));
        client->answer(choice);
    }
    void finishSound() {
        t("> the fanfare ends");
        sounds.fake.finish();
    }
    void drop() {
        t("> the connection breaks");
        socket.fake.dropPeer(handle);
    }
    void leave(bool yes) {
        t(format("> leave, answering %d", yes));
        // The answer is queued before leave() because the question is asked during that call.
        // Clearing the queue afterwards keeps an answer nobody asked for from serving a later box.
        boxes.fake.answers.push_back(yes);
        client->leave();
        boxes.fake.answers.clear();
    }
    void destroyWindow() {
        t("> the window goes");
        client->windowDestroyed();
    }
    // Lines starting with "#" are what the driver looks up, as opposed to what it does or what the
    // core calls. The flags and the state are printed as plain numbers.
    void state() {
        t(format("# state %d, own slot %d, roulette index %d, ended %d, waiting %d",
                 static_cast<int>(client->state()), client->ownSlot(), client->ownRouletteIndex(),
                 client->ended(), client->waitingForSound()));
    }
    void file(const std::string& name) {
        const std::filesystem::path path = scratch.path() / name;
        if (!std::filesystem::exists(path)) {
            // A missing file gets its own line, which tells it apart from an empty one, where only
            // the heading appears.
            t("# file " + name + ": none");
            return;
        }
        t("# file " + name + ":");
        std::istringstream lines(scratch.read(name));
        for (std::string line; std::getline(lines, line);)
            t("#   " + shown(line));
    }
    void chart() {
        // The chart is read even when it is reported as unavailable, so the transcript shows both
        // answers side by side.
        t(format("# chart available %d", client->chartAvailable()));
        const race::RaceChart c = client->raceChart();
        t(format("# chart: %d questions, own slot %d", c.totalQuestions, c.ownSlot));
        for (const race::QuestionMark& q : c.questions)
            t(format("#   question %d level %d roulette %d", q.number, q.level, q.roulette));
        for (const race::Series& s : c.series) {
            std::string line =
                format("#   slot %d %s released %d:", s.slot, shown(s.name).c_str(), s.released);
            for (const auto& [question, score] : s.points)
                line += format(" %d=%d", question, score);
            t(line);
        }
    }

    // The order of these members matters. They are destroyed from the bottom up, so the core goes
    // before the ports it refers to, and the scratch folder goes after all of them.
    Trace& t;
    testsupport::ScratchFolder scratch{"transcript"};
    TracingSocket socket;
    TracingTime time;
    TracingBoxes boxes;
    TracingSounds sounds;
    TracingProcesses processes;
    TracingView view;
    std::unique_ptr<GameClient> client;
    int handle = -1;
};

// Sends the end of a question in three deliveries: the answer, the judgement of each place, then
// the new standings. Both lists need at least four entries, since they are indexed without a
// check. The first number of correctWrong is the index of the right choice: for 7 × 8 it is 1,
// where 56 stands.
void judging(Session& s, const std::string& answer, const std::string& correctWrong,
             const std::vector<std::string>& judgeLines, const std::string& pp,
             const std::vector<std::string>& scores) {
    s.in({"QD" + answer, "1D+0", "2D+1", "3D-1", "4D+10", "AW" + correctWrong});
    std::vector<std::string> rest;
    for (int k = 0; k < 4; ++k)
        rest.push_back(format("R%d", k + 1) + judgeLines[k]);
    rest.push_back("PP" + pp);
    for (int k = 0; k < 4; ++k)
        rest.push_back(format("P%d", k + 1) + "+" + scores[k] + "点");
    s.in(rest);
    rest.clear();
    for (int k = 0; k < 4; ++k) {
        // The codes count from 1 and the lists from 0. For k = 2 and a score of 150 this loop
        // sends G3150, S3+0.02, Y31回 and B3+20; the first two characters are the code and the rest
        // is the payload.
        rest.push_back(format("G%d", k + 1) + scores[k]);
        rest.push_back(format("S%d+0.0%d", k + 1, k));
        rest.push_back(format("Y%d", k + 1) + (k == 2 ? "1回" : "なし"));
        rest.push_back(format("B%d+%d0", k + 1, k));
    }
    s.in(rest);
}

// Sends a question in two deliveries, the choices apart from the rest. NO lets the player answer
// and NN does not. The header's first number is 1 for the roulette questions and its second is the
// question's number. Four choices are needed.
void question(Session& s, bool answering, const std::string& header, const std::string& level,
              const std::string& spread, const std::string& q,
              const std::vector<std::string>& choices) {
    s.in({"GS", answering ? "NO" : "NN", "QT" + header, "L:" + level, "N:" + spread, "Q:" + q});
    std::vector<std::string> rest;
    for (int k = 0; k < 4; ++k)
        rest.push_back(format("%dA", k + 1) + choices[k]);
    s.in(rest);
}

// The steps build on each other: scores, roulettes and the log carry over from one question to the
// next, so moving or dropping a step changes the transcript from there on.
void wholeGame(Trace& trace) {
    Session s(trace, "a whole game of four, own slot 1, the host logging");
    s.connect("ken");
    s.in({"DFken"});
    s.in({"PI0 bob", "YI1", "PI1 ken", "PI2 amy", "PN3"});
    s.in({"PI3 joe", "PN4", "PG"});
    s.in({"M:***ゲームを開始します。準備が出来たら、解答ボタンを押して下さい。", "WS"});
    s.state();
    s.press(0);
    s.in({"SR1,1", "SR0,1"});
    s.in({"WC"});
    // Slot 3 is emptied and filled again before the second wait, with the player count going to 3
    // and back to 4.
    s.in({"PI3 *none*", "PN3", "PI3 joe", "PN4", "WS"});
    s.press(3);
    // Slot 2 first reports not ready and then ready, so both values of the flag pass through.
    s.in({"SR0,1", "SR1,1", "SR2,0", "SR2,1", "SR3,1"});

    // A question answered wrong.
    question(s, true, "0,1,6", "1", "3", "12　＋　7　＝ ？", {"19", "20", "18", "29"});
    s.in({"RG"});
    s.advance(3000);
    s.state();
    // The first 3000 ms are the countdown. The press comes 1200 ms later, which agrees with the
    // 1.20秒 in the judgement below. The second press shows what the core does with another answer
    // to the same question.
    s.advance(1200);
    s.press(1);
    s.press(2);
    s.in({"PA1", "PA0"});
    s.advance(800);
    s.in({"PA3", "PA2"});
    judging(s, "12 + 7 = 19", "0,3",
            {"１位：[   bob] 1.20秒 正解！", "２位：[   ken] 1.20秒 ×", "３位：[   amy] 2.00秒",
             "４位：[   joe] 休み"},
            "0,0,1", {"300", "-50", "0", "120"});

    // A question the time runs out on, the chat typed meanwhile.
    s.view.fake.chatTyping = true;
    question(s, true, "0,2,6", "1", "5", "48　×　3　＝ ？", {"144", "140", "154", "104"});
    s.in({"RG"});
    s.advance(3000);
    s.view.fake.chatTyping = false;
    s.in({"PA0"});
    s.advance(10000);
    s.state();
    judging(s, "48 × 3 = 144", "0,2",
            {"１位：[   bob] 0.90秒 正解！", "２位：[   amy] 3.00秒 ×", "３位：[   joe] 4.00秒",
             "４位：[   ken] 時間切れ"},
            "0,1,2", {"600", "-100", "-20", "150"});

    // The level's break.
    s.in({"WG"});
    s.press(1);
    s.in({"SR1,1", "SR0,1", "SR2,1", "SR3,1"});

    // A question the player sits out.
    question(s, false, "0,3,6", "2", "2", "99　－　45　＝ ？", {"54", "44", "64", "55"});
    s.in({"RG"});
    s.advance(3000);
    // Pressed although the question came with NN, to record what a button does for a player who
    // sits out.
    s.press(0);
    s.advance(2000);
    s.in({"PA0", "PA2", "PA3"});
    judging(s, "99 - 45 = 54", "0,1",
            {"１位：[   amy] 1.00秒 正解！", "２位：[   bob] 1.50秒 正解！",
             "３位：[   joe] 2.00秒", "４位：[   ken] 休み"},
            "2,1,3", {"700", "-100", "200", "150"});
    s.advance(8000);

    // A roulette question answered right, then a plus roulette stopped by hand.
    question(s, true, "1,4,6", "2", "7", "7　×　8　＝ ？", {"63", "56", "54", "58"});
    s.in({"RG"});
    s.advance(3000);
    s.advance(800);
    s.press(1);
    s.in({"PA1", "PA0", "PA2", "PA3"});
    judging(s, "7 × 8 = 56", "1,0",
            {"１位：[   ken] 0.80秒 正解！", "２位：[   bob] 1.00秒 正解！",
             "３位：[   amy] 2.00秒 ×", "４位：[   joe] 3.00秒 ×"},
            "1,1,2", {"700", "200", "150", "100"});
    // The own slot is 1, so only GR1 is the player's draw; the others belong to the rest of the
    // table. Their results arrive while the own roulette is still turning, and RE1,9 follows the
    // press.
    s.in({"GR1", "BR0", "RY2", "GR3"});
    s.state();
    s.advance(350);
    s.in({"RE0,5", "RE3,24"});
    s.advance(250);
    s.press(0);
    s.state();
    s.in({"RE1,9"});
    s.advance(300);
    s.in({"O4amy", "R1[   bob] 点数:-50 /Time修正:+0 /Point修正:+0 /休み:なし",
          "R2[   ken] 点数:+105 /Time修正:+0 /Point修正:+0 /休み:なし",
          "R3[   amy] 点数:+0 /Time修正:+0 /Point修正:+0 /休み:1回",
          "R4[   joe] 点数:+0 /Time修正:+0 /Point修正:+0 /休み:なし", "G1650", "G2805", "G3-30",
          "G4100", "RF"});
    s.in({"RC"});

    // A roulette question timed out, then a minus roulette that stops itself.
    question(s, true, "1,5,6", "3", "1", "1000　÷　8　＝ ？", {"125", "120", "115", "150"});
    s.in({"RG"});
    s.advance(3000);
    s.advance(5000);
    judging(s, "1000 ÷ 8 = 125", "0,3",
            {"１位：[   amy] 2.00秒 正解！", "２位：[   bob] 3.00秒 ×", "３位：[   joe] 4.00秒 ×",
             "４位：[   ken] 時間切れ"},
            "2,0,2", {"650", "805", "270", "100"});
    s.in({"BR1", "GR0", "RY2", "RY3"});
    // No press comes this time. In all 10.5 seconds pass, and no result is sent for slot 1.
    s.advance(4000);
    s.in({"RE0,27"});
    s.advance(6500);
    s.state();
    s.in({"O1ken", "R1[   bob] 休ませる:ken", "R2[   ken] 点数:-80", "R3[   amy] 休み",
          "R4[   joe] 休み", "G2725", "RF", "RC"});

    // The results: the fanfare first, the rest after it.
    s.in({"M:***ゲームが終了しました。５秒後に結果発表を行います！"});
    s.in({"GF", "1D[   amy](正解: 3 問 /平均: 1.5 秒)", "2D[   ken](正解: 2 問 /平均: 1 秒)",
          "3D[   bob](正解: 3 問 /平均: 1.4 秒)"});
    s.state();
    s.press(0);
    // These arrive while the fanfare is still playing. The driver lets five seconds go by and only
    // then ends the sound, so the transcript shows what waited for it.
    s.in({"4D[   joe](正解: 0 問 /平均: 0 秒)", "YR1"});
    s.advance(5000);
    s.finishSound();
    s.state();
    s.chart();
    s.in({"ED"});
    s.state();
    s.raw("`SDtoo late");
    // The window goes before the files are read, so they are shown as the finished game leaves
    // them.
    s.destroyWindow();
    s.file("ken_game.txt");
    s.file("game_set.dat");
    s.file("connect_set.dat");
    s.file("data.tmp");
}

void hostileServer(Trace& trace) {
    Session s(trace, "a server that sends what it should not");
    s.connect("a/b");
    s.in({"PG", "YIx", "YI", "PIx bob", "PI", "PI9 zed", "PI-1 gone", "PI-2 far", "PI0"});
    // The name of 600 characters is longer than the 511 that are kept of a player's name.
    s.in({"YI0", "PI0 other", "PI1 *none*", "PI2 " + std::string(600, 'n'), "PN9", "PNx"});
    s.in({"L:", "L:x", "L:99999999999", "N:-", "N:-5", "QTa,b,c", "QT1,2", "QT7,-1,0"});
    s.in({"AW1", "AWx,y", "PP1,2", "PPx", "PAz", "PA7", "PA-1", "SRq", "SR4,1", "SR-1,0", "SR0"});
    s.in({"RE1", "REz,1", "RE5,3", "RE2,40", "GRx", "GR9", "BR-1", "RY", "O1", "O2bob"});
    s.in({"2D誰か一人が誰か一人", "O2bob", "G1 12abc", "G2abc", "G5 1", "R5x", "P0x", "Y9", "O3x",
          "5A", "0D", "1Ex", "ZZpayload", "A", "YRx", "YR9"});
    s.raw("````");
    // The lone 0x82 and 0x81 are CP932 lead bytes, and the backquote after them (0x60) is a valid
    // second byte. Read as characters, each pair would swallow the separator; read as bytes, the
    // message ends there. 0xfd and 0xfe are no lead bytes at all.
    s.raw("`SDa\revquartb`QD\x82`4D\x81`S1\xfd\xfe");
    s.raw("`M:chat that was not for the window");
    s.in({"DF../evil", "DF/etc/passwd", "DF", "DFsub/dir", "DFok"});
    // One SD text lies between two DF messages with the same name and another follows an empty DF,
    // so the file shown below tells which of them were written.
    s.in({"SDログ開始", "DFok"});
    s.in({"DF"});
    s.in({"SD終わり"});
    s.file("ok_game.txt");

    // A countdown runs into the fanfare: its ticks wait and come as one.
    s.in({"RG", "GF", "Q:held", "GF", "PA0"});
    s.advance(2500);
    s.in({"PA1"});
    s.press(0);
    s.finishSound();
    s.advance(1000);
    s.state();
    s.leave(false);
    s.leave(true);
    // Sent and pressed after the player has left, to record how the core treats late input.
    s.raw("`PG");
    s.press(0);
    s.destroyWindow();
}

void endings(Trace& trace) {
    // Each code gets a session of its own, since the window can end only once. The SD message
    // shares a delivery with the code, so it has already arrived when the end is handled.
    for (const char* code : {"HE", "VE", "CF", "YI-1", "ED"}) {
        Session s(trace, std::string("the server ends the window with ") + code);
        s.connect("ken");
        s.in({"YI0", code, "SDafter the end"});
        s.state();
    }
    {
        Session s(trace,
                  "a message box opens after its handler and lets text in; then the connection "
                  "breaks and the window tries to get back in until it gives up");
        s.connect("ken");
        s.boxes.fake.whileOpen = [&s](const std::string&) {
            s.boxes.fake.whileOpen = nullptr;
            s.raw("`PI2 zed`PA2");
        };
        s.in({"YI7", "PI1 bob"});
        s.advance(1);
        s.drop();
        s.state();
        s.advance(40000);
        s.state();
    }
    {
        Session s(trace, "the connection breaks during the fanfare");
        s.connect("ken");
        s.in({"YI0", "GF", "YR0"});
        s.drop();
        s.raw("`PA0");
        s.finishSound();
        s.state();
    }
    {
        Session s(trace, "the connection is refused");
        // start() is used instead of connect() because the connection must still be pending for
        // the fake to refuse it.
        s.start("ken");
        s.socket.fake.failConnect(s.handle);
        s.state();
    }
    {
        Session s(trace, "the connect dialog is cancelled");
        s.t("> start without a request");
        // Calls the core directly, as the session's own start() always passes a request. No handle
        // is set, so nothing can be delivered in this session.
        s.client->start(std::nullopt);
        s.state();
    }
}

}  // namespace

std::string wholeGameTranscript() {
    // All scenarios write to one trace in a fixed order, each with its own folder, ports and core.
    // Virtual time and the shortened process paths help to keep the text the same from run to run.
    Trace trace;
    wholeGame(trace);
    hostileServer(trace);
    endings(trace);
    return trace.text();
}

}  // namespace numora::client::testing
