/*
 * Ties a quiz game's engine to its network windows, its operator commands and its log. Received
 * bytes go from OnDataArrival through dispatchMessages to handleMessage, which checks sender,
 * phase and form before it calls the engine; the engine answers through CoreGameHost, whose sends
 * end in sendToClients. The connection table links a socket handle to a window kind, a name and a
 * player slot, while the engine keeps the players themselves. An entry is filled by OnAccept,
 * named by a CC or CG handshake, and freed by dropConnection or guardConnections. Operator
 * commands first ask CommandStateView whether their button is enabled, so the states must be set
 * by command events before a command can work.
 */
#include "servercore.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "gameengine.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "resultsfile.h"

namespace numora::server {

namespace {

using text::format;

// Reads a payload that must be exactly `count` decimal integers separated by
// commas, each within int range.
bool parseIntegers(const std::string& payload, int* out, int count) {
    // One index walks the payload once. With count 2, "3,-15" gives 3 and -15, while "3", "3,",
    // "3,x" and "3,4,5" fail. Numbers read before a failure have already been stored in out, so a
    // caller must not use out after false.
    std::size_t i = 0;
    for (int k = 0; k < count; ++k) {
        if (k > 0) {
            if (i >= payload.size() || payload[i] != ',')
                return false;
            ++i;
        }
        bool negative = false;
        if (i < payload.size() && payload[i] == '-') {
            negative = true;
            ++i;
        }
        const std::size_t digitsStart = i;
        long long value = 0;
        while (i < payload.size() && payload[i] >= '0' && payload[i] <= '9') {
            value = value * 10 + (payload[i] - '0');
            // Checked after each digit, so value stays small enough that the next multiplication
            // by ten cannot overflow, however many digits a peer sends. 2147483648 itself must
            // pass here, because with a minus sign it is the lowest int.
            if (value > 2147483648LL)
                return false;
            ++i;
        }
        // No digit was read: an empty field, a lone "-", a "+" or a blank ends here.
        if (i == digitsStart)
            return false;
        if (negative)
            value = -value;
        // Only now is the sign known: 2147483648 is refused, -2147483648 is kept.
        if (value > 2147483647LL || value < -2147483648LL)
            return false;
        out[k] = static_cast<int>(value);
    }
    // Anything left after the last number makes the payload invalid: "1,2," with count 2 stops at
    // index 3 of 4.
    return i == payload.size();
}

// The cast matters where char is signed: the high bytes of CP932 text would be negative there and
// would count as less than 0x20.
bool isControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

// A peer's name and chat text reach every chat window and the log; a line
// break in them would let them pose as lines of their own, a server
// announcement among them, and other control characters could steer the
// operator's terminal. CP932 trail bytes are never control characters.
std::string withControlsBlank(std::string text) {
    // Bytes are replaced one for one, so the text keeps its length.
    std::replace_if(text.begin(), text.end(), isControl, ' ');
    return text;
}

// Any other peer text the log shows keeps its control characters visible,
// "\n" or "\x1b", on one line.
std::string visibleControls(const std::string& text) {
    if (std::none_of(text.begin(), text.end(), isControl))
        return text;
    // Bytes from 0x80 up are copied as they are, so Japanese text stays readable in the log. A tab
    // becomes "\x09".
    std::string out;
    for (const char c : text) {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (isControl(c))
            out += format("\\x%02x", static_cast<unsigned char>(c));
        else
            out += c;
    }
    return out;
}

// Both registrations and the repeat check in handleMessage read the handshake through here, so the
// name they compare is the same blanked one that is stored in the entry.
wire::Handshake readPeerHandshake(const std::string& payload) {
    wire::Handshake hs = wire::readHandshake(payload);
    hs.name = withControlsBlank(hs.name);
    // Only compared and logged: a version with a control character is refused
    // as any other that differs.
    hs.version = visibleControls(hs.version);
    return hs;
}

// Characters of a CP932 text: a lead byte and its trail count as one.
int characterCount(const std::string& cp932) {
    // A two-byte character advances i twice but count once: "a" followed by one such character is
    // 3 bytes and gives 2. A lead byte at the very end has no trail and counts as one character by
    // itself.
    int count = 0;
    for (std::size_t i = 0; i < cp932.size(); ++i, ++count) {
        if (text::isLeadByte(static_cast<unsigned char>(cp932[i])) && i + 1 < cp932.size())
            ++i;
    }
    return count;
}

}  // namespace

// The game's view of the server: sends by kind, by player, and the log.
class CoreGameHost : public GameHost {
  public:
    // Holds a plain reference to the core that creates it in its constructor and owns it.
    explicit CoreGameHost(ServerCore& core) : m_core(core) {}

    // Target -1 means every window of the chosen kind. These broadcasts to game windows also feed
    // the race chart in sendToClients.
    void sendToGames(const std::string& text) override {
        m_core.sendToClients(text, -1, false, true);
    }
    void sendToChats(const std::string& text) override {
        m_core.sendToClients(text, -1, true, false);
    }
    // Asks make for a text per connected game window, so each player can be told something
    // different; an empty optional sends nothing to that one. The sends name a client, so they
    // reach neither the race chart nor everyWindowHears.
    void sendToEachPlayer(
        const std::function<std::optional<std::string>(int slot)>& make) override {
        const ConnectionTable& table = m_core.m_table;
        for (int i = 0; i < table.scanEnd(); ++i) {
            const ConnectionEntry& entry = table.entries[i];
            if (!entry.inUse() || !entry.isGameWindow())
                continue;
            if (std::optional<std::string> text = make(entry.PlayerNo)) {
                m_core.sendToClients(*text, i, false, true);
            }
        }
    }
    void appendLog(const std::string& line) override { m_core.appendLog(line); }
    // The result rows are written before the chart goes to the optional callback.
    void gameResults(const std::array<int, 4>& slotOfRank) override {
        m_core.writeResults(slotOfRank);
        if (m_core.m_config.gameChart)
            m_core.m_config.gameChart(m_core.m_race.chart());
    }
    void commandStates(CommandEvent event) override { m_core.commandStates(event); }
    bool pauseRequested() override { return m_core.m_view.isChecked(ids::kPause); }
    // Translates the engine's slot into a socket handle and takes the same path as a lost
    // connection, so the engine hears of it through playerLost. When the slot has no connection,
    // findByPlayer has reported that and nothing is dropped.
    void dropPlayer(int slot) override {
        const int clientNo = m_core.findByPlayer(slot);
        if (clientNo >= 0)
            m_core.dropConnection(m_core.m_table.entries[clientNo].HandleNo);
    }

