/*
 * Keeps a fixed table of accepted connections, turns their handshakes into registered chat or game
 * windows, and sends messages out to them. accepted() claims an entry, connected() raises the mark
 * that bounds later scans, and handshake() looks the entry up by handle and hands it to the chat
 * or the game path. Those paths either answer with a refusal or fill in the entry's name, kind and
 * PlayerNo. sendToClients() filters on the same fields, so an entry must be filled before anything
 * meant for its new kind is sent. The players live in the engine; an entry holds only the slot
 * number.
 */
#include "connectionregistry.h"

#include <algorithm>

#include "gameengine.h"
#include "numora/protocol/messages.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "peertext.h"
#include "scoring.h"

namespace numora::server {

using protocol::Code;
using protocol::Family;
using protocol::message;
using text::format;

// --- The socket control's events ---------------------------------------------------------

void ConnectionRegistry::accepted(int newHandle) {
    const int count = m_sockets.SocketCount();
    auto refuse = [&] {
        // The count is logged less two, so 21 sockets are reported as 19.
        log(format(SJ("%d:接続最大数です。").c_str(), count - 2));
        if (!m_sockets.Close(newHandle))
            log(SJ("接続の解除に失敗。"));
    };
    // The listening socket is part of the count, so at the limit of 20 at most 19 connections are
    // served.
    if (count > ConnectionTable::kMaxSockets) {
        refuse();
        return;
    }
    // Taking the lowest free ClientNo keeps the entries in use packed at the front, where scans
    // bounded by scanEnd() reach them.
    for (int i = 0; i < ConnectionTable::kSize; ++i) {
        ConnectionEntry& entry = m_table.entries[i];
        if (entry.inUse())
            continue;
        // Freeing an entry changes only its handle, so each field the last peer left must be reset
        // here. A leftover name would make the newcomer count as registered, and a leftover kind
        // and PlayerNo would let it act as that player.
        entry.HandleNo = newHandle;
        entry.name.clear();
        entry.kind = ConnectionKind::chatWindow;
        entry.PlayerNo = -1;
        entry.address = m_sockets.PeerAddress(newHandle);
        m_guard.accepted(i);
        if (m_log.isFileOn()) {
            log(format(SJ("[ ClinetNo:%d / HandleNo:%d ]が接続してきました。").c_str(), i,
                       newHandle));
        }
        return;
    }
    // Reached when the socket count was within the limit but no entry was free.
    refuse();
}

void ConnectionRegistry::connected(int handle) {
    if (m_log.isFileOn()) {
        log(format(SJ("[ HandleNo %d ]の接続が成功しました。").c_str(), handle));
    }
    // The mark only rises, so closing a low-numbered connection cannot push a higher one out of
    // the scans. A count of 3 makes scanEnd() 2, which covers ClientNo 0 and 1. Until the mark
    // covers a new entry, neither lookups nor broadcasts see it.
    const int count = m_sockets.SocketCount();
    if (count > m_table.connectionHighWater)
        m_table.connectionHighWater = count;
    // The log name goes out raw, ahead of everything else on the connection.
    if (m_clientLogging)
        m_sockets.Send(handle, "`" + message(Code::LogName, m_log.fileName()));
}

void ConnectionRegistry::dropConnection(int handle) {
    // The lookup is quiet because an entry may already have been freed, by closeOverdue() for
    // example; that is no reason to stop the operator with a message box.
    const int clientNo = findByHandle(handle, true);
    if (clientNo >= 0) {
        ConnectionEntry& entry = m_table.entries[clientNo];
        // Freed before the loss is announced, so that the broadcasts skip the dead handle. The
        // kind and PlayerNo stay readable, since freeing touches nothing else.
        entry.HandleNo = ConnectionEntry::kFree;
        if (entry.isGameWindow())
            lostGameWindow(handle, clientNo, entry.PlayerNo);
    }
    m_sockets.Close(handle);
}

void ConnectionRegistry::lostGameWindow(int handle, int clientNo, int p) {
    log(format(
        SJ("HandleNo.:%d / ClientNo:%d / PlayerNo:%d : 接続がキャンセルされました。").c_str(),
        handle, clientNo, p));
    // Fetched before the engine hears of the loss, because the messages and the event below still
    // need the name.
    const std::string name = m_engine.slotName(p);
    sendToClients(
        message(Code::Chat, format(SJ("%sとの通信が切断されました。").c_str(), name.c_str())), -1,
        true, false);
    sendToClients(message(Code::Lost, name), -1, true, false);
    // PlayerNo is checked against 0 to 3 before it indexes the engine's slots, and a slot without
    // a player is not reported as lost.
    const bool holdsPlayer = p >= 0 && p < 4 && m_engine.players()[p].occupied;
    if (holdsPlayer) {
        m_engine.playerLost(p);
        if (!m_engine.gameRunning())
            m_events.lostOutsideGame(name);
    }
    // A game still waiting to start is called off whether or not the lost window held a player.
    if (m_engine.waitingAtStart())
        m_engine.cancelStart();
}

void ConnectionRegistry::closeOverdue() {
    for (int i = 0; i < ConnectionTable::kSize; ++i) {
        ConnectionEntry& entry = m_table.entries[i];
        if (!entry.inUse() || !m_guard.overdue(i, entry))
            continue;
        // The handle is copied first because freeing the entry overwrites it. With the entry free
        // before the socket closes, a dropConnection() for the same handle finds nothing to
        // announce.
        const int handle = entry.HandleNo;
        entry.HandleNo = ConnectionEntry::kFree;
        m_sockets.Close(handle);
    }
}

// --- Sending ------------------------------------------------------------------------------

void ConnectionRegistry::sendToClients(const std::string& text, int target, bool toChat,
                                       bool toGame) {
    // The wait is per call, not per receiver: a broadcast costs 1 ms however many windows hear it,
    // while sendToEachPlayer() pays it for each window it writes to.
    m_clock.sleep(1);
    std::string wireText;
    wireText.reserve(text.size() + 1);
    wireText += wire::kBackQuote;
    wire::appendEscaped(wireText, text);
    // What every game window is told makes the race, as each client draws it.
    if (target == -1 && toGame) {
        for (GameWindowListener* listener : m_listeners)
            listener->heard(text);
    }
    if (m_log.isFileOn())
        log(wireText);
    // One entry for a message to one client, every entry scanned for the rest.
    const int from = target == -1 ? 0 : target;
    // Both ends are clamped to the scanned range. With scanEnd() at 4, a broadcast covers 0 to 3,
    // target 2 covers only entry 2, and target 6 gives an empty range instead of reading past the
    // entries in use.
    const int to = std::min(target == -1 ? m_table.scanEnd() : target + 1, m_table.scanEnd());
    for (int i = std::max(from, 0); i < to; ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        if (!entry.inUse())
            continue;
        // The kind filter applies to a single target too. A connection that has not registered
        // counts as a chat window, even if it asked to be a game window, so refusals set both
        // flags to be sure of arriving.
        if (entry.isGameWindow() ? !toGame : !toChat)
            continue;
        m_sockets.Send(entry.HandleNo, wireText);
    }
    // Messages to a single client are not reported here. The unescaped text is split, so the
    // callback gets the payload as the caller wrote it.
    if (target == -1 && m_everyWindowHears) {
        const wire::WireMessage message = wire::splitMessage(text);
        m_everyWindowHears(message.code, message.payload, toGame, toChat);
    }
}

void ConnectionRegistry::sendToEachPlayer(
    const std::function<std::optional<std::string>(int slot)>& make) {
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        if (!entry.inUse() || !entry.isGameWindow())
            continue;
        // An empty optional skips that window. Each message goes out with a ClientNo as target, so
        // neither the listeners nor the every-window callback hear it.
        if (std::optional<std::string> text = make(entry.PlayerNo)) {
            sendToClients(*text, i, false, true);
        }
    }
}

