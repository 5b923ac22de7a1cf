#include "gameclient.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "numora/logfile.h"
#include "numora/text.h"
#include "numora/wire.h"

namespace numora::client {

namespace {

using text::format;

// Sound files, relative to the working directory.
constexpr const char* kBell00 = "snd/bell00.wav";
constexpr const char* kBeep12 = "snd/beep12.wav";
constexpr const char* kOhit01 = "snd/ohit01.wav";
constexpr const char* kClock01 = "snd/clock01.wav";
constexpr const char* kClick04 = "snd/click04.wav";
constexpr const char* kClick07 = "snd/click07.wav";
constexpr const char* kGood2 = "snd/good2.wav";
constexpr const char* kBom17a = "snd/bom17_a.wav";
constexpr const char* kNg = "snd/ng.wav";
constexpr const char* kPuu51 = "snd/puu51.wav";
constexpr const char* kBell02 = "snd/bell02.wav";
constexpr const char* kFan2 = "snd/FAN2.WAV";

constexpr const char* kSettingsFile = "game_set.dat";
constexpr const char* kHandOverFile = "data.tmp";

// Reads a decimal number as "%d" does; see text::readInt.
bool readInt(const char*& p, int& value) {
    const std::optional<int> read = text::readInt(p);
    if (read)
        value = *read;
    return read.has_value();
}

// Reads "n1,n2,...": all count numbers or nothing.
std::optional<std::vector<int>> readNumbers(const std::string& payload, int count) {
    std::vector<int> values(count);
    const char* p = payload.c_str();
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (*p != ',')
                return std::nullopt;
            ++p;
        }
        if (!readInt(p, values[i]))
            return std::nullopt;
    }
    return values;
}

std::optional<int> readNumber(const std::string& payload) {
    auto values = readNumbers(payload, 1);
    if (!values)
        return std::nullopt;
    return (*values)[0];
}

// Replaces whole CP932 characters only, so a trail byte never starts a match.
std::string replaceAll(const std::string& textIn, const std::string& from, const std::string& to) {
    std::string out;
    std::size_t i = 0;
    while (i < textIn.size()) {
        if (textIn.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
            continue;
        }
        std::size_t length =
            text::isLeadByte(static_cast<unsigned char>(textIn[i])) && i + 1 < textIn.size() ? 2
                                                                                             : 1;
        out.append(textIn, i, length);
        i += length;
    }
    return out;
}

bool contains(const std::string& textIn, const std::string& part) {
    return replaceAll(textIn, part, std::string()) != textIn;
}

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

// --- the message table ---------------------------------------------------

