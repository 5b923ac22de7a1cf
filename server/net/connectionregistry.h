#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "connectiontable.h"
#include "gamewindowlistener.h"
#include "numora/platform.h"
#include "numora/socketcontrol.h"
#include "peerguard.h"
#include "serverlog.h"

namespace numora::server {

class GameEngine;

// The two moments when a connection coming or going is the operator's business.
class RegistryEvents {
  public:
    virtual ~RegistryEvents() = default;
    // A game window's registration took the fourth place.
    virtual void fourthPlayerJoined() = 0;
    // A player's connection was lost outside a game: the place is released.
    virtual void lostOutsideGame(const std::string& name) = 0;
};

// The registry owns the connection table (who is connected, as what), the
// handshakes that register chat and game windows, the address each human
// player registered from, and the sending to the connections.
class ConnectionRegistry {
  public:
    ConnectionRegistry(SocketControl& sockets, Clock& clock, MessageBoxes& boxes, ServerLog& log,
                       GameEngine& engine, PeerGuard& guard, RegistryEvents& events)
        : m_sockets(sockets),
          m_clock(clock),
          m_boxes(boxes),
          m_log(log),
          m_engine(engine),
          m_guard(guard),
          m_events(events) {}

    // --- The socket control's events ------------------------------------------
    void accepted(int newHandle);
    void connected(int handle);
    void dropConnection(int handle);

    // --- Sending ------------------------------------------------------------------
    // The only way to send: escapes the text, puts the back-quote in front, waits
    // 1 ms first and logs it when the log file is on. target is a ClientNo or -1
    // for every connection; toChat/toGame select the kinds that receive it.
    void sendToClients(const std::string& text, int target, bool toChat, bool toGame);
    // One message to each game window, made for its player's slot.
    void sendToEachPlayer(const std::function<std::optional<std::string>(int slot)>& make);
    // Hears every message to all game windows from now on, before it goes out.
    void addGameWindowListener(GameWindowListener& listener) { m_listeners.push_back(&listener); }
    // Hears every message sent to all game windows or to all chat windows, right
    // after it went out: the big screen is built from these alone.
    using EveryWindowHears = std::function<void(const std::string& code, const std::string& payload,
                                                bool toGameWindows, bool toChatWindows)>;
    void setEveryWindowHears(EveryWindowHears hears) { m_everyWindowHears = std::move(hears); }
    // Whether a new connection is told the log file's name first.
    void setClientLogging(bool on) { m_clientLogging = on; }
    bool clientLogging() const { return m_clientLogging; }

    // --- Handshakes ---------------------------------------------------------------
    // "CC" or "CG" from the connection: registers it once, within the guard's rate.
    void handshake(int handle, const std::string& code, const std::string& payload);
    void registerChatWindow(int clientNo, const std::string& payload);
    void registerGameWindow(int clientNo, const std::string& payload);

    // --- Looking up -----------------------------------------------------------------
    int findByHandle(int handle, bool quiet);
    int findByPlayer(int playerNo);
    // The ClientNo of the player's game window, or -1; logs nothing.
    int connectionOfPlayer(int slot) const;
    // The sender's slot when it is a registered player, else -1.
    int senderSlot(int handle);
    const ConnectionTable& table() const { return m_table; }

    // The guard timer: closes the connections the guard finds overdue.
    void closeOverdue();

  private:
    void log(const std::string& line) { m_log.appendLog(line); }
    void sendVersionRefusal(int clientNo, const std::string& version);
    // A name longer than the client lets anybody type is refused with the
    // reason (a chat window is then told to close, as for a taken name);
    // true when it was.
    bool refuseLongName(int clientNo, const std::string& name, bool chat);
    // Whether the player of the slot may take it up, or name a chat window
    // after it, from this address.
    bool fromPlayersMachine(int slot, const std::string& address) const;
    // A chat window under a name that is taken, or a player's name from
    // another machine, is refused; true when it was.
    bool refuseChatName(int clientNo, const std::string& name);
    void welcomeChatWindow(int clientNo, const std::string& name);
    // The player of a lost connection comes back to its slot, or is refused.
    void rejoin(int clientNo, int slot, const std::string& name);
    void refuseFullGame(int clientNo, const std::string& name);
    void join(int clientNo, const std::string& name);
    void sendPlayerList(int clientNo, int exceptSlot);
    void lostGameWindow(int handle, int clientNo, int slot);

    SocketControl& m_sockets;
    Clock& m_clock;
    MessageBoxes& m_boxes;
    ServerLog& m_log;
    GameEngine& m_engine;
    PeerGuard& m_guard;
    RegistryEvents& m_events;

    ConnectionTable m_table;
    std::array<std::string, 4> m_playerAddress;  // where each human player connected from
    bool m_clientLogging = false;
    std::vector<GameWindowListener*> m_listeners;
    EveryWindowHears m_everyWindowHears;
};

}  // namespace numora::server
