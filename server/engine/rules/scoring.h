#pragma once

#include <array>
#include <string>

#include "gamerandom.h"
#include "outbox.h"
#include "playerslot.h"
#include "question.h"

namespace numora::server {

// No correct player: winnerSlot and winnerPosition.
inline constexpr int kNoWinner = 5;

// The order of one question's judging.
struct Ranking {
    std::array<int, kSlotCount> order{0, 1, 2, 3};  // rankingOrder: slots by rank
    int winnerSlot = -1;                            // -1 before ranking, 5 when nobody is correct
    int winnerPosition = -1;                        // the winner's rank 0..3, -1 / 5 as winnerSlot
};

// Ranks the players of the question: sets correct and farthest, the
// statistics, and for players who do not answer choice -2, rawTime 9999999 and
// totalTime 9999999 + timeCorrection x 10. Order: totalTime, then rawTime, then
// the lower score first, then two fresh draws a, b (j first when b < a).
void rankPlayers(Players& players, const Question& question, GameRandom& random, Ranking& ranking);

// The judge line (CP932) of rank position 0..3, before scoreQuestion so that
// it shows the time correction of this question.
std::string judgeLine(const Players& players, const Ranking& ranking, int position);

struct ScoreOutcome {
    std::array<std::string, kSlotCount> lines;  // result line by slot (not by rank)
    int scoringResult = -1;  // last rank whose correct answer after the winner scored
};

// basePoints for a question: 100 x level + 10 x spreadIndex, x1.5 (truncated)
// on a roulette question.
int basePoints(int level, int spreadIndex, bool specialFlag);

// Awards and deducts points and moves the time corrections (not on a roulette
// question) along the ranking.
ScoreOutcome scoreQuestion(Players& players, const Ranking& ranking, int level, int spreadIndex,
                           bool specialFlag);

// timeCorrection += delta (0.01 s); each full 0.05 s above +0.50 s becomes a
// pending rest, each full 0.05 s below -0.50 s a pending point step; the value
// is cut to -50..+50.
void addTimeCorrection(PlayerSlot& slot, int delta);

// When the game moves on after a question: rests count down, point
// corrections decay toward 0, pending values are applied (points clamped to
// -5..+5) and cleared. At the end of a level the level rises, or, at the end
// level, the result is true: the game is over. A questions-per-level below 1
// counts as the default (never divided by).
bool applyPendingEffects(Players& players, int questionCounter, int questionsPerLevel, int& level,
                         int endLevel);

// Texts of the score messages (CP932).
std::string scoreText(int score);                    // "%d pts."
std::string timeCorrectionText(int timeCorrection);  // "+%3g秒", "±0.00秒", "%3g秒"
std::string restText(int restCount);                 // "%d回休み" or empty
std::string bonusText(
    int pointCorrection);  // "得点ボーナス：+%d％" / "得点ペナルティ：-%d％" / empty

// G1, S1, G2, S2, ... for slots 0..playerCount-1 to every game window.
void sendScoreMessages(const Players& players, Outbox& outbox, int playerCount = kSlotCount);
// Y1, B1, Y2, B2, ... for slots 0..playerCount-1 to every game window.
void sendRestBonusMessages(const Players& players, Outbox& outbox, int playerCount = kSlotCount);

}  // namespace numora::server