void GameClient::handleMessage(int handle, const std::string& piece) {
    if (!m_logFileName.empty())
        logLine("receive:" + piece);
    const wire::WireMessage message = wire::splitMessage(piece);
    const std::string& code = message.code;
    const std::string& payload = message.payload;
    m_race.onMessage(code, payload);
    // The digit of codes such as "1A" or "R1": 0..3, or -1.
    auto digitAt = [&](std::size_t at) {
        return code.size() == 2 && code[at] >= '1' && code[at] <= '4' ? code[at] - '1' : -1;
    };
    const int leadDigit = digitAt(0);
    const int tailDigit = digitAt(1);
    const char tail = code.size() == 2 ? code[1] : '\0';
    const char lead = code.empty() ? '\0' : code[0];

    if (code == "ED") {
        m_ports.socket.Close(handle);
        endWindow();
    } else if (code == "PG") {
        m_ports.socket.Send(handle, format("`RP%d", m_ownSlot));
    } else if (code == "PI") {
        const char* p = payload.c_str();
        int slot = 0;
        if (!readInt(p, slot))
            return;
        while (*p && std::isspace(static_cast<unsigned char>(*p)))
            ++p;
        std::string word;
        while (*p && !std::isspace(static_cast<unsigned char>(*p)) && word.size() < 511)
            word += *p++;
        if (word == "*none*")
            word.clear();
        if (slot >= 0 && slot <= 3)
            m_players[slot] = {word, slot};
        if (slot == m_ownSlot || slot == -1)
            return;
        if (slot < -1 || slot > 3) {
            m_ports.boxes.info(SJ("プレイヤー追加エラー1"));
            return;
        }
        setText(ids::kPanel0 + slot, "[ " + word + " ]");
    } else if (code == "YI") {
        auto slot = readNumber(payload);
        if (!slot)
            return;
        m_ownSlot = *slot;
        if (m_ownSlot >= 0 && m_ownSlot <= 3) {
            m_players[m_ownSlot] = {m_playerName, m_ownSlot};
            setText(ids::kPanel0 + m_ownSlot, SJ("★ ") + m_playerName + SJ(" ★"));
        } else if (m_ownSlot == -1) {
            m_ports.boxes.info(SJ("Server側から参加を解除されました。"));
            m_ports.socket.Close(handle);
            endWindow();
        } else {
            m_ports.boxes.info(SJ("プレイヤー追加エラー2"));
        }
    } else if (code == "SD") {
        m_ports.boxes.info(payload);
    } else if (code == "CF") {
        m_ports.boxes.info(SJ("すでに４名のプレイヤーが参加しているため、接続できません。"));
        endWindow();
    } else if (code == "GS") {
        m_state = ClientState::Announced;
        for (int part = kQuestion; part <= kChoice4; ++part)
            m_parts[part] = false;
    } else if (code == "Q:") {
        m_questionText = payload;
        m_parts[kQuestion] = true;
        deliveryCheck();
    } else if (tail == 'A' && leadDigit >= 0) {
        m_choiceTexts[leadDigit] = payload;
        m_parts[kChoice1 + leadDigit] = true;
        deliveryCheck();
    } else if (code == "RG") {
        setText(ids::kTimeGroup, SJ("次の問題まで…"));
        m_countdown = 3;
        setText(ids::kTimeField, "3");
        if (m_questionType == 0)
            play(kBell00);
        if (m_questionType == 1)
            play(kBeep12);
        // The keys of a chat line still being typed must not become answers:
        // then the window only comes to the top.
        if (m_ports.view.isChecked(ids::kAutoActive))
            m_ports.view.bringToFront(!m_ports.view.chatBeingTyped());
        m_ports.timers.setTimer(timers::kCountdown, 1000);
    } else if (code == "L:") {
        auto level = readNumber(payload);
        if (!level)
            return;
        m_level = *level;
        setText(ids::kLevelField, payload);
        // Wide enough for any number a server may send.
        setText(ids::kPointsField, format("%lld pts.", m_level * 100LL));
    } else if (code == "N:") {
        auto difficulty = readNumber(payload);
        if (!difficulty)
            return;
        m_difficulty = *difficulty;
        setText(ids::kDifficultyField, payload);
        setText(ids::kBonusField, format("+ %lld pts.", m_difficulty * 10LL));
    } else if (code == "QD") {
        setText(ids::kQuestionLine, payload);
    } else if (tail == 'D' && leadDigit >= 0) {
        setText(ids::kChoiceLine0 + leadDigit, payload);
    } else if (code == "PA") {
        auto slot = readNumber(payload);
        if (!slot)
            return;
        if (*slot < 0 || *slot > 3) {
            m_ports.boxes.info(SJ("回答状況表示エラー"));
            return;
        }
        setText(ids::kStatusLines[*slot], SJ("＜解答済み＞"));
        if (*slot != m_ownSlot)
            play(kClick07);
    } else if (code == "AW") {
        auto values = readNumbers(payload, 2);
        if (!values)
            return;
        m_ports.timers.killTimer(timers::kAnswer);
        m_blueChoice = (*values)[0];
        m_redChoice = (*values)[1];
        applyColours();
        m_ports.view.repaint();
        if (m_ownChoice == m_blueChoice) {
            play(kGood2);
        } else if (m_ownChoice == m_redChoice) {
            play(kBom17a);
        } else {
            play(kNg);
        }
    } else if (code == "NO" || code == "NN") {
        m_answering = code == "NO";
        m_parts[kAnswerMode] = true;
        deliveryCheck();
    } else if (code == "QT") {
        auto values = readNumbers(payload, 3);
        if (!values)
            return;
        m_questionType = (*values)[0];
        const std::string& kind =
            m_questionType == 1 ? SJ("【ルーレット問題　") : SJ("【通常問題　");
        setText(ids::kHeaderLine,
                kind + format(SJ("(%d/%d問目)】").c_str(), (*values)[1], (*values)[2]));
        setText(ids::kQuestionLine, m_questionType == 1 ? SJ("制限時間５秒／得点１．５倍") : "");
        for (int k = 0; k < 4; ++k) {
            setText(ids::kChoiceLine0 + k, "");
            setText(ids::kStatusLines[k], "");
        }
        setText(ids::kAnswerButtons[0], SJ("【　１ ( Z )　】"));
        setText(ids::kAnswerButtons[1], SJ("【　２ ( X )　】"));
        setText(ids::kAnswerButtons[2], SJ("【　３ ( C )　】"));
        setText(ids::kAnswerButtons[3], SJ("【　４ ( V )　】"));
        m_parts[kType] = true;
        deliveryCheck();
    } else if (lead == 'R' && tailDigit >= 0) {
        setText(ids::kJudgeLine0 + tailDigit, payload);
    } else if (lead == 'P' && tailDigit >= 0) {
        setText(ids::kStatusLines[tailDigit], payload);
    } else if (lead == 'Y' && tailDigit >= 0) {
        setText(ids::kRestLines[tailDigit], payload);
    } else if (lead == 'B' && tailDigit >= 0) {
        setText(ids::kBonusLines[tailDigit], payload);
    } else if (lead == 'G' && tailDigit >= 0) {
        setText(ids::kScoreFields[tailDigit], payload);
        const char* p = payload.c_str();
        int score = 0;
        if (readInt(p, score))
            m_scores[tailDigit] = score;
        recomputeGrid();
    } else if (lead == 'S' && tailDigit >= 0) {
        setText(ids::kCorrectionFields[tailDigit], payload);
    } else if (code == "PP") {
        auto values = readNumbers(payload, 3);
        if (!values)
            return;
        m_blueJudge = (*values)[1];
        m_purpleLimit = (*values)[2];
        applyColours();
        m_ports.view.repaint();
    } else if (code == "GR" || code == "BR" || code == "RY") {
        beginRoulettePhase();
        auto slot = readNumber(payload);
        if (!slot || *slot < 0 || *slot > 3)
            return;
        m_rouletteKinds[*slot] = code == "GR" ? 1 : code == "BR" ? -1 : -2;
        if (*slot == m_ownSlot)
            ownRouletteStart();
    } else if (code == "RE") {
        auto values = readNumbers(payload, 2);
        if (!values)
            return;
        const int slot = (*values)[0];
        const int index = (*values)[1];
        if (slot == m_ownSlot)
            return;
        play(kClick04);
        if (slot < 0 || slot > 3) {
            m_ports.boxes.info(SJ("ルーレット経過表示エラー"));
            return;
        }
        std::string outcome;
        if (index >= 0 && index < 30) {
            if (m_rouletteKinds[slot] == 1)
                outcome = plusOutcomes()[index];
            if (m_rouletteKinds[slot] == -1)
                outcome = minusOutcomes()[index];
        }
        setText(ids::kChoiceLine0 + slot, outcome);
        m_rouletteKinds[slot] = 0;
    } else if (lead == 'O' && tailDigit >= 0) {
        if (payload.empty())
            return;
        const int id = ids::kChoiceLine0 + tailDigit;
        setText(id, replaceAll(textOf(id), SJ("誰か一人"), "[ " + payload + " ]"));
    } else if (code == "PN") {
        auto count = readNumber(payload);
        if (count)
            m_playerCount = *count;
    } else if (code == "RF") {
        rouletteEnd();
    } else if (code == "RC") {
        setText(ids::kHeaderLine, SJ("＊　次の問題までお待ち下さい　＊"));
    } else if (code == "GF") {
        // The heading, and everything after "GF", waits for the fanfare's end.
        // A "GF" that came while it played has had its fanfare.
        if (m_handlingHeld)
            return;
        m_waitingForSound = true;
        m_ports.sounds.playToEnd(kFan2);
    } else if (code == "HE") {
        m_ports.boxes.info(
            SJ("同じハンドル名のプレイヤーがすでに参加しています。\n名前を変更して接続し直して下さ"
               "い。"));
        endWindow();
    } else if (code == "YR") {
        auto position = readNumber(payload);
        if (!position)
            return;
        m_blueChoice = *position;
        m_redChoice = -1;
        applyColours();
        m_ports.view.repaint();
    } else if (code == "VE") {
        m_ports.boxes.info(SJ("Serverとソフトのバージョンが一致しません。"));
        endWindow();
    } else if (code == "DF") {
        // The server names the log; it may only name a file of this folder.
        const auto name = m_logNames.accept(payload, "_game.txt");
        m_logFileName = name ? name->string() : std::string();
    } else if (code == "WG" || code == "WS") {
        m_state = ClientState::WaitingReady;
        if (code == "WG") {
            setText(ids::kHeaderLine, SJ("＊　休憩時間　＊"));
            setText(ids::kQuestionLine, SJ("解答ボタンで再開します。"));
        } else {
            setText(ids::kHeaderLine, SJ("＊　ゲーム開始待機　＊"));
            setText(ids::kQuestionLine, SJ("解答ボタンでスタートします。"));
        }
        play(kBell02);
    } else if (code == "WC") {
        for (int k = 0; k < 4; ++k)
            setText(ids::kStatusLines[k], "");
        setText(ids::kHeaderLine, "");
        setText(ids::kQuestionLine, "");
        m_state = ClientState::Idle;
    } else if (code == "SR") {
        auto values = readNumbers(payload, 2);
        if (!values)
            return;
        const int slot = (*values)[0];
        if (slot < 0 || slot > 3) {
            m_ports.boxes.info(SJ("Ready状況表示エラー"));
            return;
        }
        setText(ids::kStatusLines[slot], (*values)[1] != 0 ? SJ("＜Ready!＞") : "");
    }
}

