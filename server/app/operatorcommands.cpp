/*
 * Turns each operator command into calls on the engine, the registry and the sockets, and tells
 * the outcome by message box, log line or chat line. Button states set through commandStates are
 * remembered in m_states, and commands such as start, force, ping and release look there before
 * acting. A CPU player passes the checks, then gets a place from the engine, then its times. A
 * release goes through releaseCommand, which either tells the player's window or empties the place
 * itself with releasePlayer.
 */
#include "operatorcommands.h"

#include "gameengine.h"
#include "numora/protocol/messages.h"
#include "numora/text.h"
#include "numora/wire.h"

namespace numora::server {

using protocol::Code;
using text::format;

// A line from the server to every chat window.
void OperatorCommands::chat(const std::string& line) {
    m_registry.sendToClients(protocol::message(Code::Chat, line), -1, true, false);
}

void OperatorCommands::commandStates(CommandEvent event) {
    // The states are set through m_states, not on the bare view, so that commandEnabled later sees
    // the same states as the window shows.
    setCommandStates(event, m_states);
}

// --- Start-up ---------------------------------------------------------------------

void OperatorCommands::windowCreated() {
    commandStates(CommandEvent::WindowCreated);
}

void OperatorCommands::beginListen() {
    commandStates(CommandEvent::ListenCommand);
}

bool OperatorCommands::startListening() {
    const int port = m_config.port ? *m_config.port : wire::gamePort();
    // A failed Listen leaves -1 here, and the method returns before the states change or the guard
    // timer starts.
    m_listenHandle = m_sockets.Listen(port);
    if (m_listenHandle == -1) {
        // The box has no room for the reason; the log keeps it for the operator.
        const std::string error = m_sockets.ListenError();
        const std::string why = error.empty() ? std::string("?") : error;
        m_listenFailure = format(SJ("***ポート%dで接続を待機できませんでした：%s").c_str(), port,
                                 text::toCp932(why).value_or("?").c_str());
        log(m_listenFailure);
        m_boxes.info(SJ("接続に失敗しました。"));
        return false;
    }
    m_listenFailure.clear();
    log(SJ("接続待機に成功しました。"));
    commandStates(CommandEvent::ListeningStarted);
    // The guard timer runs only once the port is open; ServerCore::onTimer answers it by having
    // the registry close overdue connections.
    m_timers.setTimer(kGuardTimer, 1000);
    return true;
}

// --- Settings -----------------------------------------------------------------------

LevelSettings OperatorCommands::settingsPreset() {
    // The reload comes first, so the three values returned are the engine's after it. review keeps
    // its default here; ServerCore::settingsPreset fills it in.
    const ReadOptionsResult result = m_engine.reloadOptions();
    for (const std::string& line : result.logLines)
        log(line);
    return LevelSettings{m_engine.startLevel(), m_engine.endLevel(), m_engine.questionsPerLevel()};
}

bool OperatorCommands::settingsValid(const LevelSettings& s) const {
    // Levels run from 1 to 5 and may be equal: 2 to 2 passes, 4 to 3 and 3 to 6 do not.
    if (s.startLevel < 1 || s.startLevel > s.endLevel || s.endLevel > 5)
        return false;
    // A count of 0 is still valid when the options give a positive one, because applySettings then
    // uses theirs.
    return s.questionsPerLevel > 0 || m_engine.options().questionsPerLevel > 0;
}

bool OperatorCommands::applySettings(const LevelSettings& s) {
    if (!settingsValid(s))
        return false;
    const GameOptions& options = m_engine.options();
    // An empty file name is what the log gets when serverLogOn is anything but 1.
    m_log.setFileName(options.serverLogOn == 1 ? options.serverLogFile : std::string());
    m_registry.setClientLogging(options.clientLogOn == 1);
    // The options' count wins over the operator's: with 20 in the options and 10 in s, the engine
    // gets 20.
    const int questions =
        options.questionsPerLevel > 0 ? options.questionsPerLevel : s.questionsPerLevel;
    m_engine.setSettings(s.startLevel, s.endLevel, questions);
    // The numbers are read back from the engine after setSettings, so the chat tells what is in
    // force, not what was asked for.
    chat(format(SJ("***ゲーム設定の変更が行われました。Lv.%d～Lv.%d, 各レベル%d問").c_str(),
                m_engine.startLevel(), m_engine.endLevel(), m_engine.questionsPerLevel()));
    return true;
}

bool OperatorCommands::settingsCommandAllowed() const {
    return commandEnabled(ids::kSettings) && !m_engine.gameUnderWay();
}

void OperatorCommands::settingsChanged() {
    m_registry.sendToClients(protocol::message(Code::LogName), -1, true, true);
}

// --- CPU players -----------------------------------------------------------------------

CpuAddResult OperatorCommands::checkCpuChoice(const CpuChoice& choice) {
    // An empty name ends the check without a box, before the values are looked at.
    if (choice.name.empty())
        return CpuAddResult::NoChoice;
    // The limits themselves are allowed: 0 to 10000 ms for the average time and its spread, 0 to 1
    // for the calculation spread.
    if (choice.averageTime < 0 || choice.averageTime > 10000 || choice.timeSpread < 0 ||
        choice.calcSpread < 0 || choice.timeSpread > 10000 || choice.calcSpread > 1) {
        m_boxes.info(SJ("CPU設定が不正です。"));
        return CpuAddResult::InvalidValues;
    }
    // The name is checked before the number of players, so a name already in use gets its own box
    // even at a full table.
    if (m_engine.findPlayer(choice.name) >= 0) {
        m_boxes.info(SJ("同じCPUネームがすでにあります。"));
        return CpuAddResult::NameInUse;
    }
    if (m_engine.playerCount() >= 4) {
        m_boxes.info(SJ("すでに４名のプレイヤーが参加しています。"));
        return CpuAddResult::GameFull;
    }
    return CpuAddResult::Added;
}

CpuAddResult OperatorCommands::addCpuPlayer(const CpuChoice& choice) {
    if (const CpuAddResult checked = checkCpuChoice(choice); checked != CpuAddResult::Added)
        return checked;
    // The engine can still turn down a choice that passed every check; nothing has been sent or
    // logged by then, so there is nothing to undo.
    const int slot = m_engine.addPlayer(choice.name, true);
    if (slot < 0) {
        m_boxes.info(SJ("CPU追加エラー\n（全てをCPUプレイヤーにすることはできません。）"));
        return CpuAddResult::Refused;
    }
    m_registry.sendToClients(protocol::playerName(slot, choice.name), -1, false, true);
    // A reference to the engine's own place: the choice's times have to be stored after addPlayer
    // has given the slot.
    PlayerSlot& player = m_engine.players()[slot];
    player.averageTime = choice.averageTime;
    player.timeSpread = choice.timeSpread;
    player.calcSpread = choice.calcSpread;
    log(format(SJ("**CPUプレイヤーの追加: [%s] （Ave.Time:%d Sd.Time:%g Sd.Calc:%g）").c_str(),
               choice.name.c_str(), choice.averageTime, choice.timeSpread, choice.calcSpread));
    chat(format(SJ("CPU[%s]が追加されました。").c_str(), choice.name.c_str()));
    // The fourth place changes only the button states here; this method does not call startGame,
    // unlike CoreGameHost::fourthPlayerJoined.
    if (m_engine.playerCount() == 4)
        commandStates(CommandEvent::FourthPlayerRegistered);
    return CpuAddResult::Added;
}

bool OperatorCommands::addCpuPlayers(const std::vector<CpuChoice>& choices) {
    // Players keep joining while the CPU dialog is open. A fourth one switches
    // the command off, and the operator's OK is then answered by the full-game
    // box of the first choice; anything else that switched it off adds nobody.
    if (m_engine.gameRunning() || (!commandEnabled(ids::kCpu) && m_engine.playerCount() < 4))
        return false;
    // At most three choices are used, however long the list is. CPU players added before a failing
    // choice stay in the game.
    for (std::size_t i = 0; i < choices.size() && i < 3; ++i) {
        switch (addCpuPlayer(choices[i])) {
            case CpuAddResult::NoChoice:
                // An empty name ends the list. With one CPU player already in and two added now,
                // an empty third choice gives true; an empty first choice gives false even if
                // three CPU players are there.
                return i > 0 && m_engine.cpuCount() == 3;
            case CpuAddResult::InvalidValues:
            case CpuAddResult::NameInUse:
            case CpuAddResult::GameFull:
                return false;
            case CpuAddResult::Added:
            case CpuAddResult::Refused:
                break;
        }
    }
    // True means three CPU players are now in the game, counting those from before this call; a
    // refused choice can therefore still end in true.
    return !choices.empty() && m_engine.cpuCount() == 3;
}

// --- Release ---------------------------------------------------------------------------

std::array<std::string, 4> OperatorCommands::slotNames() const {
    std::array<std::string, 4> names;
    for (int slot = 0; slot < 4; ++slot)
        names[slot] = m_engine.slotName(slot);
    return names;
}

void OperatorCommands::releaseCommand(const std::string& name) {
    if (!commandEnabled(ids::kRelease))
        return;
    const int slot = m_engine.findPlayer(name);
    if (slot < 0) {
        m_boxes.info(SJ("参加解除エラー"));
        return;
    }
    chat(format(SJ("***%sの参加登録解除がServerから指示されました。").c_str(), name.c_str()));
    // A CPU player has no connection, so the registry is not asked and -1 leads straight to the
    // release below.
    const int clientNo = m_engine.players()[slot].isCpu ? -1 : m_registry.connectionOfPlayer(slot);
    if (clientNo >= 0) {
        // A connected player's window is only told that it has no slot now; the place is not
        // emptied on this path.
        m_registry.sendToClients(protocol::message(Code::OwnSlot, -1), clientNo, true, true);
    } else {
        // A CPU player, or a human whose connection is gone: nobody is left
        // to tell, and the place must not stay taken.
        releasePlayer(name);
    }
}

bool OperatorCommands::releasePlayer(const std::string& name) {
    bool wasCpu = false;
    // wasCpu is filled in by the removal itself, since the place can no longer be asked once it is
    // empty.
    const int slot = m_engine.removePlayer(name, &wasCpu);
    if (slot < 0) {
        m_boxes.info(SJ("参加解除エラー"));
        return false;
    }
    log(format(SJ("**Player参加解除: [%s]").c_str(), name.c_str()));
    chat(format(SJ("***%sの参加登録解除。").c_str(), name.c_str()));
    // Game windows get the slot with nobody's name in it, chat windows get the name of the player
    // who left.
    m_registry.sendToClients(protocol::playerName(slot, protocol::kNobody), -1, false, true);
    m_registry.sendToClients(protocol::message(Code::Lost, name), -1, true, false);
    // The states are set before the class's hook runs, so the hook finds the place already empty
    // and the buttons up to date.
    commandStates(CommandEvent::PlayerReleased);
    if (m_config.classTable && m_config.classTable->placeFreed)
        m_config.classTable->placeFreed(name, wasCpu);
    return true;
}

// --- Game commands ------------------------------------------------------------------------

void OperatorCommands::startGame() {
    // The start button's state counts for automatic starts too, so a caller has to report the
    // event that enables it before calling startGame.
    if (!commandEnabled(ids::kStart) || m_engine.playerCount() != 4 || m_engine.gameUnderWay()) {
        return;
    }
    m_engine.startGame();
}

void OperatorCommands::forceProgress() {
    if (!commandEnabled(ids::kForce))
        return;
    m_engine.forceProgress();
}

void OperatorCommands::ping() {
    if (!commandEnabled(ids::kPing))
        return;
    // The time is noted before the message goes out, so that an answer is measured from a time
    // already set.
    m_pings.sent(m_clock.now());
    m_registry.sendToClients(protocol::message(Code::Ping), -1, false, true);
}

bool OperatorCommands::endCommand() {
    // Nothing is sent unless the operator agrees; the sockets are left open here and are closed by
    // closeBox.
    if (!m_boxes.ask(SJ("ゲームを完全に終了しますか？")))
        return false;
    // Every chat window says why its game is over before "ED" closes it.
    chat(SJ("***Serverの命令によりゲームが終了されました。"));
    m_registry.sendToClients(protocol::message(Code::End), -1, true, true);
    return true;
}

void OperatorCommands::closeBox() {
    const int count = m_sockets.SocketCount();
    for (int handle = 0; handle < count; ++handle) {
        const int state = m_sockets.GetState(handle);
        if (state == SocketControl::kConnected)
            m_sockets.Close(handle);
        if (state == SocketControl::kListening)
            m_listenHandle = handle;
    }
    // The listening socket is closed after the clients' ones. When the loop met none in the
    // listening state, this is the handle startListening stored.
    m_sockets.Close(m_listenHandle);
}

}  // namespace numora::server
