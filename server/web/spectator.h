#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "numora/platform.h"
#include "numora/protocol/messages.h"
#include "numora/racechart.h"

// The game as the spectators' big screen shows it. It is built only from what
// the server tells every game window and every chat window, in the order they
// are told it, so the screen never shows what a player could not know at that
// moment: who has answered, never which choice, until the judging.
namespace numora::spectator {

enum class Phase {
    Waiting,   // places being taken; no game yet
    Ready,     // "WS": every player presses a button to start
    Question,  // "GS" .. the judging
    Judged,    // the exact result, the judge lines, the points
    Roulette,  // the spinners and their outcomes
    Break,     // "WG": the rest between two levels
    Results,   // "GF": the final ranking and the race
};

const char* phaseName(Phase phase);

struct Spin {
    enum class Kind { None, Plus, Minus, Rest };
    Kind kind = Kind::None;
    int index = -1;      // outcome 0..29 once stopped
    std::string target;  // the player an "誰か一人" outcome picked
};

struct PlayerView {
    std::string name;  // CP932; empty: the place is free
    bool cpu = false;
    bool answered = false;  // this question, before the judging
    bool ready = false;     // "SR" while the start or the break waits
    // Its connection was lost during the game ("DC" to the chat windows); it
    // may come back under the same name ("PI" again).
    bool dropped = false;
    std::optional<int> score;
    std::string scoreText;   // "G" as sent
    std::string correction;  // "S"
    std::string rest;        // "Y"
    std::string bonus;       // "B"
    std::string change;      // "P" of the last judging
    Spin spin;
    std::string summary;  // "R" after a roulette
};

struct QuestionView {
    int type = 0;  // 1: roulette question
    int number = 0;
    int total = 0;
    int level = 0;
    int difficulty = 0;
    std::string text;
    std::array<std::string, 4> choices{};
    // When "RG" started the 3-second countdown (the clock's milliseconds).
    std::optional<std::uint32_t> startedAt;
};

struct JudgedView {
    std::string answer;                      // "QD": the formula with its exact result
    std::array<std::string, 4> differences;  // "1D".."4D"
    int correct = -1;                        // "AW"
    int farthest = -1;
    std::array<std::string, 4> lines;  // "R1".."R4"
    int winnerSlot = -1;               // "PP"; 5: nobody was right
    int winnerLine = -1;
    int lastBonusLine = -1;
};

// The view of one server, fed every message it sends to all game windows or
// to all chat windows. What it keeps is bounded whatever the server sends.
class SpectatorState {
  public:
    // The answer time after the 3-second countdown, as the game windows count it.
    static constexpr int kCountdownMs = 3000;
    static constexpr int kAnswerMs = 10000;
    static constexpr int kRouletteAnswerMs = 5000;
    static constexpr int kBreakMs = 180000;
    // The game windows play the results' fanfare (snd/FAN2.WAV) to its end
    // before they show anything that came with or after "GF": the room sees
    // the results when the players do.
    static constexpr int kFanfareMs = 3090;

    explicit SpectatorState(Clock& clock) : m_clock(clock) {}

    // Where players connect: the address they type (UTF-8) and the game's port.
    void setAddress(std::string address, int gamePort);

    // One message, unescaped and split, and whom the server sent it to. True
    // when the screen changes.
    bool onMessage(const std::string& code, const std::string& payload, bool toGameWindows,
                   bool toChatWindows);

    // The whole screen as a JSON object (UTF-8), times as of now.
    std::string snapshot() const;
    // While a question is still hidden behind its countdown: how long until
    // it shows (the whole countdown before "RG" started it). A screen that
    // shows it must take a new snapshot then.
    std::optional<std::uint32_t> revealIn() const;
    // How long until the screen changes by itself, with no message: the
    // question shown once the players' countdown is over, the results once
    // their fanfare is. A screen must take a new snapshot then.
    std::optional<std::uint32_t> changeIn() const;
    // While the results wait for the players' fanfare: how long still.
    std::optional<std::uint32_t> resultsIn() const;

    // The phase the screen shows now (the results only after the fanfare).
    Phase phase() const;
    const std::array<PlayerView, 4>& players() const { return m_players; }
    const QuestionView& question() const { return m_question; }
    const JudgedView& judged() const { return m_judged; }
    const std::vector<std::string>& ranking() const { return m_ranking; }
    int playerCount() const { return m_playerCount; }
    bool ended() const { return m_ended; }
    bool rouletteDone() const { return m_rouletteDone; }
    const race::RaceRecorder& race() const { return m_race; }
    // Messages taken so far, so a screen can tell a newer snapshot from an older one.
    std::uint64_t sequence() const { return m_sequence; }

  private:
    // Each code of the game windows' messages the screen follows, and its
    // handler; true when the screen changes.
    using Handler = bool (SpectatorState::*)(const protocol::Message& message);
    static const std::map<std::string, Handler, std::less<>>& messageTable();
    bool onGameMessage(const std::string& code, const std::string& payload);
    bool onPlayerName(const protocol::Message& m);
    bool onPlayerCount(const protocol::Message& m);
    bool onWait(const protocol::Message& m);
    bool onReadyState(const protocol::Message& m);
    bool onQuestionAnnounced(const protocol::Message& m);
    bool onQuestionHeader(const protocol::Message& m);
    bool onShownNumber(const protocol::Message& m);
    bool onQuestionText(const protocol::Message& m);
    bool onCountdown(const protocol::Message& m);
    bool onAnswered(const protocol::Message& m);
    bool onSolution(const protocol::Message& m);
    bool onAnswerResult(const protocol::Message& m);
    bool onJudged(const protocol::Message& m);
    bool onLine(protocol::FamilyCode code, const protocol::Line& line);
    bool onRouletteDraw(const protocol::Message& m);
    bool onRouletteStop(const protocol::Message& m);
    bool onRouletteEnd(const protocol::Message& m);
    bool onResults(const protocol::Message& m);
    bool onEnd(const protocol::Message& m);
    bool onChatMessage(const std::string& payload);
    bool onLost(const std::string& name);
    void newGame();
    void newQuestion();

    // The parts of a snapshot.
    QJsonObject playerJson(int slot) const;
    QJsonObject questionJson(std::uint32_t now, Phase shown) const;
    QJsonObject judgedJson() const;
    QJsonArray rankingJson() const;
    QJsonObject chartJson() const;

    Clock& m_clock;
    std::string m_address = "127.0.0.1";
    int m_gamePort = 0;
    Phase m_phase = Phase::Waiting;
    // What the screen showed when "GF" came, until the fanfare is over.
    Phase m_phaseBeforeResults = Phase::Waiting;
    std::optional<std::uint32_t> m_resultsSince;
    int m_playerCount = 0;
    std::array<PlayerView, 4> m_players{};
    QuestionView m_question;
    JudgedView m_judged;
    bool m_rouletteDone = false;
    std::vector<std::string> m_ranking;
    std::optional<std::uint32_t> m_breakSince;
    bool m_ended = false;
    // The place the last message to the game windows gave a player, until
    // another message comes: the CPU announcement to the chat windows follows it.
    std::optional<int> m_lastJoined;
    race::RaceRecorder m_race;
    std::uint64_t m_sequence = 0;
};

}  // namespace numora::spectator
