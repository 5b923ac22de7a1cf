/*
 * Turns the text a connection has delivered into calls on the registry, the chat, the guard and
 * the game. Received text is cut into pieces, each piece is unescaped and split into code and
 * payload, and a table of member pointers picks the handler for the code. The question, answer and
 * roulette handlers first resolve the connection to a player's slot, then check the game's
 * question phase, and only then call the engine. A message in the wrong phase or with a malformed
 * answer or roulette stop goes to the guard as a refusal, while one from a connection without a
 * slot is dropped silently.
 */
#include "dispatcher.h"

#include <optional>

#include "gameengine.h"
#include "numora/protocol/messages.h"
#include "numora/text.h"
#include "numora/wire.h"
#include "peertext.h"

namespace numora::server {

using text::format;

void Dispatcher::dispatchMessages(int handle) {
    const std::string received = m_sockets.GetData(handle);
    // Cutting comes before unescaping, so a separator that appears only once a piece is unescaped
    // cannot split it in two.
    for (const std::string& piece : wire::Cut(received)) {
        if (m_log.isFileOn())
            m_log.appendLog(peertext::visibleControls(piece));
        const wire::WireMessage message = wire::splitMessage(wire::Unescape(piece));
        handleMessage(handle, {message.code, message.payload});
    }
}

const std::map<std::string, Dispatcher::Handler, std::less<>>& Dispatcher::messageTable() {
    using protocol::Code;
    // Built on the first call and then shared by all dispatchers, since it holds member pointers
    // and no object. emplace keeps the first handler if a code is added twice.
    static const std::map<std::string, Handler, std::less<>> table = [] {
        std::map<std::string, Handler, std::less<>> t;
        const auto add = [&t](Code code, Handler h) { t.emplace(protocol::codeText(code), h); };
        add(Code::PingReply, &Dispatcher::pingReply);
        add(Code::GameHandshake, &Dispatcher::handshake);
        add(Code::ChatHandshake, &Dispatcher::handshake);
        add(Code::Chat, &Dispatcher::chat);
        add(Code::QuestionReceived, &Dispatcher::questionReceived);
        add(Code::Answer, &Dispatcher::answer);
        add(Code::TimeOver, &Dispatcher::timeOver);
        add(Code::RouletteStopped, &Dispatcher::rouletteStop);
        add(Code::Ready, &Dispatcher::ready);
        return t;
    }();
    return table;
}

void Dispatcher::handleMessage(int handle, const protocol::Message& message) {
    const auto& table = messageTable();
    // A code without an entry is ignored here, with no refusal.
    if (const auto found = table.find(message.code); found != table.end())
        (this->*found->second)(handle, message);
}

void Dispatcher::handshake(int handle, const protocol::Message& message) {
    // Two codes lead here, so the code is passed on for the registry to tell them apart.
    m_registry.handshake(handle, std::string(message.code), std::string(message.payload));
}

void Dispatcher::chat(int handle, const protocol::Message& message) {
    m_chat.relay(handle, std::string(message.payload));
}

void Dispatcher::questionReceived(int handle, const protocol::Message& message) {
    const int p = m_registry.senderSlot(handle);
    // The slot test must come first: expectedNow would otherwise look up a connection for slot -1.
    if (p >= 0 && expectedNow(p, QuestionPhase::Delivery, message.code))
        m_engine.deliveryConfirmed(p);
}

void Dispatcher::timeOver(int handle, const protocol::Message& message) {
    const int p = m_registry.senderSlot(handle);
    if (p >= 0 && expectedNow(p, QuestionPhase::Answering, message.code))
        m_engine.timeOver(p);
}

void Dispatcher::answer(int handle, const protocol::Message& message) {
    const int p = m_registry.senderSlot(handle);
    // The phase is checked before the payload is read, so a late answer is refused as late even
    // when it is also malformed.
    if (p < 0 || !expectedNow(p, QuestionPhase::Answering, message.code))
        return;
    const auto read = protocol::readAnswer(message);
    // An answer must name a choice 0..3 and a time the ranking can hold.
    if (!read || read->choice < 0 || read->choice > 3 || read->timeMs < 0 ||
        read->timeMs >= kNotAnsweringRankTime) {
        // Choice 4 or time -1 ends here; choice 3 with time 0 passes. The guard wants a client
        // number, hence the lookup from the handle.
        m_guard.refuse(m_registry.findByHandle(handle, true),
                       format(SJ("%d:解答の形式が不正なため破棄しました。(A:%s)").c_str(), p,
                              std::string(message.payload).c_str()));
        return;
    }
    m_engine.answer(p, read->choice, read->timeMs);
}

void Dispatcher::rouletteStop(int handle, const protocol::Message& message) {
    const int p = m_registry.senderSlot(handle);
    if (p < 0 || !expectedNow(p, QuestionPhase::Roulette, message.code))
        return;
    const std::optional<int> stop = protocol::readRouletteStopped(message);
    if (!stop) {
        m_guard.refuse(
            m_registry.findByHandle(handle, true),
            format(SJ("%d:ルーレット停止位置の形式が不正なため破棄しました。(RR%s)").c_str(), p,
                   std::string(message.payload).c_str()));
        return;
    }
    m_engine.rouletteStop(p, *stop, GameEngine::StopSource::Player);
}

void Dispatcher::ready(int handle, const protocol::Message&) {
    // Asked before the sender is looked up; a ready message at another time is dropped without a
    // refusal.
    if (!m_engine.takesReadyNow())
        return;
    const int p = m_registry.senderSlot(handle);
    if (p >= 0)
        m_engine.ready(p);
}

// On false the refusal has already been handed to the guard, so callers simply return.
bool Dispatcher::expectedNow(int slot, QuestionPhase phase, std::string_view code) {
    // The game windows send these only in their phase; one that arrives at
    // another time would start the answers early, or judge and score a
    // question a second time.
    if (m_engine.questionPhase() == phase)
        return true;
    m_guard.refuse(m_registry.connectionOfPlayer(slot),
                   format(SJ("%d:%sは今の進行では受け付けないため破棄しました。").c_str(), slot,
                          std::string(code).c_str()));
    return false;
}

void Dispatcher::pingReply(int handle, const protocol::Message& message) {
    // Read first, so that the checks below do not add to the measured delay.
    const std::uint32_t now = m_clock.now();
    const int playerNo = protocol::readPingReply(message);
    if (playerNo < 0 || playerNo > 3)
        return;
    // Only the player's own window answers for its slot; a reply for any other
    // slot is a refusal like any other, never a message box.
    const int clientNo = m_registry.connectionOfPlayer(playerNo);
    const ConnectionEntry* entry = clientNo >= 0 ? &m_registry.table().entries[clientNo] : nullptr;
    // The null test guards the handle comparison. If slot 1's window replies for slot 2, the
    // refusal counts against the sender and slot 2's reply stays awaited.
    if (!entry || entry->HandleNo != handle || !m_pings.awaited(playerNo)) {
        m_guard.refuse(
            m_registry.findByHandle(handle, true),
            format(SJ("Ping応答のプレイヤー番号(%d)が送信元と一致しないため破棄しました。").c_str(),
                   playerNo));
        return;
    }
    // One reply per ping: unasked ones would only fill the log.
    m_pings.replied(playerNo);
    // The difference survives a wrap of the 32-bit clock: sent at 4294967290 and answered at 10
    // gives 16 ms.
    m_log.appendLog(format(SJ("Ping応答（%s）: %d milliseconds").c_str(), entry->name.c_str(),
                           static_cast<int>(now - m_pings.sentAt())));
}

}  // namespace numora::server