  private:
    ServerCore& m_core;
};

// Passes the button states on to the window's view and remembers them, so that
// a command whose button is disabled is ignored also when it does not come from
// a button (the headless runner).
class CommandStateView : public ControlView {
  public:
    explicit CommandStateView(ControlView& view) : m_view(view) {}
    // The state is remembered under the control's id before it is passed on; the other calls go
    // straight through to the wrapped view.
    void setEnabled(int id, bool enabled) override {
        m_enabled[id] = enabled;
        m_view.setEnabled(id, enabled);
    }
    void setText(int id, const std::string& text) override { m_view.setText(id, text); }
    std::string text(int id) override { return m_view.text(id); }
    void setChecked(int id, bool checked) override { m_view.setChecked(id, checked); }
    bool isChecked(int id) override { return m_view.isChecked(id); }
    // A control whose state was never set counts as disabled, so commands are refused until a
    // command event has switched them on.
    bool enabled(int id) const {
        auto it = m_enabled.find(id);
        return it != m_enabled.end() && it->second;
    }

  private:
    ControlView& m_view;
    std::map<int, bool> m_enabled;
};

// The parameter config is moved into m_config, so everything after that has to read m_config.
// Members are initialised in the order of their declaration, which means m_config must stay
// declared ahead of m_log.
ServerCore::ServerCore(SocketControl& sockets, Clock& clock, Timers& timers, MessageBoxes& boxes,
                       ControlView& view, ServerCoreConfig config)
    : m_sockets(sockets),
      m_clock(clock),
      m_timers(timers),
      m_boxes(boxes),
      m_view(view),
      m_config(std::move(config)),
      m_log(m_config.workingDirectory),
      m_states(std::make_unique<CommandStateView>(view)),
      m_host(std::make_unique<CoreGameHost>(*this)) {
    // A configured seed makes the engine start from a known number; otherwise the clock supplies
    // one.
    const std::uint32_t seed = m_config.randomSeed ? *m_config.randomSeed : clock.now();
    m_engine = std::make_unique<GameEngine>(*m_host, timers, clock, boxes,
                                            m_config.workingDirectory, seed);
    // Events are hooked up last, when the engine that the handlers use exists.
    m_sockets.setEvents(this);
    m_timers.setEvents(this);
}

ServerCore::~ServerCore() {
    // Sockets and timers are borrowed by reference and hold a pointer to this object; clearing it
    // keeps a late event from reaching a destroyed core.
    m_sockets.setEvents(nullptr);
    m_timers.setEvents(nullptr);
}

void ServerCore::commandStates(CommandEvent event) {
    setCommandStates(event, *m_states);
}

bool ServerCore::commandEnabled(int id) const {
    return m_states->enabled(id);
}

bool ServerCore::gameRunning() const {
    return m_engine->gameRunning();
}
int ServerCore::playerCount() const {
    return m_engine->playerCount();
}
int ServerCore::cpuCount() const {
    return m_engine->cpuCount();
}

// --- Start-up ---------------------------------------------------------------------

void ServerCore::windowCreated() {
    commandStates(CommandEvent::WindowCreated);
}

void ServerCore::beginListen() {
    commandStates(CommandEvent::ListenCommand);
}

// Returns false with the reason in m_listenFailure and the log when the port cannot be opened. On
// success the old failure text is cleared, the buttons change and the guard timer starts.
bool ServerCore::startListening() {
    const int port = m_config.port ? *m_config.port : wire::gamePort();
    m_listenHandle = m_sockets.Listen(port);
    if (m_listenHandle == -1) {
        // The box has no room for the reason; the log keeps it for the operator.
        std::string why = m_sockets.ListenError();
        if (why.empty())
            why = "?";
        m_listenFailure = format(SJ("***ポート%dで接続を待機できませんでした：%s").c_str(), port,
                                 text::toCp932(why).value_or("?").c_str());
        appendLog(m_listenFailure);
        m_boxes.info(SJ("接続に失敗しました。"));
        return false;
    }
    m_listenFailure.clear();
    appendLog(SJ("接続待機に成功しました。"));
    commandStates(CommandEvent::ListeningStarted);
    // onTimer hands this timer to guardConnections, which closes connections that never register.
    m_timers.setTimer(kGuardTimer, 1000);
    return true;
}

// --- Settings -----------------------------------------------------------------------

LevelSettings ServerCore::settingsPreset() {
    // The options are read again before the levels are, so the preset shows the values the engine
    // holds after the reload.
    const ReadOptionsResult result = m_engine->reloadOptions();
    for (const std::string& line : result.logLines)
        appendLog(line);
    return LevelSettings{m_engine->startLevel(), m_engine->endLevel(),
                         m_engine->questionsPerLevel()};
}

// Levels must satisfy 1 <= start <= end <= 5: 2 to 4 passes, 4 to 2 does not. A question count of
// 0 in s is accepted when the options give one, because applySettings prefers that one anyway.
bool ServerCore::settingsValid(const LevelSettings& s) const {
    if (s.startLevel < 1 || s.startLevel > s.endLevel || s.endLevel > 5)
        return false;
    return s.questionsPerLevel > 0 || m_engine->options().questionsPerLevel > 0;
}

bool ServerCore::applySettings(const LevelSettings& s) {
    if (!settingsValid(s))
        return false;
    // The log switches come from the options and take effect here, together with the levels.
    // m_clientLogging is read in OnConnect, so it changes nothing for windows that are already
    // connected.
    const GameOptions& options = m_engine->options();
    m_log.setFileName(options.serverLogOn == 1 ? options.serverLogFile : std::string());
    m_clientLogging = options.clientLogOn == 1;
    // The count from the options wins over the one in s: options 10 and s 5 give 10, options 0 and
    // s 5 give 5.
    const int questions =
        options.questionsPerLevel > 0 ? options.questionsPerLevel : s.questionsPerLevel;
    m_engine->setSettings(s.startLevel, s.endLevel, questions);
    // The text is built from the engine's getters after setSettings, so chat is told what the
    // engine really holds.
    sendToClients(
        format(SJ("M:***ゲーム設定の変更が行われました。Lv.%d～Lv.%d, 各レベル%d問").c_str(),
               m_engine->startLevel(), m_engine->endLevel(), m_engine->questionsPerLevel()),
        -1, true, false);
    return true;
}

// The button state alone is not enough: settings stay closed during a game and also while the
// engine waits at the start.
bool ServerCore::settingsCommandAllowed() const {
    return commandEnabled(ids::kSettings) && !m_engine->gameRunning() &&
           m_engine->timerState() != GameEngine::kWaitingAtStart;
}

void ServerCore::settingsChanged() {
    sendToClients("DF", -1, true, true);
}

// --- Results ---------------------------------------------------------------------------

void ServerCore::writeResults(const std::array<int, 4>& slotOfRank) {
    // Taken once, so the rows of one game carry the same time.
    const std::string finished = results::isoNow();
    // Stays blank unless a seed was configured; a seed taken from the clock is not recorded.
    const std::string seed = m_config.randomSeed ? std::to_string(*m_config.randomSeed) : "";
    const std::string levels =
        std::to_string(m_engine->startLevel()) + "-" + std::to_string(m_engine->endLevel());
    std::vector<std::vector<std::string>> rows;
    // slotOfRank[0] is the slot of the winner, so the rows come out in rank order. An empty slot
    // gives no row, and the ranks of the others do not move up.
    for (int rank = 0; rank < kSlotCount; ++rank) {
        const PlayerSlot& p = m_engine->players()[slotOfRank[rank]];
        if (!p.occupied)
            continue;
        const std::string name = text::toUtf8(p.name);
        // Seconds with three decimals, written by hand: the locale may use a comma.
        std::string meanTime;
        // Without a correct answer there is no mean, and the field stays empty.
        if (p.correctCount > 0) {
            // Rounded to whole milliseconds first, then split: 3050.4 becomes 3050 and is written
            // as "3.050". The %03ld keeps the leading zeros, without which it would read 3.50.
            const long ms = std::lround(p.averageCorrectTime());
            meanTime = format("%ld.%03ld", ms / 1000, ms % 1000);
        }
        // The order has to match results::header(). A CPU player's name is repeated in a column of
        // its own, which is empty for a human.
        rows.push_back({finished, seed, levels, std::to_string(m_engine->questionsPerLevel()),
                        std::to_string(rank + 1), name, p.isCpu ? "cpu" : "human",
                        p.isCpu ? name : "", std::to_string(p.score), std::to_string(p.correctCount),
                        std::to_string(p.wrongCount), std::to_string(p.timeOverCount), meanTime,
                        std::to_string(p.plusRoulettes), std::to_string(p.minusRoulettes)});
    }
    std::filesystem::path file = m_config.resultsFile;
    // A relative path is taken from the configured working directory, not from the directory the
    // process happens to run in.
    if (file.is_relative())
        file = std::filesystem::path(m_config.workingDirectory) / file;
    std::string why;
    // A failed write is only logged; the caller goes on with the end of the game.
    if (!results::append(file, rows, &why)) {
        appendLog(format(SJ("***結果ファイル(%s)に書き込めませんでした: %s").c_str(),
                         text::toCp932(file.string()).value_or("?").c_str(),
                         text::toCp932(why).value_or("?").c_str()));
    }
}

// --- CPU players -----------------------------------------------------------------------

CpuAddResult ServerCore::addCpuPlayer(const CpuChoice& choice) {
    // The checks run from cheap to final and each failure but the blank name shows its own box.
    // Nothing is changed or sent until the engine has given a slot.
    if (choice.name.empty())
        return CpuAddResult::NoChoice;
    // averageTime and timeSpread may run from 0 to 10000, calcSpread from 0 to 1, the limits
    // included.
    if (choice.averageTime < 0 || choice.averageTime > 10000 || choice.timeSpread < 0 ||
        choice.calcSpread < 0 || choice.timeSpread > 10000 || choice.calcSpread > 1) {
        m_boxes.info(SJ("CPU設定が不正です。"));
        return CpuAddResult::InvalidValues;
    }
    // The search covers humans as well, since commands such as release find a player by name
    // alone.
    if (m_engine->findPlayer(choice.name) >= 0) {
        m_boxes.info(SJ("同じCPUネームがすでにあります。"));
        return CpuAddResult::NameInUse;
    }
    if (m_engine->playerCount() >= 4) {
        m_boxes.info(SJ("すでに４名のプレイヤーが参加しています。"));
        return CpuAddResult::GameFull;
    }
    // The engine has the last word and answers with a negative slot, for instance when the table
    // would hold nobody but CPU players.
    const int slot = m_engine->addPlayer(choice.name, true);
    if (slot < 0) {
        m_boxes.info(SJ("CPU追加エラー\n（全てをCPUプレイヤーにすることはできません。）"));
        return CpuAddResult::Refused;
    }
    sendToClients(format("PI%d %s", slot, choice.name.c_str()), -1, false, true);
    // The figures go into the slot the engine has just filled, so this must come after addPlayer.
    PlayerSlot& player = m_engine->players()[slot];
    player.averageTime = choice.averageTime;
    player.timeSpread = choice.timeSpread;
    player.calcSpread = choice.calcSpread;
    appendLog(
        format(SJ("**CPUプレイヤーの追加: [%s] （Ave.Time:%d Sd.Time:%g Sd.Calc:%g）").c_str(),
               choice.name.c_str(), choice.averageTime, choice.timeSpread, choice.calcSpread));
    sendToClients(format(SJ("M:CPU[%s]が追加されました。").c_str(), choice.name.c_str()), -1, true,
                  false);
    // A fourth CPU player switches the buttons but does not start the game; a fourth human does,
    // in registerGameWindow.
    if (m_engine->playerCount() == 4)
        commandStates(CommandEvent::FourthPlayerRegistered);
    return CpuAddResult::Added;
}

// True only when three CPU players are in the game at the end. False does not mean nothing
// happened: players added before a failing choice stay.
bool ServerCore::addCpuPlayers(const std::vector<CpuChoice>& choices) {
    // Players keep joining while the CPU dialog is open. A fourth one switches
    // the command off, and the operator's OK is then answered by the full-game
    // box of the first choice; anything else that switched it off adds nobody.
    if (m_engine->gameRunning() || (!commandEnabled(ids::kCpu) && m_engine->playerCount() < 4))
        return false;
    // At most the first three choices are used.
    for (std::size_t i = 0; i < choices.size() && i < 3; ++i) {
        switch (addCpuPlayer(choices[i])) {
            // A blank choice ends the list. With one CPU player present and the choices A, B,
            // blank, the third step finds three and returns true; a blank first choice always
            // gives false.
            case CpuAddResult::NoChoice:
                return i > 0 && m_engine->cpuCount() == 3;
            case CpuAddResult::InvalidValues:
            case CpuAddResult::NameInUse:
            case CpuAddResult::GameFull:
                return false;
            // A refusal by the engine does not stop the run; the next choice is still tried.
            case CpuAddResult::Added:
            case CpuAddResult::Refused:
                break;
        }
    }
    return !choices.empty() && m_engine->cpuCount() == 3;
}

// --- Release ---------------------------------------------------------------------------

std::array<std::string, 4> ServerCore::slotNames() const {
    std::array<std::string, 4> names;
    for (int slot = 0; slot < 4; ++slot)
        names[slot] = m_engine->slotName(slot);
    return names;
}

// Takes one of two paths. A connected human is only told to leave, and the slot is given up when
// that connection ends; a player without a connection is removed at once.
void ServerCore::releaseCommand(const std::string& name) {
    if (!commandEnabled(ids::kRelease))
        return;
    const int slot = m_engine->findPlayer(name);
    if (slot < 0) {
        m_boxes.info(SJ("参加解除エラー"));
        return;
    }
    sendToClients(
        format(SJ("M:***%sの参加登録解除がServerから指示されました。").c_str(), name.c_str()), -1,
        true, false);
    // The silent search is used here, because a missing connection is an expected case and not
    // worth a message box.
    const int clientNo = m_engine->players()[slot].isCpu ? -1 : connectionOfPlayer(slot);
    if (clientNo >= 0) {
        sendToClients("YI-1", clientNo, true, true);
    } else {
        // A CPU player, or a human whose connection is gone: nobody is left
        // to tell, and the place must not stay taken.
        releasePlayer(name);
    }
}

// Removes the player from the engine and then tells everybody: game windows see the slot as
// *none*, chat windows get DC with the name. removePlayer returns the slot that was freed, which
// the PI line still needs.
bool ServerCore::releasePlayer(const std::string& name) {
    const int slot = m_engine->removePlayer(name);
    if (slot < 0) {
        m_boxes.info(SJ("参加解除エラー"));
        return false;
    }
    appendLog(format(SJ("**Player参加解除: [%s]").c_str(), name.c_str()));
    sendToClients(format(SJ("M:***%sの参加登録解除。").c_str(), name.c_str()), -1, true, false);
    sendToClients(format("PI%d *none*", slot), -1, false, true);
    sendToClients("DC" + name, -1, true, false);
    commandStates(CommandEvent::PlayerReleased);
    return true;
}

// --- Game commands ------------------------------------------------------------------------

void ServerCore::startGame() {
    // Also called by registerGameWindow when the fourth player arrives, so every condition is
    // checked here and not left to the button. A second call while the engine waits at the start
    // does nothing.
    if (!commandEnabled(ids::kStart) || m_engine->playerCount() != 4 || m_engine->gameRunning() ||
        m_engine->timerState() == GameEngine::kWaitingAtStart) {
        return;
    }
    m_engine->startGame();
}

void ServerCore::forceProgress() {
    if (!commandEnabled(ids::kForce))
        return;
    m_engine->forceProgress();
}

void ServerCore::ping() {
    if (!commandEnabled(ids::kPing))
        return;
    // Taken before the send, so the measured time includes the short sleep in sendToClients. A new
    // ping replaces the moment, and a late reply to an earlier one is then measured from the
    // newer.
    m_pingSentAt = m_clock.now();
    // Opens one reply for each slot; pingReply closes it again.
    m_pingAwaited.fill(true);
    sendToClients("PG", -1, false, true);
}

bool ServerCore::operatorChat(const std::string& operatorName, const std::string& text) {
    if (text.empty())
        return false;
    // The "M:" code belongs to the message on the wire; the log gets the bare line.
    const std::string line = operatorName + SJ("(Server) ： ") + text;
    sendToClients("M:" + line, -1, true, false);
    appendLog(line);
    return true;
}

// Returns false when the operator declines, and then nothing is sent. The windows are told with ED
// but their connections are not closed here.
bool ServerCore::endCommand() {
    if (!m_boxes.ask(SJ("ゲームを完全に終了しますか？")))
        return false;
    sendToClients("ED", -1, true, true);
    return true;
}

void ServerCore::closeBox() {
    // Read once before the loop, so closing sockets on the way does not shorten the scan.
    const int count = m_sockets.SocketCount();
    for (int handle = 0; handle < count; ++handle) {
        const int state = m_sockets.GetState(handle);
        if (state == SocketControl::kConnected)
            m_sockets.Close(handle);
        if (state == SocketControl::kListening)
            m_listenHandle = handle;
    }
    // The listener goes last, after the connected sockets; the scan has refreshed its handle if it
    // found one listening.
    m_sockets.Close(m_listenHandle);
}

// --- Sending and the connection table -------------------------------------------------------

void ServerCore::sendToClients(const std::string& text, int target, bool toChat, bool toGame) {
    // The wait is paid once per call, not once per receiver. That is why messages which cause many
    // sends are held to a rate before they get this far.
    m_clock.sleep(1);
    // The mark goes in front after the text is escaped; dispatchMessages undoes this in reverse
    // for what it receives.
    const std::string wireText = std::string(1, wire::kBackQuote) + wire::Escape(text);
    // What every game window is told makes the race, as each client draws it.
    if (target == -1 && toGame) {
        const wire::WireMessage message = wire::splitMessage(text);
        m_race.onMessage(message.code, message.payload);
    }
    if (m_log.isFileOn())
        appendLog(wireText);
    // target is an index into the table, not a socket handle and not a player slot.
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        if (target != -1 && target != i)
            continue;
        const ConnectionEntry& entry = m_table.entries[i];
        if (!entry.inUse())
            continue;
        // The kind filters even a message with a single target. A connection counts as a chat
        // window until it registers as a game window, so an answer to an unregistered one is sent
        // with both flags set.
        if (entry.isGameWindow() ? !toGame : !toChat)
            continue;
        m_sockets.Send(entry.HandleNo, wireText);
    }
    if (target == -1 && m_config.everyWindowHears) {
        const wire::WireMessage message = wire::splitMessage(text);
        m_config.everyWindowHears(message.code, message.payload, toGame, toChat);
    }
}

