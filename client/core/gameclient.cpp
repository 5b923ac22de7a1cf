// The game window's life: connecting, the socket and timer events, what waits
// for the fanfare, the answer keys, the files, the chat and leaving. What the
// server's messages do is in messages/, one file per phase of the game.
#include "gameclient.h"

#include <algorithm>
#include <fstream>

#include "numora/logfile.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "soundfiles.h"

namespace numora::client {

namespace {

using text::format;

constexpr const char* kSettingsFile = "game_set.dat";
constexpr const char* kHandOverFile = "data.tmp";

}  // namespace

GameClient::GameClient(Ports ports, std::filesystem::path workingDirectory, int port)
    : m_ports(ports),
      m_dir(std::move(workingDirectory)),
      m_chatProgram(m_dir / "chat"),
      m_port(port) {
    m_ports.socket.setEvents(this);
    m_ports.timers.setEvents(this);
    m_ports.sounds.setEvents(this);
    m_texts[ids::kQuestionLine] = text::literal("？　＋　？　＝　？？");
    for (int k = 0; k < 4; ++k)
        m_texts[ids::kChoiceLine0 + k] = text::literal("？");
}

GameClient::~GameClient() {
    m_ports.socket.setEvents(nullptr);
    m_ports.timers.setEvents(nullptr);
    m_ports.sounds.setEvents(nullptr);
}

std::optional<std::string> GameClient::nameRefusal(const std::string& name) {
    if (name.empty())
        return SJ("プレイヤーネームを入力して下さい。");
    if (name == "*none*")
        return SJ("このプレイヤーネームは使えません。");
    return std::nullopt;
}

bool GameClient::start(const std::optional<ConnectRequest>& request) {
    if (!request) {
        m_ports.boxes.info(SJ("終了します。"));
        m_ended = true;
        return false;
    }
    m_playerName = request->name;
    m_serverAddress = request->address;
    saveLastConnection();
    m_ports.sounds.prepare();
    m_connectStage = ConnectStage::Connecting;
    m_handle = m_ports.socket.Connect(m_serverAddress, m_port);
    if (m_handle == -1) {
        connectFailed();
        return false;
    }
    m_ports.timers.setTimer(timers::kConnect, kConnectTimeoutMs);

    m_ownSlot = -1;
    m_blueChoice = m_redChoice = m_blueJudge = m_purpleLimit = -1;
    m_ports.view.setChecked(ids::kAutoActive, true);
    m_answering = true;
    m_rouletteResultMode = false;
    m_state = ClientState::Idle;
    m_rouletteRunning = false;
    m_playerCount = 0;
    m_ownRouletteIndex = -1;
    m_random.seed(m_ports.clock.now());
    m_logFileName.clear();
    m_scores = {};
    restoreSettings();
    m_started = true;
    return true;
}

void GameClient::cancelConnect() {
    if (m_connectStage == ConnectStage::Connecting) {
        m_ports.timers.killTimer(timers::kConnect);
        if (m_handle != -1)
            m_ports.socket.Close(m_handle);
        m_handle = -1;
        m_connectStage = ConnectStage::NotAsked;
        // The window never came up: nothing of it is worth keeping.
        m_started = false;
    }
    start(std::nullopt);
}

// --- socket events -------------------------------------------------------

void GameClient::OnAccept(int, int) {}

void GameClient::OnConnect(int handle) {
    if (m_ended || m_connectStage != ConnectStage::Connecting || handle != m_handle)
        return;
    m_ports.timers.killTimer(timers::kConnect);
    m_connectStage = ConnectStage::Connected;
    std::replace(m_playerName.begin(), m_playerName.end(), '/', ' ');
    m_ports.socket.Send(handle, "`CG/" + m_playerName + "/" + std::string(wire::kVersion));
    openChat();
    m_ports.view.connectSettled();
}

void GameClient::OnError(int handle, int) {
    if (m_ended)
        return;
    if (m_connectStage == ConnectStage::Connecting) {
        if (handle == m_handle)
            connectFailed();
        return;
    }
    if (m_waitingForSound) {
        if (!m_heldOverflow)
            m_held.push_back({Held::Kind::ConnectionLost, handle, {}, 0});
        return;
    }
    connectionLost(handle);
}

void GameClient::connectFailed() {
    m_ports.timers.killTimer(timers::kConnect);
    if (m_handle != -1)
        m_ports.socket.Close(m_handle);
    m_handle = -1;
    m_connectStage = ConnectStage::Failed;
    // The window never came up: nothing of it is worth keeping.
    m_started = false;
    m_ports.boxes.info(
        SJ("接続に失敗しました。\n接続先IPアドレスを再確認の上、再接続して下さい。\n"
           "ゲーム主催者（Server）側の設定が未だ完了していなかった可能性もあります。"));
    m_ports.view.connectSettled();
}

void GameClient::connectionLost(int handle) {
    m_ports.boxes.info(SJ("接続にエラーが発生しました。\nClientを再起動して下さい。"));
    m_ports.socket.Close(handle);
    endWindow();
}

void GameClient::OnDataArrival(int handle) {
    if (m_ended)
        return;
    const std::vector<std::string> pieces = wire::Cut(m_ports.socket.GetData(handle));
    if (m_waitingForSound) {
        holdMessages(handle, pieces, 0, false);
        return;
    }
    for (std::size_t i = 0; i < pieces.size() && !m_ended; ++i) {
        handleMessage(handle, wire::Unescape(pieces[i]));
        if (m_waitingForSound) {
            // The rest of this text comes first after the sound, before anything
            // that arrives meanwhile.
            holdMessages(handle, pieces, i + 1, true);
            break;
        }
    }
    applyColours();
}

void GameClient::holdMessages(int handle, const std::vector<std::string>& pieces, std::size_t from,
                              bool atFront) {
    if (m_heldOverflow)
        return;
    std::deque<Held> kept;
    for (std::size_t k = from; k < pieces.size(); ++k) {
        m_heldBytes += pieces[k].size();
        if (m_held.size() + kept.size() >= kMaxHeldMessages || m_heldBytes > kMaxHeldBytes) {
            // What was kept so far is still shown; then the connection is lost.
            m_heldOverflow = true;
            m_ports.socket.Close(handle);
            m_held.insert(atFront ? m_held.begin() : m_held.end(), kept.begin(), kept.end());
            m_held.push_back({Held::Kind::ConnectionLost, handle, {}, 0});
            return;
        }
        kept.push_back({Held::Kind::Message, handle, pieces[k], 0});
    }
    m_held.insert(atFront ? m_held.begin() : m_held.end(), kept.begin(), kept.end());
}

void GameClient::onSoundFinished() {
    if (!m_waitingForSound)
        return;
    m_waitingForSound = false;
    if (m_ended)
        return;
    showResultsHeading();
    // Everything kept is handled once, in order, unless a message ends the
    // window.
    m_handlingHeld = true;
    while (!m_ended && !m_held.empty()) {
        Held next = std::move(m_held.front());
        m_held.pop_front();
        switch (next.kind) {
            case Held::Kind::Message:
                handleMessage(next.handle, wire::Unescape(next.piece));
                break;
            case Held::Kind::ConnectionLost:
                connectionLost(next.handle);
                break;
            case Held::Kind::TimerTick:
                timerTick(next.timerId);
                break;
        }
    }
    m_handlingHeld = false;
    m_held.clear();
    m_heldBytes = 0;
    applyColours();
}

// --- answer input and timers ---------------------------------------------

void GameClient::answer(int choice) {
    // The fanfare ends the game: no press during it has anything to answer.
    if (m_ended || m_waitingForSound || choice < 0 || choice > 3)
        return;
    if (m_state == ClientState::Answering && m_answering) {
        const std::uint32_t elapsed = m_ports.clock.now() - m_questionStart;
        m_ownChoice = choice;
        send(format("A:%d,%d", choice, static_cast<int>(elapsed)), true);
        m_state = ClientState::Answered;
        play(sounds::kClick04);
    } else if (m_state == ClientState::RouletteSpinning) {
        const int kind = rouletteKindOf(m_ownSlot);
        if (kind == incoming::kPlusRoulette || kind == incoming::kMinusRoulette)
            stopOwnRoulette();
    } else if (m_state == ClientState::WaitingReady) {
        send("GO", false);
    }
    applyColours();
}

void GameClient::onTimer(int id) {
    if (m_ended)
        return;
    if (id == timers::kConnect) {
        if (m_connectStage == ConnectStage::Connecting)
            connectFailed();
        return;
    }
    if (m_waitingForSound) {
        // Ticks that fall into the wait come as one, as a blocked window's would.
        const bool kept = std::any_of(m_held.begin(), m_held.end(), [id](const Held& h) {
            return h.kind == Held::Kind::TimerTick && h.timerId == id;
        });
        if (!kept)
            m_held.push_back({Held::Kind::TimerTick, -1, {}, id});
        return;
    }
    timerTick(id);
}

void GameClient::timerTick(int id) {
    switch (id) {
        case timers::kAnswer:
            answerTick();
            break;
        case timers::kCountdown:
            countdownTick();
            break;
        case timers::kAnimation:
            animateRoulette();
            break;
        case timers::kRoulette:
            rouletteTick();
            break;
        default:
            break;
    }
    applyColours();
}

// --- texts -----------------------------------------------------------------

void GameClient::setText(int id, const std::string& value) {
    m_texts[id] = value;
    m_ports.view.setText(id, value);
}

const std::string& GameClient::textOf(int id) {
    return m_texts[id];
}

int GameClient::usedSlots() const {
    return std::clamp(m_playerCount, 0, 4);
}

// --- sending, logging, sounds ----------------------------------------------

void GameClient::send(const std::string& message, bool logIt) {
    const std::string wireText = "`" + message;
    m_ports.socket.Send(m_handle, wireText);
    if (logIt && !m_logFileName.empty())
        logLine("send:" + wireText);
}

void GameClient::logLine(const std::string& line) {
    logfile::appendLine(m_dir / m_logFileName, line);
}

void GameClient::play(const char* file) {
    m_ports.sounds.playAsync(file);
}

void GameClient::killTimers() {
    for (int id : {timers::kAnswer, timers::kCountdown, timers::kAnimation, timers::kRoulette,
                   timers::kConnect}) {
        m_ports.timers.killTimer(id);
    }
}

void GameClient::endWindow() {
    if (m_ended)
        return;
    m_ended = true;
    killTimers();
    m_ports.view.endWindow();
}

// --- files, chat and leaving -----------------------------------------------

void GameClient::openChat() {
    while (true) {
        std::ofstream file(m_dir / kHandOverFile, std::ios::trunc | std::ios::binary);
        if (file) {
            file << m_playerName << "\n" << m_serverAddress << "\n";
            file.close();
            if (file)
                break;
        }
        m_ports.boxes.info(SJ("チャットウィンドウが開けません。data.tmpを開いていませんか？"));
    }
    // The chat opens beside the game window, not over it.
    std::vector<std::string> arguments;
    if (const auto rect = m_ports.view.windowRect())
        arguments = {"--beside",
                     format("%d,%d,%d,%d", rect->left, rect->top, rect->right, rect->bottom)};
    m_ports.processes.startDetached(m_chatProgram.string(), arguments);
}

void GameClient::leave() {
    if (m_ended)
        return;
    if (!m_ports.boxes.ask(SJ("通信を切断してゲームを終了して良いですか？")))
        return;
    m_ports.socket.Send(m_handle,
                        "`" + format(SJ("M:%sは退出しました。").c_str(), m_playerName.c_str()));
    m_ports.socket.Close(m_handle);
    endWindow();
}

void GameClient::windowDestroyed() {
    // A window that never came up has no position worth keeping.
    if (!m_started)
        return;
    m_started = false;
    m_ended = true;
    killTimers();
    saveSettings();
}

ConnectRequest GameClient::lastConnection(const std::filesystem::path& workingDirectory) {
    ConnectRequest last{"localhost", ""};
    std::ifstream file(workingDirectory / kLastConnectionFile, std::ios::binary);
    if (!file)
        return last;
    // Each line on its own: a line that does not fit the dialog's field is
    // left out, so a damaged file costs at most that value.
    auto readLine = [&](std::size_t limit) -> std::optional<std::string> {
        std::string line;
        char c = 0;
        while (file.get(c) && c != '\n') {
            if (line.size() > limit)
                continue;  // keep reading to the line's end, remember nothing more
            line += c;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const bool control = std::any_of(line.begin(), line.end(), [](char ch) {
            return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
        });
        if (line.size() > limit || control)
            return std::nullopt;
        return line;
    };
    if (auto address = readLine(kAddressChars); address && !address->empty())
        last.address = *address;
    if (auto name = readLine(kNameBytes); name && !nameRefusal(*name))
        last.name = *name;
    return last;
}

void GameClient::saveLastConnection() const {
    std::ofstream file(m_dir / kLastConnectionFile, std::ios::trunc | std::ios::binary);
    // Not being able to remember is no reason to stop the player.
    if (file)
        file << m_serverAddress << "\n" << m_playerName << "\n";
}

void GameClient::restoreSettings() {
    std::ifstream file(m_dir / kSettingsFile, std::ios::binary);
    if (!file)
        return;
    std::string first;
    std::string second;
    std::getline(file, first);
    std::getline(file, second);
    auto rect = incoming::readNumbers(first, 4);
    auto check = incoming::readNumber(second);
    if (!rect || !check)
        return;
    // Stored as bottom, left, right, top.
    m_ports.view.moveWindow(WindowRect{(*rect)[1], (*rect)[3], (*rect)[2], (*rect)[0]});
    m_ports.view.setChecked(ids::kAutoActive, *check != 0);
}

void GameClient::saveSettings() {
    const std::optional<WindowRect> rect = m_ports.view.windowRect();
    if (!rect)
        return;  // minimised: keep the last normal position
    std::ofstream file(m_dir / kSettingsFile, std::ios::trunc | std::ios::binary);
    if (!file) {
        m_ports.boxes.info(SJ("設定ファイルが開けないのでセーブは行われません。"));
        return;
    }
    file << format("%d,%d,%d,%d\n", rect->bottom, rect->left, rect->right, rect->top)
         << format("%d\n", m_ports.view.isChecked(ids::kAutoActive) ? 1 : 0);
}

}  // namespace numora::client
