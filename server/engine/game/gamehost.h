#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commandevent.h"

namespace numora::server {

// One player's part in a question that is over. Texts are CP932, as sent.
struct PlayerAnswer {
    int slot = 0;
    std::string name;
    bool isCpu = false;
    int choice = -1;       // 0..3, or -1 when no answer came (a time-out)
    bool correct = false;  // the choice was the nearest one
    int rawTime = 0;       // ms, as the player's window reported it (or the CPU took)
    int totalTime = 0;     // ms with the time correction, as the question was ranked by
    int scoreBefore = 0;   // before the question was judged
    // After the judging and, on a roulette question, after every roulette of
    // it: another player's roulette can move this score too.
    int scoreAfter = 0;
    int rouletteKind = 0;        // 1 plus, -1 minus, 0 no roulette
    int rouletteStop = -1;       // 0..29 where it stopped; -1 none
    std::string rouletteTarget;  // the player this roulette picked, if any
    // How the question's roulettes changed the player, as the game words it
    // ("点数:+100 /Time修正:±０ /..."); empty on a question without a roulette.
    std::string rouletteChange;
};

// A judged question, once it is over (its roulette stopped and applied).
struct QuestionOver {
    int level = 1;
    int number = 0;  // 1.. within the game
    bool roulette = false;
    bool review = false;                 // asked again from what the players missed before
    std::string question;                // as shown: "12　＋　34　＝ ？"
    std::string result;                  // the exact result, "%.10g"
    std::array<std::string, 4> choices;  // as shown, "%.10g"
    int rightChoice = -1;                // 0..3, the choice judged right
    std::vector<PlayerAnswer> players;   // those who took part, by slot
};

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
    // A question has been judged and, on a roulette question, its roulette
    // applied: nothing about it changes any more.
    virtual void questionOver(const QuestionOver& /*question*/) {}
    virtual void commandStates(CommandEvent event) = 0;
    // True while the operator's pause box is ticked.
    virtual bool pauseRequested() = 0;
    // Closes the game window of the slot and handles it as a lost connection.
    virtual void dropPlayer(int slot) = 0;
};

}  // namespace numora::server