void ConnectionRegistry::sendVersionRefusal(int clientNo, const std::string& version) {
    // An empty version is answered with a readable text, any other wrong one with the code for a
    // wrong version.
    sendToClients(version.empty() ? message(Code::ServerText, SJ("バージョンが古すぎます。"))
                                  : message(Code::WrongVersion),
                  clientNo, true, true);
}

bool ConnectionRegistry::refuseLongName(int clientNo, const std::string& name, bool chat) {
    // The limit counts bytes, not characters. True means that the peer has been answered and the
    // caller must stop.
    if (name.size() <= peertext::kMaxNameBytes)
        return false;
    const std::string why = SJ("名前が長すぎます。名前は半角6文字（全角3文字）までです。");
    if (chat) {
        sendToClients(message(Code::Chat, why), clientNo, true, true);
        sendToClients(message(Code::NameTaken), clientNo, true, true);
    } else {
        sendToClients(message(Code::ServerText, why), clientNo, true, true);
    }
    log(format(
        SJ("***%sが接続(%s)してきましたが、名前が長すぎる(%dバイト)ため受け付けません。").c_str(),
        peertext::cutForLog(name).c_str(), chat ? "Chat Window" : "GameWindow",
        static_cast<int>(name.size())));
    return true;
}

void ConnectionRegistry::sendPlayerList(int clientNo, int exceptSlot) {
    for (int slot = 0; slot < 4; ++slot) {
        // Callers pass the window's own slot as the exception, because the broadcast just before
        // has already told it that name.
        if (slot == exceptSlot || !m_engine.players()[slot].occupied)
            continue;
        sendToClients(protocol::playerName(slot, m_engine.slotName(slot)), clientNo, false, true);
    }
}