void ServerCore::OnAccept(int /*listenerHandle*/, int newHandle) {
    const int count = m_sockets.SocketCount();
    auto refuse = [&] {
        appendLog(format(SJ("%d:接続最大数です。").c_str(), count - 2));
        if (!m_sockets.Close(newHandle))
            appendLog(SJ("接続の解除に失敗。"));
    };
    if (count > ConnectionTable::kMaxSockets) {
        refuse();
        return;
    }
    // Searches the whole table and not just up to scanEnd(), because the free entry may lie beyond
    // the part in use.
    for (int i = 0; i < ConnectionTable::kSize; ++i) {
        ConnectionEntry& entry = m_table.entries[i];
        if (entry.inUse())
            continue;
        const std::uint32_t now = m_clock.now();
        // Entries are reused, so the fields an earlier connection left behind are set anew here.
        // The empty name marks a connection that has not said who it is.
        entry.HandleNo = newHandle;
        entry.name.clear();
        entry.kind = ConnectionKind::chatWindow;
        entry.PlayerNo = -1;
        // Kept for fromPlayersMachine, which compares it when somebody claims a player's name.
        entry.address = m_sockets.PeerAddress(newHandle);
        entry.acceptedAt = now;
        // Due right now, so a new connection starts with its full burst in withinRate.
        entry.chatDue = now;
        // Set one whole interval back, so that the first refusal is logged at once: the difference
        // is exactly kRefusalLogMs, which is not below it.
        entry.refusalLoggedAt = now - kRefusalLogMs;
        entry.refusalsUnlogged = 0;
        if (m_log.isFileOn()) {
            appendLog(format(SJ("[ ClinetNo:%d / HandleNo:%d ]が接続してきました。").c_str(), i,
                             newHandle));
        }
        return;
    }
    refuse();
}

