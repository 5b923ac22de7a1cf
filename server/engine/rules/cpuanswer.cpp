/*
 * Gives a CPU slot an answer time and a choice by turning uniform draws into normally distributed
 * ones (Box-Muller), taking them from the game's GameRandom in an order that a seeded replay
 * depends on.
 */
#include "cpuanswer.h"

#include <cmath>
#include <numbers>

namespace numora::server {

void simulateCpuAnswer(PlayerSlot& slot, const std::array<double, 4>& choices, double answer,
                       bool specialFlag, GameRandom& random) {
    if (!slot.answering)
        return;
    constexpr double kTwoPi = 2.0 * std::numbers::pi;

    double u1;
    double u2;
    // The logarithm of 0 is minus infinity, and uniformClosed can return 0.
    do {
        u1 = random.uniformClosed();
        u2 = random.uniformClosed();
    } while (u1 == 0.0 || u2 == 0.0);

    const double u3 = random.uniformClosed();
    const double z = std::sqrt(-2.0 * std::log(u1)) * std::sin(kTwoPi * u3);
    double t = slot.averageTime + slot.timeSpread * z;
    const double limit = specialFlag ? 5000.0 : 10000.0;
    if (!(t >= 1.0))
        t = 1.0;  // also catches a value that is not a number
    if (t > limit)
        t = limit;
    slot.rawTime = static_cast<int>(t);

    // One radius for all four comparisons, a fresh angle for each.
    const double radius = std::sqrt(-2.0 * std::log(u2));
    int best = 0;
    double bestDistance = 0.0;
    for (int i = 0; i < 4; ++i) {
        const double v = random.uniformClosed();
        const double n = slot.calcSpread * radius * std::sin(kTwoPi * v);
        // The error grows with the answer. For answer 46 and n = 0.05, the choice 44 seems |2 -
        // 2.3| = 0.3 away and an exact 46 seems 2.3 away, so 44 wins.
        const double perceived = std::fabs((answer - choices[i]) - answer * n);
        if (i == 0 || perceived < bestDistance) {
            best = i;
            bestDistance = perceived;
        }
    }
    slot.choice = best;
    slot.totalTime = slot.rawTime + slot.timeCorrection * 10;
}

}  // namespace numora::server