// --- Looking up ----------------------------------------------------------------------------

int ConnectionRegistry::findByHandle(int handle, bool quiet) {
    // Fails once the mark reaches 22, as 22 - 1 exceeds the 20 entries. The box appears here even
    // for a quiet lookup.
    if (m_table.connectionHighWater - 1 > ConnectionTable::kSize) {
        m_boxes.info(SJ("すでに最大接続数を超えています。"));
        return -1;
    }
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        if (m_table.entries[i].HandleNo == handle)
            return i;
    }
    log(format(SJ("ハンドルナンバーがサーチできませんでした。:%d\n").c_str(), handle));
    // Quiet suppresses only this box; the miss is logged either way.
    if (!quiet)
        m_boxes.info(SJ("予期せぬエラー：ハンドルナンバーがサーチできませんでした。"));
    return -1;
}

int ConnectionRegistry::findByPlayer(int playerNo) {
    if (m_table.connectionHighWater - 1 > ConnectionTable::kSize) {
        m_boxes.info(SJ("すでに最大接続数を超えています。"));
        return -1;
    }
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        // The kind is not checked, so callers should pass a slot from 0 to 3: chat windows hold -1
        // and would match that.
        if (entry.inUse() && entry.PlayerNo == playerNo)
            return i;
    }
    log(format(SJ("ハンドルナンバーがサーチできませんでした。(Player ID):%d\n").c_str(), playerNo));
    m_boxes.info(SJ("予期せぬエラー：ハンドルナンバーがサーチできませんでした。"));
    return -1;
}

int ConnectionRegistry::connectionOfPlayer(int slot) const {
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        // A freed entry keeps its old kind and PlayerNo, so without inUse() a lost window could
        // still be found as the player's.
        if (entry.inUse() && entry.isGameWindow() && entry.PlayerNo == slot)
            return i;
    }
    return -1;
}

int ConnectionRegistry::senderSlot(int handle) {
    const int clientNo = findByHandle(handle, false);
    if (clientNo < 0)
        return -1;
    const ConnectionEntry& entry = m_table.entries[clientNo];
    // The range check lets callers use the result directly as an index into the four slots.
    if (!entry.isGameWindow() || entry.PlayerNo < 0 || entry.PlayerNo > 3)
        return -1;
    return entry.PlayerNo;
}

bool ConnectionRegistry::fromPlayersMachine(int slot, const std::string& address) const {
    const PlayerSlot& player = m_engine.players()[slot];
    // A CPU player has no machine to compare, and a slot without a recorded address accepts any.
    // The slot must be 0 to 3, as it is used as an index unchecked.
    return player.isCpu || m_playerAddress[slot].empty() || m_playerAddress[slot] == address;
}

// --- Handshakes ----------------------------------------------------------------------------

void ConnectionRegistry::handshake(int handle, const std::string& code,
                                   const std::string& payload) {
    const int clientNo = findByHandle(handle, false);
    if (clientNo < 0)
        return;
    // A connection registers once. A chat window that asks again under its
    // own name is told the name is taken, as its program expects; anything
    // else is dropped.
    const ConnectionEntry& entry = m_table.entries[clientNo];
    // Such a repeat goes on to registerChatWindow(), where the scan in refuseChatName() does not
    // skip the asker's own entry. It therefore finds the name taken by the asker itself and sends
    // the expected answer.
    const bool sameChatAgain = entry.registered() && code == "CC" && !entry.isGameWindow() &&
                               peertext::readHandshake(payload).name == entry.name;
    if (entry.registered() && !sameChatAgain) {
        m_guard.refuse(clientNo,
                       format(SJ("***ClientNo:%d は登録済みのため、%sを破棄しました。").c_str(),
                              clientNo, code.c_str()));
        return;
    }
    // Handshakes that keep being refused cost everybody their answers' waits:
    // they share the rate of the chat lines.
    if (!m_guard.withinRate(clientNo)) {
        m_guard.refuse(
            clientNo,
            format(SJ("***ClientNo:%d の参加要求が多すぎるため、%sを破棄しました。").c_str(),
                   clientNo, code.c_str()));
        return;
    }
    // Every code but "CC" takes the game path, so the caller must pass on only the two handshake
    // codes.
    if (code == "CC") {
        registerChatWindow(clientNo, payload);
    } else {
        registerGameWindow(clientNo, payload);
    }
}