void ServerCore::OnConnect(int handle) {
    if (m_log.isFileOn()) {
        appendLog(format(SJ("[ HandleNo %d ]の接続が成功しました。").c_str(), handle));
    }
    const int count = m_sockets.SocketCount();
    // The mark only rises here; the two find methods compare it with the table's size before they
    // search.
    if (count > m_table.connectionHighWater)
        m_table.connectionHighWater = count;
    // The log name goes out raw, ahead of everything else on the connection.
    if (m_clientLogging)
        m_sockets.Send(handle, "`DF" + m_log.fileName());
}

void ServerCore::OnError(int handle, int /*errorCode*/) {
    // The error code plays no part: any error ends the connection.
    dropConnection(handle);
}

// Returns the client number, or -1 after logging the miss. quiet leaves out the box for a handle
// that is not found, for callers such as dropConnection where that can happen in normal running.
int ServerCore::findByHandle(int handle, bool quiet) {
    if (m_table.connectionHighWater - 1 > ConnectionTable::kSize) {
        m_boxes.info(SJ("すでに最大接続数を超えています。"));
        return -1;
    }
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        if (m_table.entries[i].HandleNo == handle)
            return i;
    }
    appendLog(format(SJ("ハンドルナンバーがサーチできませんでした。:%d\n").c_str(), handle));
    if (!quiet)
        m_boxes.info(SJ("予期せぬエラー：ハンドルナンバーがサーチできませんでした。"));
    return -1;
}

