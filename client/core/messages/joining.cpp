// Joining and the player list: the names in the four panels, the own slot,
// the server turning a player away, the host's log, and the waits for every
// player's ready before the game and at a level's break.
#include "gameclient.h"
#include "numora/text.h"
#include "soundfiles.h"

namespace numora::client {

void GameClient::onPlayerName(const incoming::PlayerName& m) {
    if (m.slot >= 0 && m.slot <= 3)
        m_players[m.slot] = {m.name, m.slot};
    // The own panel shows the name this window was started with.
    if (m.slot == m_ownSlot || m.slot == -1)
        return;
    if (m.slot < -1 || m.slot > 3) {
        notice(SJ("プレイヤー追加エラー1"));
        return;
    }
    setText(ids::kPanel0 + m.slot, "[ " + m.name + " ]");
}

void GameClient::onOwnSlot(const incoming::OwnSlot& m) {
    m_ownSlot = m.slot;
    if (m_ownSlot >= 0 && m_ownSlot <= 3) {
        m_players[m_ownSlot] = {m_playerName, m_ownSlot};
        setText(ids::kPanel0 + m_ownSlot, SJ("★ ") + m_playerName + SJ(" ★"));
        if (m_reconnecting)
            rejoined();
    } else if (m_ownSlot == -1) {
        m_ports.boxes.info(SJ("Server側から参加を解除されました。"));
        m_ports.socket.Close(m.handle);
        endWindow();
    } else {
        notice(SJ("プレイヤー追加エラー2"));
    }
}

void GameClient::onPlayerCount(int count) {
    m_playerCount = count;
}

void GameClient::onPing(const incoming::Connection& m) {
    m_ports.socket.Send(m.handle, "`" + protocol::pingReply(m_ownSlot));
}

void GameClient::onServerText(const std::string& text) {
    notice(text);
}

void GameClient::onRefused(incoming::Refusal why) {
    if (m_reconnecting && why == incoming::Refusal::NameTaken) {
        // The server has not yet seen the old connection go: its place still
        // counts as taken. The next try finds it free.
        reconnectTryFailed();
        return;
    }
    switch (why) {
        case incoming::Refusal::GameFull:
            m_ports.boxes.info(SJ("すでに４名のプレイヤーが参加しているため、接続できません。"));
            break;
        case incoming::Refusal::NameTaken:
            m_ports.boxes.info(
                SJ("同じハンドル名のプレイヤーがすでに参加しています。\n名前を変更して接続し直し"
                   "て下さい。"));
            break;
        case incoming::Refusal::WrongVersion:
            m_ports.boxes.info(SJ("Serverとソフトのバージョンが一致しません。"));
            break;
    }
    // A taken name is the player's to change, and a place lost while away is
    // not worth the program: the connect dialog comes back for either.
    if (why == incoming::Refusal::NameTaken || m_reconnecting) {
        if (m_handle != -1)
            m_ports.socket.Close(m_handle);
        m_handle = -1;
        backToConnectDialog(why == incoming::Refusal::NameTaken);
        return;
    }
    endWindow();
}

void GameClient::onLogName(const std::string& name) {
    // The server names the log; it may only name a file of this folder.
    const auto accepted = m_logNames.accept(name, "_game.txt");
    m_logFileName = accepted ? accepted->string() : std::string();
}

void GameClient::onReadyWait(const incoming::ReadyWait& m) {
    m_state = ClientState::WaitingReady;
    if (m.levelBreak) {
        setText(ids::kHeaderLine, SJ("＊　休憩時間　＊"));
        setText(ids::kQuestionLine, SJ("解答ボタンで再開します。"));
    } else {
        setText(ids::kHeaderLine, SJ("＊　ゲーム開始待機　＊"));
        setText(ids::kQuestionLine, SJ("解答ボタンでスタートします。"));
        // A new game: the last one's ranking goes.
        const char* buttons[] = {"【　１ (Z)　】", "【　２ (X)　】", "【　３ (C)　】",
                                 "【　４ (V)　】"};
        for (int k = 0; k < 4; ++k) {
            setText(ids::kAnswerButtons[k], text::literal(buttons[k]));
            setText(ids::kChoiceLine0 + k, "");
        }
        m_blueChoice = m_redChoice = -1;
        m_ports.view.repaint();
    }
    play(sounds::kBell02);
}

void GameClient::onReadyCancelled() {
    for (int k = 0; k < 4; ++k)
        setText(ids::kStatusLines[k], "");
    setText(ids::kHeaderLine, "");
    setText(ids::kQuestionLine, "");
    m_state = ClientState::Idle;
}

void GameClient::onReadyState(const incoming::ReadyState& m) {
    if (m.slot < 0 || m.slot > 3) {
        notice(SJ("Ready状況表示エラー"));
        return;
    }
    setText(ids::kStatusLines[m.slot], m.ready ? SJ("＜Ready!＞") : "");
}

}  // namespace numora::client