void GameClient::deliveryCheck() {
    for (bool part : m_parts) {
        if (!part)
            return;
    }
    send("QO", true);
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
        play(kClick04);
    } else if (m_state == ClientState::RouletteSpinning) {
        const int kind = rouletteKindOf(m_ownSlot);
        if (kind == 1 || kind == -1)
            stopOwnRoulette();
    } else if (m_state == ClientState::WaitingReady) {
        send("GO", false);
    }
    applyColours();
}

void GameClient::showResultsHeading() {
    setText(ids::kHeaderLine, "");
    setText(ids::kQuestionLine, SJ("【　結果発表　】"));
    setText(ids::kAnswerButtons[0], SJ("【　第１位　】"));
    setText(ids::kAnswerButtons[1], SJ("【　第２位　】"));
    setText(ids::kAnswerButtons[2], SJ("【　第３位　】"));
    setText(ids::kAnswerButtons[3], SJ("【　第４位　】"));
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
            --m_countdown;
            setText(ids::kTimeField, std::to_string(m_countdown));
            play(kClock01);
            if (m_countdown <= 0) {
                m_ports.timers.killTimer(timers::kAnswer);
                if (m_answering && m_ownChoice == -1) {
                    m_ports.socket.Send(m_handle, "`TO");
                    if (!m_logFileName.empty())
                        logLine("send:TO");
                    m_state = ClientState::Answered;
                    play(kBom17a);
                }
            }
            break;
        case timers::kCountdown:
            --m_countdown;
            setText(ids::kTimeField, std::to_string(m_countdown));
            if (m_countdown <= 0) {
                m_ports.timers.killTimer(timers::kCountdown);
                questionStart();
            }
            break;
        case timers::kAnimation:
            animateRoulette();
            break;
        case timers::kRoulette: {
            --m_countdown;
            setText(ids::kTimeField, std::to_string(m_countdown));
            play(kClock01);
            if (m_countdown <= 0) {
                m_ports.timers.killTimer(timers::kRoulette);
                const int kind = rouletteKindOf(m_ownSlot);
                if (kind == 1 || kind == -1)
                    stopOwnRoulette();
            }
            break;
        }
        default:
            break;
    }
    applyColours();
}