// Reports a miss with a log line and a box. connectionOfPlayer does a similar search in silence
// and accepts only game windows.
int ServerCore::findByPlayer(int playerNo) {
    if (m_table.connectionHighWater - 1 > ConnectionTable::kSize) {
        m_boxes.info(SJ("すでに最大接続数を超えています。"));
        return -1;
    }
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        if (entry.inUse() && entry.PlayerNo == playerNo)
            return i;
    }
    appendLog(
        format(SJ("ハンドルナンバーがサーチできませんでした。(Player ID):%d\n").c_str(), playerNo));
    m_boxes.info(SJ("予期せぬエラー：ハンドルナンバーがサーチできませんでした。"));
    return -1;
}

void ServerCore::sendVersionRefusal(int clientNo, const std::string& version) {
    // A peer that sent no version gets a readable text, any other the code VE. Both flags are set
    // because the connection has no registered kind yet.
    sendToClients(version.empty() ? SJ("SDバージョンが古すぎます。") : std::string("VE"), clientNo,
                  true, true);
}

// Checks the version, then whether the name is free and may be used from this address. The entry
// is left untouched until both have passed, so a refused connection stays unregistered and can
// still be cut off by guardConnections.
void ServerCore::registerChatWindow(int clientNo, const std::string& payload) {
    const wire::Handshake hs = readPeerHandshake(payload);
    if (hs.version != wire::kVersion) {
        sendVersionRefusal(clientNo, hs.version);
        appendLog(
            format(SJ("***%sが接続(Chat Window)してきましたが、バージョン違い(%s)のため受け付けま"
                      "せん。")
                       .c_str(),
                   hs.name.c_str(), hs.version.c_str()));
        return;
    }
    bool taken = false;
    // The scan includes the caller's own entry. That gives a chat window asking twice its "already
    // taken" answer, and an empty name is refused too, since it equals the caller's own still
    // empty one.
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        taken = taken || (entry.kind == ConnectionKind::chatWindow && entry.HandleNo > 0 &&
                          entry.name == hs.name);
    }
    // A player's chat window carries the player's name; from another machine
    // it would speak as the player.
    const int playerSlot = m_engine->findPlayer(hs.name);
    const bool posing =
        playerSlot >= 0 && !fromPlayersMachine(playerSlot, m_table.entries[clientNo].address);
    if (taken || posing) {
        sendToClients("M:" + format(SJ("%sはすでに参加しています。").c_str(), hs.name.c_str()),
                      clientNo, true, true);
        sendToClients("HE", clientNo, true, true);
        if (taken) {
            appendLog(format(SJ("***%sが接続(Chat)してきましたが、ハンドルが重複するため受け付けませ"
                                "ん。")
                                 .c_str(),
                             hs.name.c_str()));
        } else {
            appendLog(format(SJ("***%sが接続(Chat)してきましたが、接続元(%s)がプレイヤーと異なるた"
                                "め受け付けません。")
                                 .c_str(),
                             hs.name.c_str(), m_table.entries[clientNo].address.c_str()));
        }
        return;
    }
    ConnectionEntry& self = m_table.entries[clientNo];
    self.name = hs.name;
    self.PlayerNo = -1;
    self.kind = ConnectionKind::chatWindow;
    appendLog(format(SJ("%sが接続しました。").c_str(), hs.name.c_str()));
    // The entry is already filled, so the newcomer hears its own arrival as well. The loop below
    // then tells it alone who was there before.
    sendToClients("M:" + format(SJ("%sが接続しました。").c_str(), hs.name.c_str()), -1, true,
                  false);
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        // Connections that have not said who they are have nobody to name.
        if (entry.kind != ConnectionKind::chatWindow || entry.HandleNo <= 0 ||
            entry.HandleNo == self.HandleNo || entry.name.empty()) {
            continue;
        }
        sendToClients("M:" + format(SJ("%sが参加しています。").c_str(), entry.name.c_str()),
                      clientNo, true, false);
    }
}

