#pragma once

#include <array>
#include <string>

namespace numora::server {

inline constexpr int kSlotCount = 4;

// Time given to a player who does not take part in a question (resting or
// inactive) when the question is made, and when it is ranked.
inline constexpr int kRestRawTime = 100000;
inline constexpr int kNotAnsweringRankTime = 9999999;
// Raw time of a time over.
inline constexpr int kTimeOverRawTime = 100000;

// Choice values besides 0..3.
inline constexpr int kChoiceNone = -1;          // time over, or not answered yet
inline constexpr int kChoiceNotAnswering = -2;  // resting or inactive, set when ranked

// Score, time and point changes that one roulette application made to a player.
struct RouletteChange {
    int score = 0;
    int timeCorrection = 0;   // 0.01 s, as requested, before any cutting at +-0.50 s
    int pointCorrection = 0;  // steps of 10 %
    int rest = 0;
};

// One player place of the game, human or CPU. Integers are 32-bit signed;
// times in ms, time corrections in 0.01 s, point corrections in steps of 10 %.
struct PlayerSlot {
    // Registry.
    bool occupied = false;  // the place holds a player
    std::string name;       // CP932, at most 6 bytes
    bool isCpu = false;
    bool active = true;  // false while a human's connection is lost during a game

    // Flow of the current question.
    bool answering = false;    // takes part in the current question
    int choice = kChoiceNone;  // -2 not answering (once ranked), -1 none, 0..3
    int rawTime = 0;           // as measured by the client (or simulated)
    int totalTime = 0;         // rawTime + timeCorrection x 10
    int restCount = 0;         // coming questions the player sits out

    // Scoring.
    int score = 0;
    int timeCorrection = 0;   // -50..+50 after addTimeCorrection
    int pointCorrection = 0;  // -5..+5 after applyPendingEffects
    int pendingPointCorrection = 0;
    int pendingRest = 0;
    bool correct = false;   // set by rankPlayers
    bool farthest = false;  // set by rankPlayers
    int correctCount = 0;
    int correctTimeSum = 0;  // ms, raw times of the correct answers
    int wrongCount = 0;      // questions answered with another choice
    int timeOverCount = 0;   // questions taken part in without an answer
    int plusRoulettes = 0;   // roulettes spun after a correct answer
    int minusRoulettes = 0;  // roulettes spun after a wrong answer or none

    // Roulette.
    int rouletteKind = 0;            // 0 none, 1 plus, -1 minus
    int rouletteStopPosition = -1;   // outside 0..29: no effect
    std::string rouletteTargetName;  // the player this slot's roulette picked, or empty
    RouletteChange rouletteChange;   // changes of the current application

    // CPU profile (CPU players only).
    int averageTime = 0;    // ms, mean answer time
    double timeSpread = 0;  // ms, standard deviation of the answer time
    double calcSpread = 0;  // standard deviation of the calculation error, relative

    // Clears the game values for a new game: scores, corrections, rests,
    // pending values, answer and roulette fields, statistics; active = true.
    void resetForGame();

    // correctTimeSum / correctCount, or 10000 ms without a correct answer.
    double averageCorrectTime() const;
};

using Players = std::array<PlayerSlot, kSlotCount>;

}  // namespace numora::server
