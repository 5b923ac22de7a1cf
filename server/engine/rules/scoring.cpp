/*
 * Ranks the slots after a question, scores them along that ranking and turns the results into
 * texts for the game windows. rankPlayers has to run first, since judgeLine and scoreQuestion
 * follow ranking.order and read the correct and farthest flags it leaves in the slots.
 * scoreQuestion changes scores and time corrections, and parks what exceeds the correction limits
 * in pending fields. applyPendingEffects later moves those into the live rest and point counters,
 * which the send functions report.
 */
#include "scoring.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "numora/protocol/lines.h"
#include "numora/protocol/messages.h"
#include "numora/text.h"

namespace numora::server {

namespace {

using protocol::Family;

// True when slot j must come before slot i in the ranking of a question.
bool comesBefore(const PlayerSlot& j, const PlayerSlot& i, GameRandom& random) {
    if (j.totalTime != i.totalTime)
        return j.totalTime < i.totalTime;
    if (j.rawTime != i.rawTime)
        return j.rawTime < i.rawTime;
    if (j.score != i.score)
        return j.score < i.score;  // the player behind goes first
    // Two draws are used up just when times and score are all equal, so a tie shifts every later
    // random result. Separate statements fix which draw is a; equal draws leave the present order
    // alone.
    const double a = random.uniformHalfOpen();
    const double b = random.uniformHalfOpen();
    return b < a;
}

// Each correction step is a tenth of the base, and the fraction is dropped: correction -5 on a
// base of 125 gives 0.5 x 125 = 62.5, so 62 points.
int pointsFor(int pointCorrection, double base) {
    return static_cast<int>((10 + pointCorrection) / 10.0 * base);
}

// The gap is in milliseconds behind the first correct player and each bound is inclusive: 200
// still earns half, 201 earns 0.4.
double laterShare(int gap) {
    if (gap <= 200)
        return 0.5;
    if (gap <= 400)
        return 0.4;
    if (gap <= 600)
        return 0.3;
    if (gap <= 800)
        return 0.2;
    if (gap <= 1000)
        return 0.1;
    return 0.0;
}

}  // namespace

// Expects choice, rawTime and totalTime to be final for answering slots. Call it once per
// question, because a second call would count the statistics again.
void rankPlayers(Players& players, const Question& question, GameRandom& random, Ranking& ranking) {
    for (int s = 0; s < kSlotCount; ++s) {
        ranking.order[s] = s;
        PlayerSlot& p = players[s];
        p.correct = p.answering && p.choice == question.correctIndex;
        p.farthest = p.answering && p.choice == question.farthestIndex;
        if (p.correct) {
            p.correctCount += 1;
            p.correctTimeSum += p.rawTime;
        } else if (p.answering && p.choice >= 0) {
            // An answering player with a negative choice gave no answer in time and is counted
            // below instead.
            p.wrongCount += 1;
        } else if (p.answering) {
            p.timeOverCount += 1;
        }
        if (!p.answering) {
            p.choice = kChoiceNotAnswering;
            p.rawTime = kNotAnsweringRankTime;
            // The correction is in hundredths of a second, hence x 10 for milliseconds. Two
            // resting players are thus ordered by correction: -30 gives 9999699 and goes before 0
            // with 9999999.
            p.totalTime = kNotAnsweringRankTime + p.timeCorrection * 10;
        }
    }
    // A plain exchange sort fixes how many tie draws happen and in which order. std::sort would
    // not do here, as it needs a comparison that gives consistent answers, and a random tie-break
    // does not.
    for (int i = 0; i < kSlotCount - 1; ++i) {
        for (int j = i + 1; j < kSlotCount; ++j) {
            if (comesBefore(players[ranking.order[j]], players[ranking.order[i]], random)) {
                std::swap(ranking.order[i], ranking.order[j]);
            }
        }
    }
    ranking.winnerSlot = kNoWinner;
    ranking.winnerPosition = kNoWinner;
    for (int k = 0; k < kSlotCount; ++k) {
        if (players[ranking.order[k]].correct) {
            ranking.winnerSlot = ranking.order[k];
            ranking.winnerPosition = k;
            break;
        }
    }
}

std::string judgeLine(const Players& players, const Ranking& ranking, int position) {
    using Outcome = protocol::JudgeEntry::Outcome;
    const PlayerSlot& p = players[ranking.order[position]];
    protocol::JudgeEntry entry;
    entry.position = position;
    entry.name = p.name;
    if (!p.answering || p.choice == kChoiceNotAnswering) {
        entry.outcome = Outcome::Resting;
    } else if (p.choice == kChoiceNone) {
        entry.outcome = Outcome::TimeOver;
    } else {
        // Farthest is tested first, so it wins if both flags are set.
        entry.outcome = p.farthest  ? Outcome::Farthest
                        : p.correct ? Outcome::Right
                                    : Outcome::Wrong;
        entry.rawTimeMs = p.rawTime;
        entry.correction = p.timeCorrection;
        entry.totalTimeMs = p.totalTime;
        entry.choice = p.choice;
    }
    return protocol::judgeLine(entry);
}

// Level 3 with spread 5 gives 350, or 525 on a roulette question. The base is a multiple of 10, so
// x 1.5 comes out whole.
int basePoints(int level, int spreadIndex, bool specialFlag) {
    int base = 100 * level + 10 * spreadIndex;
    if (specialFlag)
        base = static_cast<int>(base * 1.5);
    return base;
}

// Must walk by rank, because what a slot gets depends on whether a correct answer came earlier.
// With base 350 and no point corrections, the winner gets 350, a correct answer 300 ms later 0.4 x
// 350 = 140, an ordinary wrong answer ahead of the winner loses 87 and the farthest choice 175.
ScoreOutcome scoreQuestion(Players& players, const Ranking& ranking, int level, int spreadIndex,
                           bool specialFlag) {
    ScoreOutcome outcome;
    const int base = basePoints(level, spreadIndex, specialFlag);
    bool correctSeen = false;
    int firstTime = 0;
    for (int k = 0; k < kSlotCount; ++k) {
        const int slot = ranking.order[k];
        PlayerSlot& p = players[slot];
        std::string& line = outcome.lines[slot];
        if (!p.answering) {
            line = SJ("＊ 休み ＊");
        } else if (p.correct && !correctSeen) {
            const int points = pointsFor(p.pointCorrection, base);
            p.score += points;
            if (specialFlag) {
                line = text::format(SJ("得点 +%d /プラスルーレット").c_str(), points);
            } else {
                addTimeCorrection(p, -5);
                line = text::format(SJ("得点 +%d /タイム修正 -0.05").c_str(), points);
            }
            correctSeen = true;
            firstTime = p.totalTime;
        } else if (p.correct) {
            // The gap compares corrected times and cannot be negative, since the ranking ascends
            // by totalTime.
            const int points =
                pointsFor(p.pointCorrection, base * laterShare(p.totalTime - firstTime));
            if (points > 0) {
                p.score += points;
                outcome.scoringResult = k;
            }
            if (specialFlag) {
                line = points > 0 ? text::format(SJ("得点 +%d /プラスルーレット").c_str(), points)
                                  : SJ("プラスルーレット");
            } else {
                addTimeCorrection(p, -5);
                line = points > 0 ? text::format(SJ("得点 +%d /タイム修正 -0.05").c_str(), points)
                                  : SJ("タイム修正 -0.05");
            }
        } else if (p.farthest || !correctSeen) {
            // The farthest choice always costs half; any other wrong answer
            // given before every correct one costs a quarter.
            const int loss = p.farthest ? base / 2 : base / 4;
            // Point corrections do not soften or raise a loss, and the score may go below 0. A
            // player who ran out of time also lands here while no correct answer has been seen.
            p.score -= loss;
            if (specialFlag) {
                line = text::format(SJ("得点 %d /マイナスルーレット").c_str(), -loss);
            } else {
                addTimeCorrection(p, +10);
                line = text::format(SJ("得点 %d /タイム修正 +0.1").c_str(), -loss);
            }
        } else {
            if (specialFlag) {
                line = SJ("マイナスルーレット");
            } else {
                addTimeCorrection(p, +5);
                line = SJ("タイム修正 +0.05");
            }
        }
    }
    return outcome;
}

void addTimeCorrection(PlayerSlot& slot, int delta) {
    slot.timeCorrection += delta;
    if (slot.timeCorrection > 50) {
        // The excess must be taken before the cut. From 48, +10 gives 58: one rest for the full 5,
        // and the remaining 3 are lost.
        slot.pendingRest += (slot.timeCorrection - 50) / 5;
        slot.timeCorrection = 50;
    }
    if (slot.timeCorrection < -50) {
        // Both operands are negative, so the step count is positive: -55 gives -5 / -5 = 1.
        slot.pendingPointCorrection += (slot.timeCorrection + 50) / -5;
        slot.timeCorrection = -50;
    }
}

bool applyPendingEffects(Players& players, int questionCounter, int questionsPerLevel, int& level,
                         int endLevel) {
    for (PlayerSlot& p : players) {
        if (p.restCount > 0)
            p.restCount -= 1;
        if (p.pointCorrection > 0) {
            p.pointCorrection -= 1;
        } else if (p.pointCorrection < 0) {
            p.pointCorrection += 1;
        }
        // Added after the countdown, so a fresh rest is not shortened at once: 1 rest left and 2
        // pending become 0 + 2 = 2.
        p.restCount += p.pendingRest;
        p.pointCorrection += p.pendingPointCorrection;
        if (p.pointCorrection > 5)
            p.pointCorrection = 5;
        if (p.pointCorrection < -5)
            p.pointCorrection = -5;
        p.pendingRest = 0;
        p.pendingPointCorrection = 0;
    }
    if (!isLevelEnd(questionCounter, questionsPerLevel))
        return false;
    // Tested for equality, so the level must not start above endLevel. The slots have been updated
    // by now even when the game ends.
    if (level == endLevel)
        return true;
    level += 1;
    return false;
}

std::string scoreText(int score) {
    return text::format("%d pts.", score);
}

std::string timeCorrectionText(int timeCorrection) {
    // %g drops trailing zeros: 5 shows as +0.05 and 50 as +0.5. Negative values bring their own
    // sign.
    if (timeCorrection >= 1)
        return text::format(SJ("+%3g秒").c_str(), timeCorrection / 100.0);
    if (timeCorrection == 0)
        return SJ("±0.00秒");
    return text::format(SJ("%3g秒").c_str(), timeCorrection / 100.0);
}

std::string restText(int restCount) {
    if (restCount > 0)
        return text::format(SJ("%d回休み").c_str(), restCount);
    return {};
}

std::string bonusText(int pointCorrection) {
    if (pointCorrection > 0)
        return text::format(SJ("得点ボーナス：+%d％").c_str(), pointCorrection * 10);
    if (pointCorrection < 0)
        return text::format(SJ("得点ペナルティ：-%d％").c_str(), -pointCorrection * 10);
    return {};
}

void sendScoreMessages(const Players& players, Outbox& outbox, int playerCount) {
    for (int s = 0; s < playerCount && s < kSlotCount; ++s) {
        outbox.sendToGames(protocol::line(Family::Score, s, scoreText(players[s].score)));
        outbox.sendToGames(
            protocol::line(Family::Correction, s, timeCorrectionText(players[s].timeCorrection)));
    }
}

// Both lines go out for each slot even when their text is empty.
void sendRestBonusMessages(const Players& players, Outbox& outbox, int playerCount) {
    for (int s = 0; s < playerCount && s < kSlotCount; ++s) {
        outbox.sendToGames(protocol::line(Family::Rest, s, restText(players[s].restCount)));
        outbox.sendToGames(protocol::line(Family::Bonus, s, bonusText(players[s].pointCorrection)));
    }
}

}  // namespace numora::server