// Names the occupied slots to one game window. exceptSlot is the newcomer's own, which the
// broadcast before this call has already told it.
void ServerCore::sendPlayerList(int clientNo, int exceptSlot) {
    for (int slot = 0; slot < 4; ++slot) {
        if (slot == exceptSlot || !m_engine->players()[slot].occupied)
            continue;
        sendToClients(format("PI%d %s", slot, m_engine->slotName(slot).c_str()), clientNo, false,
                      true);
    }
}

// Ends in one of four ways: refused, back in the old slot after a lost connection, turned away
// because four are playing, or added as a new player. The entry gets its name, kind and slot only
// in the two accepting cases.
void ServerCore::registerGameWindow(int clientNo, const std::string& payload) {
    const wire::Handshake hs = readPeerHandshake(payload);
    if (hs.version != wire::kVersion) {
        sendVersionRefusal(clientNo, hs.version);
        appendLog(
            format(SJ("***%sが接続(GameWindow)してきましたが、バージョン違い(%s)のため受け付け"
                      "ません。")
                       .c_str(),
                   hs.name.c_str(), hs.version.c_str()));
        return;
    }
    ConnectionEntry& self = m_table.entries[clientNo];
    int slot = m_engine->findPlayer(hs.name);
    if (slot >= 0) {
        const PlayerSlot& player = m_engine->players()[slot];
        // The place is held by a connected player or by a CPU player, so there is nothing to come
        // back to.
        if (player.active || player.isCpu) {
            sendToClients("HE", clientNo, true, true);
            appendLog(format(SJ("***%sが接続(Game Window)してきましたが、ハンドルが重複するため受け"
                                "付けません。")
                                 .c_str(),
                             hs.name.c_str()));
            return;
        }
        // Only from the machine the player played on: anybody else could take
        // the place and its score, and lock the player out.
        if (!fromPlayersMachine(slot, self.address)) {
            sendToClients("HE", clientNo, true, true);
            appendLog(format(SJ("***%sが接続(Game Window)してきましたが、接続元(%s)が異なるため受け"
                                "付けません。")
                                 .c_str(),
                             hs.name.c_str(), self.address.c_str()));
            return;
        }
        // The player of a lost connection comes back.
        self.name = hs.name;
        self.kind = ConnectionKind::gameWindow;
        self.PlayerNo = slot;
        // Kind and slot must be set before this broadcast; otherwise sendToClients would pass over
        // the returning window.
        sendToClients(format("PI%d %s", slot, hs.name.c_str()), -1, false, true);
        sendToClients("RC", clientNo, false, true);
        sendToClients(format("YI%d", slot), clientNo, false, true);
        sendToClients(format("PN%d", m_engine->playerCount()), clientNo, false, true);
        sendPlayerList(clientNo, slot);
        // Comes after the slot number, the count and the list, so whatever the engine sends in
        // response reaches a window that already knows its place.
        m_engine->playerReturned(slot);
        sendToClients(format(SJ("M:%sが再接続しました。").c_str(), hs.name.c_str()), -1, true,
                      false);
        return;
    }
    if (m_engine->playerCount() == 4) {
        // Shows the rejected window who is playing before CF turns it away. It is still
        // unregistered, hence both flags.
        for (int s = 0; s < 4; ++s) {
            sendToClients(format("PI%d %s", s, m_engine->slotName(s).c_str()), clientNo, true,
                          true);
        }
        sendToClients("CF", clientNo, true, true);
        appendLog(format(SJ("***%sが接続してきましたが、人数オーバーため受け付けません。").c_str(),
                         hs.name.c_str()));
        return;
    }
    slot = m_engine->addPlayer(hs.name, false);
    if (slot < 0) {
        m_boxes.info(SJ("プレイヤーの追加エラー"));
        return;
    }
    self.name = hs.name;
    self.kind = ConnectionKind::gameWindow;
    self.PlayerNo = slot;
    // Remembered per slot and not per connection, so it survives a lost connection and can be
    // compared when the player returns.
    m_playerAddress[slot] = self.address;
    sendToClients(format("PI%d %s", slot, hs.name.c_str()), -1, false, true);
    sendToClients(format("YI%d", slot), clientNo, false, true);
    sendToClients(
        format(SJ("QD出題レベル:%d～%d（各レベル：%d問）").c_str(), m_engine->startLevel(),
               m_engine->endLevel(), m_engine->questionsPerLevel()),
        clientNo, false, true);
    sendPlayerList(clientNo, slot);
    if (m_engine->playerCount() == 4) {
        // Must come before startGame, which does nothing while the start button is disabled.
        commandStates(CommandEvent::FourthPlayerRegistered);
        startGame();
    }
}

// Frees the table entry, tells the others, and updates the engine when a player sat behind the
// connection. Reached from socket errors and from the engine's dropPlayer.
void ServerCore::dropConnection(int handle) {
    const int clientNo = findByHandle(handle, true);
    if (clientNo >= 0) {
        ConnectionEntry& entry = m_table.entries[clientNo];
        // Freed first, so the messages below are not sent to the dead socket and no search finds
        // it. Kind, slot and name stay readable in the entry.
        entry.HandleNo = ConnectionEntry::kFree;
        if (entry.isGameWindow()) {
            const int p = entry.PlayerNo;
            appendLog(format(SJ("HandleNo.:%d / ClientNo:%d / PlayerNo:%d : 接続がキャンセルされま"
                                "した。")
                                 .c_str(),
                             handle, clientNo, p));
            // A local copy, because releasePlayer empties the slot and still needs the name
            // afterwards.
            const std::string name = m_engine->slotName(p);
            sendToClients(format(SJ("M:%sとの通信が切断されました。").c_str(), name.c_str()), -1,
                          true, false);
            sendToClients("DC" + name, -1, true, false);
            // The place may be gone already, so the slot is checked before the engine is told.
            const bool holdsPlayer = p >= 0 && p < 4 && m_engine->players()[p].occupied;
            if (holdsPlayer) {
                m_engine->playerLost(p);
                // During a game the slot stays occupied, which lets registerGameWindow give it
                // back to the same player. Outside a game there is nothing to return to, and it is
                // released.
                if (!m_engine->gameRunning())
                    releasePlayer(name);
            }
            // With a window gone the pending start no longer has its four players in place, so it
            // is called off.
            if (m_engine->timerState() == GameEngine::kWaitingAtStart)
                m_engine->cancelStart();
        }
    }
    // Done even when no entry was found, so a socket unknown to the table is closed too.
    m_sockets.Close(handle);
}