void GameClient::questionStart() {
    play(kOhit01);
    setText(ids::kQuestionLine, m_questionText);
    for (int k = 0; k < 4; ++k)
        setText(ids::kChoiceLine0 + k, m_choiceTexts[k]);
    setText(ids::kJudgeGroup, SJ("早押し判定結果"));
    for (int k = 0; k < 4; ++k)
        setText(ids::kJudgeLine0 + k, "");
    setText(ids::kTimeGroup, SJ("制限時間"));
    m_countdown = m_questionType == 1 ? 5 : 10;
    setText(ids::kTimeField, std::to_string(m_countdown));
    m_ports.timers.setTimer(timers::kAnswer, 1000);
    m_ownChoice = -1;
    m_blueChoice = m_redChoice = m_blueJudge = m_purpleLimit = -1;
    m_rouletteResultMode = false;
    if (!m_answering)
        setText(ids::kHeaderLine, SJ("＊　休み　＊"));
    // The colours are reset before the paint, so the question shows in plain colours;
    // the answer time counts from the moment it is on screen.
    applyColours();
    m_ports.view.repaint();
    m_questionStart = m_ports.clock.now();
    m_state = ClientState::Answering;
}

// --- roulette --------------------------------------------------------------

void GameClient::beginRoulettePhase() {
    if (m_roulettePhaseBegun)
        return;
    for (int i = 0; i < usedSlots(); ++i)
        m_rouletteKinds[i] = 0;
    m_roulettePhaseBegun = true;
}

