#include "dispatcher.h"

#include <cstdlib>

#include "gameengine.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "peertext.h"

namespace numora::server {

using text::format;

void Dispatcher::dispatchMessages(int handle) {
    const std::string received = m_sockets.GetData(handle);
    for (const std::string& piece : wire::Cut(received)) {
        if (m_log.isFileOn())
            m_log.appendLog(peertext::visibleControls(piece));
        const wire::WireMessage message = wire::splitMessage(wire::Unescape(piece));
        handleMessage(handle, message.code, message.payload);
    }
}

void Dispatcher::handleMessage(int handle, const std::string& code, const std::string& payload) {
    if (code == "RP") {
        pingReply(handle, payload);
    } else if (code == "CC" || code == "CG") {
        m_registry.handshake(handle, code, payload);
    } else if (code == "M:") {
        m_chat.relay(handle, payload);
    } else {
        gameMessage(handle, code, payload);
    }
}

void Dispatcher::gameMessage(int handle, const std::string& code, const std::string& payload) {
    if (code == "QO") {
        const int p = m_registry.senderSlot(handle);
        if (p >= 0 && expectedNow(p, QuestionPhase::Delivery, code))
            m_engine.deliveryConfirmed(p);
    } else if (code == "A:") {
        answer(handle, payload);
    } else if (code == "TO") {
        const int p = m_registry.senderSlot(handle);
        if (p >= 0 && expectedNow(p, QuestionPhase::Answering, code))
            m_engine.timeOver(p);
    } else if (code == "RR") {
        rouletteStop(handle, payload);
    } else if (code == "GO") {
        ready(handle);
    }
}

void Dispatcher::answer(int handle, const std::string& payload) {
    const int p = m_registry.senderSlot(handle);
    if (p < 0 || !expectedNow(p, QuestionPhase::Answering, "A:"))
        return;
    int values[2] = {0, 0};
    // An answer must name a choice 0..3 and a time the ranking can hold.
    if (!peertext::parseIntegers(payload, values, 2) || values[0] < 0 || values[0] > 3 ||
        values[1] < 0 || values[1] >= kNotAnsweringRankTime) {
        m_guard.refuse(m_registry.findByHandle(handle, true),
                       format(SJ("%d:解答の形式が不正なため破棄しました。(A:%s)").c_str(), p,
                              payload.c_str()));
        return;
    }
    m_engine.answer(p, values[0], values[1]);
}

void Dispatcher::rouletteStop(int handle, const std::string& payload) {
    const int p = m_registry.senderSlot(handle);
    if (p < 0 || !expectedNow(p, QuestionPhase::Roulette, "RR"))
        return;
    int stop = 0;
    if (!peertext::parseIntegers(payload, &stop, 1)) {
        m_guard.refuse(
            m_registry.findByHandle(handle, true),
            format(SJ("%d:ルーレット停止位置の形式が不正なため破棄しました。(RR%s)").c_str(), p,
                   payload.c_str()));
        return;
    }
    m_engine.rouletteStop(p, stop, GameEngine::StopSource::Player);
}

void Dispatcher::ready(int handle) {
    if (!m_engine.takesReadyNow())
        return;
    const int p = m_registry.senderSlot(handle);
    if (p >= 0)
        m_engine.ready(p);
}

bool Dispatcher::expectedNow(int slot, QuestionPhase phase, const std::string& code) {
    // The game windows send these only in their phase; one that arrives at
    // another time would start the answers early, or judge and score a
    // question a second time.
    if (m_engine.questionPhase() == phase)
        return true;
    m_guard.refuse(m_registry.connectionOfPlayer(slot),
                   format(SJ("%d:%sは今の進行では受け付けないため破棄しました。").c_str(), slot,
                          code.c_str()));
    return false;
}

void Dispatcher::pingReply(int handle, const std::string& payload) {
    const std::uint32_t now = m_clock.now();
    const int playerNo = std::atoi(payload.c_str());
    if (playerNo < 0 || playerNo > 3)
        return;
    // Only the player's own window answers for its slot; a reply for any other
    // slot is a refusal like any other, never a message box.
    const int clientNo = m_registry.connectionOfPlayer(playerNo);
    const ConnectionEntry* entry = clientNo >= 0 ? &m_registry.table().entries[clientNo] : nullptr;
    if (!entry || entry->HandleNo != handle || !m_pings.awaited(playerNo)) {
        m_guard.refuse(
            m_registry.findByHandle(handle, true),
            format(SJ("Ping応答のプレイヤー番号(%d)が送信元と一致しないため破棄しました。").c_str(),
                   playerNo));
        return;
    }
    // One reply per ping: unasked ones would only fill the log.
    m_pings.replied(playerNo);
    m_log.appendLog(format(SJ("Ping応答（%s）: %d milliseconds").c_str(), entry->name.c_str(),
                           static_cast<int>(now - m_pings.sentAt())));
}

}  // namespace numora::server