// --- Dispatcher ---------------------------------------------------------------------------------

void ServerCore::OnDataArrival(int handle) {
    dispatchMessages(handle);
}

void ServerCore::dispatchMessages(int handle) {
    // One read may hold several messages; each is handled in turn, in the order received.
    const std::string received = m_sockets.GetData(handle);
    for (const std::string& piece : wire::Cut(received)) {
        if (m_log.isFileOn())
            appendLog(visibleControls(piece));
        // Cut first, then unescape, then split into code and payload: the reverse of how
        // sendToClients builds a message. The log above shows the piece still escaped.
        const wire::WireMessage message = wire::splitMessage(wire::Unescape(piece));
        handleMessage(handle, message.code, message.payload);
    }
}

// The slot comes from the connection and never from the message, so a window can act only for its
// own player. Gives -1 for chat windows and for connections without a slot.
int ServerCore::senderSlot(int handle) {
    const int clientNo = findByHandle(handle, false);
    if (clientNo < 0)
        return -1;
    const ConnectionEntry& entry = m_table.entries[clientNo];
    if (!entry.isGameWindow() || entry.PlayerNo < 0 || entry.PlayerNo > 3)
        return -1;
    return entry.PlayerNo;
}

// Picks the action by the code. The game codes pass two gates, the sender's slot and the question
// phase, before their payload is read; an unknown code is dropped without a word.
void ServerCore::handleMessage(int handle, const std::string& code, const std::string& payload) {
    if (code == "RP") {
        pingReply(handle, payload);
    } else if (code == "CC" || code == "CG") {
        const int clientNo = findByHandle(handle, false);
        if (clientNo < 0)
            return;
        // A connection registers once. A chat window that asks again under its
        // own name is told the name is taken, as its program expects; anything
        // else is dropped.
        ConnectionEntry& entry = m_table.entries[clientNo];
        const bool sameChatAgain = entry.registered() && code == "CC" &&
                                   !entry.isGameWindow() &&
                                   readPeerHandshake(payload).name == entry.name;
        if (entry.registered() && !sameChatAgain) {
            refuse(clientNo,
                   format(SJ("***ClientNo:%d は登録済みのため、%sを破棄しました。").c_str(),
                          clientNo, code.c_str()));
            return;
        }
        // Handshakes that keep being refused cost everybody their answers' waits:
        // they share the rate of the chat lines.
        if (!withinRate(entry)) {
            refuse(clientNo,
                   format(SJ("***ClientNo:%d の参加要求が多すぎるため、%sを破棄しました。").c_str(),
                          clientNo, code.c_str()));
            return;
        }
        if (code == "CC") {
            registerChatWindow(clientNo, payload);
        } else {
            registerGameWindow(clientNo, payload);
        }
    } else if (code == "M:") {
        chatRelay(handle, payload);
    } else if (code == "QO") {
        const int p = senderSlot(handle);
        if (p >= 0 && expectedNow(p, GameEngine::kDelivery, code))
            m_engine->deliveryConfirmed(p);
    } else if (code == "A:") {
        const int p = senderSlot(handle);
        if (p < 0 || !expectedNow(p, GameEngine::kAnswering, code))
            return;
        int values[2] = {0, 0};
        // An answer must name a choice 0..3 and a time the ranking can hold.
        if (!parseIntegers(payload, values, 2) || values[0] < 0 || values[0] > 3 || values[1] < 0 ||
            values[1] >= kNotAnsweringRankTime) {
            refuse(findByHandle(handle, true),
                   format(SJ("%d:解答の形式が不正なため破棄しました。(A:%s)").c_str(), p,
                          payload.c_str()));
            return;
        }
        m_engine->answer(p, values[0], values[1]);
    } else if (code == "TO") {
        const int p = senderSlot(handle);
        if (p >= 0 && expectedNow(p, GameEngine::kAnswering, code))
            m_engine->timeOver(p);
    } else if (code == "RR") {
        const int p = senderSlot(handle);
        if (p < 0 || !expectedNow(p, GameEngine::kRoulette, code))
            return;
        int stop = 0;
        if (!parseIntegers(payload, &stop, 1)) {
            refuse(findByHandle(handle, true),
                   format(SJ("%d:ルーレット停止位置の形式が不正なため破棄しました。(RR%s)").c_str(),
                          p, payload.c_str()));
            return;
        }
        m_engine->rouletteStop(p, stop, GameEngine::StopSource::Player);
    } else if (code == "GO") {
        // Tested before the sender is looked up, so a ready message at another time is passed over
        // without a log line, unlike the codes checked by expectedNow.
        const int state = m_engine->timerState();
        if (state != GameEngine::kLevelBreak && state != GameEngine::kWaitingAtStart)
            return;
        const int p = senderSlot(handle);
        if (p >= 0)
            m_engine->ready(p);
    }
}

bool ServerCore::expectedNow(int slot, int questionPhase, const std::string& code) {
    // The game windows send these only in their phase; one that arrives at
    // another time would start the answers early, or judge and score a
    // question a second time.
    if (m_engine->questionPhase() == questionPhase)
        return true;
    refuse(connectionOfPlayer(slot),
           format(SJ("%d:%sは今の進行では受け付けないため破棄しました。").c_str(), slot,
                  code.c_str()));
    return false;
}

void ServerCore::pingReply(int handle, const std::string& payload) {
    const std::uint32_t now = m_clock.now();
    // Text that is not a number gives 0 here, so it is treated as a claim for slot 0 and has to
    // pass the ownership check below.
    const int playerNo = std::atoi(payload.c_str());
    if (playerNo < 0 || playerNo > 3)
        return;
    // Only the player's own window answers for its slot; a reply for any other
    // slot is a refusal like any other, never a message box.
    const int clientNo = connectionOfPlayer(playerNo);
    const ConnectionEntry* entry = clientNo >= 0 ? &m_table.entries[clientNo] : nullptr;
    if (!entry || entry->HandleNo != handle || !m_pingAwaited[playerNo]) {
        refuse(findByHandle(handle, true),
               format(SJ("Ping応答のプレイヤー番号(%d)が送信元と一致しないため破棄しました。").c_str(),
                      playerNo));
        return;
    }
    // One reply per ping: unasked ones would only fill the log.
    m_pingAwaited[playerNo] = false;
    // The unsigned difference is right even when the clock has wrapped round to zero since the
    // ping.
    appendLog(format(SJ("Ping応答（%s）: %d milliseconds").c_str(), entry->name.c_str(),
                     static_cast<int>(now - m_pingSentAt)));
}