void GameClient::ownRouletteStart() {
    if (m_rouletteRunning)
        return;
    m_rouletteRunning = true;
    m_ports.timers.setTimer(timers::kAnimation, 100);
    setText(ids::kHeaderLine, SJ("【　ルーレット決定 】"));
    setText(ids::kQuestionLine, SJ("いずれかの解答ボタンで止めて下さい。"));
    for (int k = 0; k < 4; ++k) {
        setText(ids::kAnswerButtons[k],
                format(SJ("【　%s　】").c_str(), m_players[k].name.c_str()));
    }
    for (int k = 0; k < 4; ++k)
        setText(ids::kChoiceLine0 + k, SJ("未受信"));
    m_blueChoice = m_ownSlot;
    m_state = ClientState::RouletteSpinning;
    m_ownRouletteIndex = -1;
    m_redChoice = -1;
    m_countdown = 10;
    setText(ids::kTimeField, "10");
    m_ports.timers.setTimer(timers::kRoulette, 1000);
    play(kPuu51);
}

void GameClient::animateRoulette() {
    for (int i = 0; i < usedSlots(); ++i) {
        const int kind = m_rouletteKinds[i];
        if (kind == 0)
            continue;
        const auto index = static_cast<int>((static_cast<std::uint64_t>(m_random()) * 30) >> 32);
        std::string outcome;
        if (kind == 1)
            outcome = plusOutcomes()[index];
        else if (kind == -1)
            outcome = minusOutcomes()[index];
        else if (kind == -2)
            outcome = SJ("＊ 休み ＊");
        if (i == m_ownSlot && kind != -2)
            m_ownRouletteIndex = index;
        setText(ids::kChoiceLine0 + i, outcome);
    }
}

