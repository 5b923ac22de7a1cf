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
    if (m_wasUp)
        resetDisplay();
    m_ended = false;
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
    if (m_reconnecting) {
        if (m_ended || handle != m_handle || m_reconnectStep != ReconnectStep::Connecting)
            return;
        // The same name as before: the server lets it back into its place.
        m_reconnectStep = ReconnectStep::Handshaking;
        m_ports.socket.Send(handle,
                            "`" + protocol::handshake(protocol::Code::GameHandshake, m_playerName));
        return;
    }
    if (m_ended || m_connectStage != ConnectStage::Connecting || handle != m_handle)
        return;
    m_wasUp = true;
    m_ports.timers.killTimer(timers::kConnect);
    m_connectStage = ConnectStage::Connected;
    std::replace(m_playerName.begin(), m_playerName.end(), '/', ' ');
    m_ports.socket.Send(handle,
                        "`" + protocol::handshake(protocol::Code::GameHandshake, m_playerName));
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
    if (handle != m_handle) {
        // A connection this window has already let go of.
        m_ports.socket.Close(handle);
        return;
    }
    if (m_reconnecting) {
        reconnectTryFailed();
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

// The game goes on without this window for a moment: it tries to get back into
// its place under the same name, and says so, before it gives up.
void GameClient::connectionLost(int handle) {
    m_ports.socket.Close(handle);
    if (handle == m_handle)
        m_handle = -1;
    if (m_reconnecting || m_ended)
        return;
    for (int id : {timers::kAnswer, timers::kCountdown, timers::kAnimation, timers::kRoulette})
        m_ports.timers.killTimer(id);
    m_reconnecting = true;
    m_lostAt = m_ports.clock.now();
    m_state = ClientState::Idle;
    m_rouletteRunning = false;
    m_ownSlot = -1;
    setText(ids::kHeaderLine, "");
    setText(ids::kQuestionLine, SJ("接続が切れました。再接続しています…"));
    // The chat went with the connection; it comes back with it.
    m_ports.view.endChats();
    tryReconnect();
}

void GameClient::tryReconnect() {
    if (static_cast<std::uint32_t>(m_ports.clock.now() - m_lostAt) >= kReconnectForMs) {
        giveUpReconnecting();
        return;
    }
    m_handle = m_ports.socket.Connect(m_serverAddress, m_port);
    if (m_handle == -1) {
        m_reconnectStep = ReconnectStep::Pausing;
        m_ports.timers.setTimer(timers::kReconnect, kRetryPauseMs);
        return;
    }
    m_reconnectStep = ReconnectStep::Connecting;
    m_ports.timers.setTimer(timers::kReconnect, kTryMs);
}

void GameClient::reconnectTryFailed() {
    if (m_handle != -1)
        m_ports.socket.Close(m_handle);
    m_handle = -1;
    if (static_cast<std::uint32_t>(m_ports.clock.now() - m_lostAt) >= kReconnectForMs) {
        giveUpReconnecting();
        return;
    }
    m_reconnectStep = ReconnectStep::Pausing;
    m_ports.timers.setTimer(timers::kReconnect, kRetryPauseMs);
}

void GameClient::rejoined() {
    m_reconnecting = false;
    m_ports.timers.killTimer(timers::kReconnect);
    if (textOf(ids::kQuestionLine) == SJ("接続が切れました。再接続しています…"))
        setText(ids::kQuestionLine, "");
    openChat();
}

void GameClient::giveUpReconnecting() {
    m_reconnecting = false;
    m_ports.timers.killTimer(timers::kReconnect);
    if (m_handle != -1)
        m_ports.socket.Close(m_handle);
    m_handle = -1;
    m_ports.boxes.info(SJ("接続にエラーが発生しました。\nClientを再起動して下さい。"));
    backToConnectDialog(false);
}

void GameClient::backToConnectDialog(bool nameTaken) {
    killTimers();
    // Boxes still to show are shown all the same.
    if (!m_notices.empty() && !m_showingNotices)
        m_ports.timers.setTimer(timers::kNotice, 1);
    m_reconnecting = false;
    m_waitingForSound = false;
    m_held.clear();
    m_heldBytes = 0;
    m_heldOverflow = false;
    m_state = ClientState::Idle;
    m_connectStage = ConnectStage::NotAsked;
    m_ports.view.endChats();
    m_ports.view.connectAgain(ConnectRequest{m_serverAddress, m_playerName}, nameTaken);
}

// What a new connection starts from, as the window first showed it.
void GameClient::resetDisplay() {
    m_players = {};
    m_scores = {};
    m_ownChoice = -1;
    m_parts = {};
    m_questionType = 0;
    m_rouletteKinds = {};
    m_roulettePhaseBegun = false;
    m_rouletteResultMode = false;
    setText(ids::kHeaderLine, SJ("問題"));
    setText(ids::kQuestionLine, SJ("？　＋　？　＝　？？"));
    const char* buttons[] = {"【　１ (Z)　】", "【　２ (X)　】", "【　３ (C)　】",
                             "【　４ (V)　】"};
    for (int k = 0; k < 4; ++k) {
        setText(ids::kAnswerButtons[k], text::literal(buttons[k]));
        setText(ids::kChoiceLine0 + k, SJ("？"));
        setText(ids::kJudgeLine0 + k, "");
        setText(ids::kGridName0 + k, "");
        setText(ids::kGridDiff0 + k, "");
        setText(ids::kPanel0 + k, SJ("【 】"));
        setText(ids::kStatusLines[k], "");
        setText(ids::kRestLines[k], "");
        setText(ids::kBonusLines[k], "");
        setText(ids::kScoreFields[k], "0");
        setText(ids::kCorrectionFields[k], SJ("±0.00秒"));
    }
    m_blueChoice = m_redChoice = m_blueJudge = m_purpleLimit = -1;
    applyColours();
}

void GameClient::notice(const std::string& text) {
    if (m_notices.size() >= kMaxNotices)
        return;
    m_notices.push_back(text);
    if (!m_showingNotices)
        m_ports.timers.setTimer(timers::kNotice, 1);
}

void GameClient::showNotices() {
    m_ports.timers.killTimer(timers::kNotice);
    // One box at a time; those that come while it is open follow it.
    if (m_showingNotices)
        return;
    m_showingNotices = true;
    while (!m_ended && !m_notices.empty()) {
        const std::string next = std::move(m_notices.front());
        m_notices.pop_front();
        m_ports.boxes.info(next);
    }
    m_showingNotices = false;
}

void GameClient::OnDataArrival(int handle) {
    if (m_ended)
        return;
    const std::vector<std::string> pieces = wire::Cut(m_ports.socket.GetData(handle));
    // Only the window's one connection speaks to it; what a dropped one still
    // had to say is over.
    if (handle != m_handle)
        return;
    if (m_waitingForSound) {
        holdMessages(handle, pieces, 0, false);
        return;
    }
    for (std::size_t i = 0; i < pieces.size() && !m_ended && handle == m_handle; ++i) {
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
                // What was kept after it belongs to the connection that went
                // (its number may already name the next one).
                m_held.clear();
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
        send(protocol::answer(choice, static_cast<int>(elapsed)), true);
        m_state = ClientState::Answered;
        play(sounds::kClick04);
    } else if (m_state == ClientState::RouletteSpinning) {
        const int kind = rouletteKindOf(m_ownSlot);
        if (kind == incoming::kPlusRoulette || kind == incoming::kMinusRoulette)
            stopOwnRoulette();
    } else if (m_state == ClientState::WaitingReady) {
        send(protocol::message(protocol::Code::Ready), false);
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
    if (id == timers::kNotice) {
        showNotices();
        return;
    }
    if (id == timers::kReconnect) {
        m_ports.timers.killTimer(timers::kReconnect);
        if (!m_reconnecting)
            return;
        if (m_reconnectStep == ReconnectStep::Pausing)
            tryReconnect();
        else
            reconnectTryFailed();  // not back in within its time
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
                   timers::kConnect, timers::kNotice, timers::kReconnect}) {
        m_ports.timers.killTimer(id);
    }
}

void GameClient::endWindow() {
    if (m_ended)
        return;
    m_ended = true;
    killTimers();
    m_ports.view.endChats();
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
    m_ports.socket.Send(m_handle, "`" + protocol::message(protocol::Code::Chat,
                                                          format(SJ("%sは退出しました。").c_str(),
                                                                 m_playerName.c_str())));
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
    m_ports.view.endChats();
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
    auto rect = text::readInts(first, 4);
    auto check = text::readInts(second, 1);
    if (!rect || !check)
        return;
    // Stored as bottom, left, right, top.
    m_ports.view.moveWindow(WindowRect{(*rect)[1], (*rect)[3], (*rect)[2], (*rect)[0]});
    m_ports.view.setChecked(ids::kAutoActive, (*check)[0] != 0);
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
