#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "chatrelay.h"
#include "connectionregistry.h"
#include "numora/platform.h"
#include "numora/protocol/messages.h"
#include "numora/socketcontrol.h"
#include "peerguard.h"
#include "serverlog.h"

namespace numora::server {

class GameEngine;
enum class QuestionPhase;

// The operator's last ping: when it went out, and which places still owe
// their one reply to it.
class PingWatch {
  public:
    void sent(std::uint32_t now) {
        m_sentAt = now;
        m_awaited.fill(true);
    }
    void replied(int slot) { m_awaited[slot] = false; }
    bool awaited(int slot) const { return m_awaited[slot]; }
    std::uint32_t sentAt() const { return m_sentAt; }

  private:
    std::uint32_t m_sentAt = 0;
    std::array<bool, 4> m_awaited{};
};

// The dispatcher: cuts what a connection sent into messages and hands each
// on: handshakes to the registry, chat lines to the relay, a player's game
// messages to the engine once it has checked sender, phase and form, and the
// replies to the operator's ping, whose watch it owns.
class Dispatcher {
  public:
    Dispatcher(SocketControl& sockets, Clock& clock, ServerLog& log, GameEngine& engine,
               ConnectionRegistry& registry, PeerGuard& guard, ChatRelay& chat)
        : m_sockets(sockets),
          m_clock(clock),
          m_log(log),
          m_engine(engine),
          m_registry(registry),
          m_guard(guard),
          m_chat(chat) {}

    void dispatchMessages(int handle);
    PingWatch& pings() { return m_pings; }

  private:
    // Each code a window sends the server, and its handler; any other code is
    // not heard.
    using Handler = void (Dispatcher::*)(int handle, const protocol::Message& message);
    static const std::map<std::string, Handler, std::less<>>& messageTable();
    void handleMessage(int handle, const protocol::Message& message);
    // "CG", "CC" to the registry, "M:" to the chat relay.
    void handshake(int handle, const protocol::Message& message);
    void chat(int handle, const protocol::Message& message);
    // A player's game messages, to the engine once sender, phase and form are right.
    void questionReceived(int handle, const protocol::Message& message);
    void answer(int handle, const protocol::Message& message);
    void timeOver(int handle, const protocol::Message& message);
    void rouletteStop(int handle, const protocol::Message& message);
    void ready(int handle, const protocol::Message& message);
    void pingReply(int handle, const protocol::Message& message);
    // True when the game is in the question phase that the player's message
    // belongs to; otherwise the message is logged and dropped.
    bool expectedNow(int slot, QuestionPhase phase, std::string_view code);

    SocketControl& m_sockets;
    Clock& m_clock;
    ServerLog& m_log;
    GameEngine& m_engine;
    ConnectionRegistry& m_registry;
    PeerGuard& m_guard;
    ChatRelay& m_chat;
    PingWatch m_pings;
};

}  // namespace numora::server