void GameClient::stopOwnRoulette() {
    if (m_ownSlot >= 0 && m_ownSlot <= 3)
        m_rouletteKinds[m_ownSlot] = 0;
    m_state = ClientState::RouletteStopped;
    send(format("RR%d", m_ownRouletteIndex), true);
    play(kClick04);
}

void GameClient::rouletteEnd() {
    m_ports.timers.killTimer(timers::kAnimation);
    m_ports.timers.killTimer(timers::kRoulette);
    setText(ids::kQuestionLine, SJ("ルーレット決定！"));
    setText(ids::kJudgeGroup, SJ("ルーレット決算"));
    m_rouletteRunning = false;
    m_roulettePhaseBegun = false;
    m_blueJudge = m_ownSlot;
    m_purpleLimit = -1;
    m_rouletteResultMode = true;
    applyColours();
    m_ports.view.repaint();
}

int GameClient::usedSlots() const {
    return std::clamp(m_playerCount, 0, 4);
}

int GameClient::rouletteKindOf(int slot) const {
    return slot >= 0 && slot <= 3 ? m_rouletteKinds[slot] : 0;
}

// --- display ---------------------------------------------------------------

void GameClient::recomputeGrid() {
    struct Entry {
        int score;
        int slot;
    };
    const int count = usedSlots();
    std::vector<Entry> entries;
    for (int slot = 0; slot < count; ++slot)
        entries.push_back({m_scores[slot], slot});
    const int ownScore = m_ownSlot >= 0 && m_ownSlot <= 3 ? m_scores[m_ownSlot] : 0;
    // An exchange sort: equal scores end up in the order this procedure leaves them.
    for (int j = 0; j + 1 < count; ++j) {
        for (int i = j + 1; i < count; ++i) {
            if (entries[j].score < entries[i].score)
                std::swap(entries[j], entries[i]);
        }
    }
    for (int p = 0; p < count; ++p) {
        const Entry& e = entries[p];
        setText(ids::kGridName0 + p, m_players[e.slot].name);
        std::string difference;
        if (e.slot == m_ownSlot) {
            difference = SJ("★");
        } else {
            const long long delta = static_cast<long long>(e.score) - ownScore;
            const std::string& sign = delta > 0 ? SJ("＋") : delta == 0 ? SJ("±") : SJ("－");
            difference = sign + std::to_string(delta < 0 ? -delta : delta);
        }
        setText(ids::kGridDiff0 + p, difference);
    }
}

std::optional<Colour> GameClient::choiceColour(int line) const {
    if (m_redChoice == line)
        return kRed;
    if (m_blueChoice == line)
        return kBlue;
    return std::nullopt;
}

std::optional<Colour> GameClient::judgeColour(int line) const {
    auto it = m_texts.find(ids::kJudgeLine0 + line);
    const std::string text = it == m_texts.end() ? std::string() : it->second;
    if (m_blueJudge == line)
        return kBlue;
    if (m_rouletteResultMode)
        return std::nullopt;
    if (contains(text, SJ("！")))
        return kPink;
    if (m_blueJudge > line && !contains(text, SJ("休み")))
        return kRed;
    if (m_purpleLimit >= line && !contains(text, SJ("×")))
        return kPurple;
    return std::nullopt;
}

void GameClient::applyColours() {
    for (int k = 0; k < 4; ++k) {
        const std::pair<int, std::optional<Colour>> lines[] = {
            {ids::kChoiceLine0 + k, choiceColour(k)}, {ids::kJudgeLine0 + k, judgeColour(k)}};
        for (const auto& [id, colour] : lines) {
            auto it = m_colours.find(id);
            if (it != m_colours.end() && it->second == colour)
                continue;
            m_colours[id] = colour;
            m_ports.view.setTextColour(id, colour);
        }
    }
}

void GameClient::setText(int id, const std::string& value) {
    m_texts[id] = value;
    m_ports.view.setText(id, value);
}

const std::string& GameClient::textOf(int id) {
    return m_texts[id];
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
    auto rect = readNumbers(first, 4);
    auto check = readNumber(second);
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
