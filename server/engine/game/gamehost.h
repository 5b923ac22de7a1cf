#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>

#include "commandevent.h"

namespace numora::server {

// What the game engine needs from the server around it: sending to the
// players' game windows and to the chat windows, the log, the command states,
// the operator's pause box, and dropping a player's connection. The engine
// never sees a connection; it speaks of player slots 0..3.
class GameHost {
  public:
    virtual ~GameHost() = default;

    // One message (code and payload, unescaped) to every game window.
    virtual void sendToGames(const std::string& text) = 0;
    // One message to every chat window (and every unregistered connection).
    virtual void sendToChats(const std::string& text) = 0;
    // One message to each game window, made for the slot of its player; a window
    // for which make returns nothing receives nothing.
    virtual void sendToEachPlayer(
        const std::function<std::optional<std::string>(int slot)>& make) = 0;

    virtual void appendLog(const std::string& line) = 0;
    // A game has ended with its results: the slot of each final rank, winner
    // first; the players' places still hold their names and statistics.
    virtual void gameResults(const std::array<int, 4>& slotOfRank) = 0;
    virtual void commandStates(CommandEvent event) = 0;
    // True while the operator's pause box is ticked.
    virtual bool pauseRequested() = 0;
    // Closes the game window of the slot and handles it as a lost connection.
    virtual void dropPlayer(int slot) = 0;
};

}  // namespace numora::server