void ConnectionRegistry::registerChatWindow(int clientNo, const std::string& payload) {
    const wire::Handshake hs = peertext::readHandshake(payload);
    if (hs.version != wire::kVersion) {
        sendVersionRefusal(clientNo, hs.version);
        // Name and version are cut because nothing has limited their length at this point.
        log(format(SJ("***%sが接続(Chat Window)してきましたが、バージョン違い(%s)のため受け付けま"
                      "せん。")
                       .c_str(),
                   peertext::cutForLog(hs.name).c_str(),
                   peertext::cutForLog(hs.version, 16).c_str()));
        return;
    }
    // The length is checked first because refuseChatName() sends and logs the name uncut. The ||
    // stops at the first refusal, so the peer gets one reason only.
    if (refuseLongName(clientNo, hs.name, true) || refuseChatName(clientNo, hs.name))
        return;
    welcomeChatWindow(clientNo, hs.name);
}

bool ConnectionRegistry::refuseChatName(int clientNo, const std::string& name) {
    bool taken = false;
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        // Game windows are left out, since a player's chat window shares the player's name. An
        // unregistered entry has an empty name, so a peer asking with an empty name matches its
        // own entry and is refused.
        taken = taken || (entry.kind == ConnectionKind::chatWindow && entry.HandleNo > 0 &&
                          entry.name == name);
    }
    // A player's chat window carries the player's name; from another machine
    // it would speak as the player.
    const int playerSlot = m_engine.findPlayer(name);
    const std::string& address = m_table.entries[clientNo].address;
    const bool posing = playerSlot >= 0 && !fromPlayersMachine(playerSlot, address);
    if (!taken && !posing)
        return false;
    // The peer gets the same answer for a taken name and for a player's name from another address;
    // only the log tells the two apart.
    sendToClients(
        message(Code::Chat, format(SJ("%sはすでに参加しています。").c_str(), name.c_str())),
        clientNo, true, true);
    sendToClients(message(Code::NameTaken), clientNo, true, true);
    if (taken) {
        log(format(
            SJ("***%sが接続(Chat)してきましたが、ハンドルが重複するため受け付けません。").c_str(),
            name.c_str()));
    } else {
        log(format(SJ("***%sが接続(Chat)してきましたが、接続元(%s)がプレイヤーと異なるため受け付"
                      "けません。")
                       .c_str(),
                   name.c_str(), address.c_str()));
    }
    return true;
}

void ConnectionRegistry::welcomeChatWindow(int clientNo, const std::string& name) {
    ConnectionEntry& self = m_table.entries[clientNo];
    // Filled in before the announcement, so the newcomer is already registered when its own
    // arrival is broadcast, and it hears that line too.
    self.name = name;
    self.PlayerNo = -1;
    self.kind = ConnectionKind::chatWindow;
    log(format(SJ("%sが接続しました。").c_str(), name.c_str()));
    sendToClients(message(Code::Chat, format(SJ("%sが接続しました。").c_str(), name.c_str())), -1,
                  true, false);
    for (int i = 0; i < m_table.scanEnd(); ++i) {
        const ConnectionEntry& entry = m_table.entries[i];
        // Connections that have not said who they are have nobody to name.
        if (entry.kind != ConnectionKind::chatWindow || entry.HandleNo <= 0 ||
            entry.HandleNo == self.HandleNo || entry.name.empty()) {
            continue;
        }
        sendToClients(
            message(Code::Chat, format(SJ("%sが参加しています。").c_str(), entry.name.c_str())),
            clientNo, true, false);
    }
}

void ConnectionRegistry::registerGameWindow(int clientNo, const std::string& payload) {
    const wire::Handshake hs = peertext::readHandshake(payload);
    if (hs.version != wire::kVersion) {
        sendVersionRefusal(clientNo, hs.version);
        log(format(SJ("***%sが接続(GameWindow)してきましたが、バージョン違い(%s)のため受け付け"
                      "ません。")
                       .c_str(),
                   peertext::cutForLog(hs.name).c_str(),
                   peertext::cutForLog(hs.version, 16).c_str()));
        return;
    }
    if (refuseLongName(clientNo, hs.name, false))
        return;
    // The name is looked up before the places are counted, so that a player who lost the
    // connection can return to a full game.
    const int slot = m_engine.findPlayer(hs.name);
    if (slot >= 0) {
        rejoin(clientNo, slot, hs.name);
    } else if (m_engine.playerCount() == 4) {
        refuseFullGame(clientNo, hs.name);
    } else {
        join(clientNo, hs.name);
    }
}