// Checks the name, then the length, then the rate. A line refused for its name or length does not
// use up the window's rate. What passes is logged and sent to all chat windows, the sender's own
// included.
void ServerCore::chatRelay(int handle, const std::string& payload) {
    const int clientNo = findByHandle(handle, false);
    if (clientNo < 0)
        return;
    ConnectionEntry& entry = m_table.entries[clientNo];
    // A line is relayed only from a registered window, under its own name
    // exactly: "kibo" cannot speak as "kiboX", nor "*" as the server's "***".
    // A game window says one thing only: that its player leaves.
    const std::string prefix = entry.name + SJ(" ： ");
    const bool fits = entry.isGameWindow()
                          ? payload == entry.name + SJ("は退出しました。")
                          : payload.compare(0, prefix.size(), prefix) == 0;
    if (entry.name.empty() || !fits) {
        refuse(clientNo, format(SJ("***ClientNo:%d の発言は登録名と一致しないため中継しません。").c_str(),
                                clientNo));
        return;
    }
    // Only the text after the name counts, in characters and not bytes, so Japanese lines get the
    // same room as ASCII ones.
    if (!entry.isGameWindow() && characterCount(payload.substr(prefix.size())) > kMaxChatTextChars) {
        refuse(clientNo,
               format(SJ("***ClientNo:%d の発言が長すぎるため中継しません。").c_str(), clientNo));
        return;
    }
    // Each window gets a steady rate with a small burst; a flood beyond it is
    // dropped here, before it costs anybody a wait.
    if (!withinRate(entry)) {
        refuse(clientNo,
               format(SJ("***ClientNo:%d の発言が多すぎるため中継しません。").c_str(), clientNo));
        return;
    }
    const std::string line = withControlsBlank(payload);
    appendLog(line);
    sendToClients("M:" + line, -1, true, false);
}

void ServerCore::onTimer(int id) {
    // The guard timer belongs to the core; every other id is the engine's.
    if (id == kGuardTimer) {
        guardConnections();
        return;
    }
    m_engine->onTimer(id);
}

int ServerCore::connectionOfPlayer(int slot) const {
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        // A freed entry keeps its old slot number, so the test for being in use is what prevents a
        // match with a closed connection.
        if (entry.inUse() && entry.isGameWindow() && entry.PlayerNo == slot)
            return i;
    }
    return -1;
}

bool ServerCore::fromPlayersMachine(int slot, const std::string& address) const {
    const PlayerSlot& player = m_engine->players()[slot];
    // A slot without a recorded address accepts any address, and so does a CPU player, who has no
    // machine of its own.
    return player.isCpu || m_playerAddress[slot].empty() || m_playerAddress[slot] == address;
}

void ServerCore::guardConnections() {
    const std::uint32_t now = m_clock.now();
    for (int i = 0; i < ConnectionTable::kSize; ++i) {
        ConnectionEntry& entry = m_table.entries[i];
        // The count of a burst of refusals is told once the burst is over.
        if (entry.inUse() && now - entry.refusalLoggedAt >= kRefusalLogMs)
            logRefusalsLeftOut(i);
        // A registered connection is left alone however long it stays silent.
        if (!entry.inUse() || entry.registered() || now - entry.acceptedAt < kRegisterWithinMs)
            continue;
        const int handle = entry.HandleNo;
        appendLog(format(SJ("***ClientNo:%d は参加登録がないまま%d秒たったため切断しました。").c_str(),
                         i, static_cast<int>(kRegisterWithinMs / 1000)));
        // Freed before the close, as in dropConnection. The engine need not be told, since an
        // unregistered connection holds no slot.
        entry.HandleNo = ConnectionEntry::kFree;
        m_sockets.Close(handle);
    }
}

bool ServerCore::withinRate(ConnectionEntry& entry) {
    // Each message is due kChatIntervalMs after the one before; up to kChatBurst
    // may come early.
    const std::uint32_t now = m_clock.now();
    // The signed difference keeps the comparison right when the clock wraps. Not ahead means the
    // sender has been quiet long enough to be due again.
    const bool ahead = static_cast<std::int32_t>(entry.chatDue - now) > 0;
    // With a burst of 3, for example, three messages at one moment find leads of 0, 1 and 2
    // intervals and pass; the fourth finds 3 and is refused. A refusal leaves chatDue alone, so
    // further attempts do not lengthen the wait.
    if (ahead && entry.chatDue - now > kChatIntervalMs * (kChatBurst - 1))
        return false;
    // A quiet sender counts from now and not from its old due time, so silence never earns more
    // than the one burst.
    entry.chatDue = (ahead ? entry.chatDue : now) + kChatIntervalMs;
    return true;
}

// Logs at most one refusal per kRefusalLogMs for each connection and counts the rest, so a peer
// cannot fill the log with bad messages. Without a valid client number there is nowhere to count,
// and the line is logged directly.
void ServerCore::refuse(int clientNo, const std::string& line) {
    if (clientNo < 0 || clientNo >= ConnectionTable::kSize) {
        appendLog(line);
        return;
    }
    ConnectionEntry& entry = m_table.entries[clientNo];
    const std::uint32_t now = m_clock.now();
    if (now - entry.refusalLoggedAt < kRefusalLogMs) {
        ++entry.refusalsUnlogged;
        return;
    }
    // The count of the earlier burst goes into the log ahead of the new line, which keeps the log
    // in order of time.
    logRefusalsLeftOut(clientNo);
    appendLog(line);
    entry.refusalLoggedAt = now;
}

// Called when the next refusal is logged and by guardConnections once the interval is over.
// Setting the count back to zero keeps the same burst from being reported twice.
void ServerCore::logRefusalsLeftOut(int clientNo) {
    ConnectionEntry& entry = m_table.entries[clientNo];
    if (entry.refusalsUnlogged == 0)
        return;
    appendLog(format(SJ("***ClientNo:%d の受け付けなかったメッセージ%d件の記録を省きました。").c_str(),
                     clientNo, entry.refusalsUnlogged));
    entry.refusalsUnlogged = 0;
}

}  // namespace numora::server