void ConnectionRegistry::rejoin(int clientNo, int slot, const std::string& name) {
    ConnectionEntry& self = m_table.entries[clientNo];
    const PlayerSlot& player = m_engine.players()[slot];
    // An active player still has a window, and a CPU player's place is not for a person. The CPU
    // case must be caught here, because fromPlayersMachine() answers true for it.
    if (player.active || player.isCpu) {
        sendToClients(message(Code::NameTaken), clientNo, true, true);
        log(format(SJ("***%sが接続(Game Window)してきましたが、ハンドルが重複するため受け付けませ"
                      "ん。")
                       .c_str(),
                   name.c_str()));
        return;
    }
    // Only from the machine the player played on: anybody else could take
    // the place and its score, and lock the player out.
    if (!fromPlayersMachine(slot, self.address)) {
        sendToClients(message(Code::NameTaken), clientNo, true, true);
        log(format(SJ("***%sが接続(Game Window)してきましたが、接続元(%s)が異なるため受け付けま"
                      "せん。")
                       .c_str(),
                   name.c_str(), self.address.c_str()));
        return;
    }
    // The entry must be a game window before the sends below: they go to game windows only and
    // would otherwise skip the one that came back.
    self.name = name;
    self.kind = ConnectionKind::gameWindow;
    self.PlayerNo = slot;
    sendToClients(protocol::playerName(slot, name), -1, false, true);
    sendToClients(message(Code::Rejoined), clientNo, false, true);
    sendToClients(message(Code::OwnSlot, slot), clientNo, false, true);
    sendToClients(message(Code::PlayerCount, m_engine.playerCount()), clientNo, false, true);
    sendPlayerList(clientNo, slot);
    // The scores as they stand, so that the window that comes back need not
    // show zeros until the next question is judged.
    for (int s = 0; s < m_engine.playerCount() && s < 4; ++s) {
        const PlayerSlot& p = m_engine.players()[s];
        sendToClients(protocol::line(Family::Score, s, scoreText(p.score)), clientNo, false, true);
        sendToClients(protocol::line(Family::Correction, s, timeCorrectionText(p.timeCorrection)),
                      clientNo, false, true);
    }
    // The engine is told after the window has its slot, the names and the scores, so anything sent
    // in response arrives on top of a complete state.
    m_engine.playerReturned(slot);
    sendToClients(message(Code::Chat, format(SJ("%sが再接続しました。").c_str(), name.c_str())), -1,
                  true, false);
}

void ConnectionRegistry::refuseFullGame(int clientNo, const std::string& name) {
    // Both flags are set because the refused entry is still a chat window by kind. It stays
    // unregistered, so the peer may ask again within the guard's rate.
    for (int s = 0; s < 4; ++s) {
        sendToClients(protocol::playerName(s, m_engine.slotName(s)), clientNo, true, true);
    }
    sendToClients(message(Code::GameFull), clientNo, true, true);
    log(format(SJ("***%sが接続してきましたが、人数オーバーため受け付けません。").c_str(),
               name.c_str()));
}

void ConnectionRegistry::join(int clientNo, const std::string& name) {
    const int slot = m_engine.addPlayer(name, false);
    // On failure the entry is left untouched and the connection stays unregistered.
    if (slot < 0) {
        m_boxes.info(SJ("プレイヤーの追加エラー"));
        return;
    }
    ConnectionEntry& self = m_table.entries[clientNo];
    self.name = name;
    self.kind = ConnectionKind::gameWindow;
    self.PlayerNo = slot;
    // This address is what rejoin() and refuseChatName() later compare against, so it has to be
    // stored together with the slot.
    m_playerAddress[slot] = self.address;
    // The broadcast includes the newcomer, whose entry is filled by now; that is why
    // sendPlayerList() leaves this slot out.
    sendToClients(protocol::playerName(slot, name), -1, false, true);
    sendToClients(message(Code::OwnSlot, slot), clientNo, false, true);
    sendToClients(message(Code::Solution, format(SJ("出題レベル:%d～%d（各レベル：%d問）").c_str(),
                                                 m_engine.startLevel(), m_engine.endLevel(),
                                                 m_engine.questionsPerLevel())),
                  clientNo, false, true);
    sendPlayerList(clientNo, slot);
    // The count already includes the newcomer. The event comes last, when the fourth window has
    // been told its slot and the other names.
    if (m_engine.playerCount() == 4)
        m_events.fourthPlayerJoined();
}

}  // namespace numora::server
