/*
 * Checks the answer time and choice that simulateCpuAnswer writes into a slot. Tests about limits
 * and frequencies repeat it with a seeded GameRandom, so their runs are repeatable. Tests about
 * exact results or the number of draws use ScriptedRandom, which hands out prepared values and
 * throws when it has none left.
 */
#include <gtest/gtest.h>

#include "cpuanswer.h"
#include "question.h"
#include "scriptedrandom.h"

namespace numora::server {
namespace {

using testing::ScriptedRandom;

// An occupied CPU slot that is due to answer; the other fields keep their defaults.
PlayerSlot cpu(int averageTime, double timeSpread, double calcSpread) {
    PlayerSlot slot;
    slot.occupied = slot.isCpu = slot.answering = true;
    slot.averageTime = averageTime;
    slot.timeSpread = timeSpread;
    slot.calcSpread = calcSpread;
    return slot;
}

TEST(CpuAnswer, AnswerTimeStaysWithinItsLimits) {
    struct Case {
        const char* name;
        int averageTime;
        double timeSpread;
        bool special;
        int lowest;
        int highest;
    };
    const Case cases[] = {
        {"no spread: always the average", 2000, 0, false, 2000, 2000},
        {"average 0: one millisecond", 0, 0, false, 1, 1},
        {"slow player on a roulette question", 9000, 3000, true, 1, 5000},
        {"widest profile on a normal question", 10000, 10000, false, 1, 10000},
    };
    const std::array<double, 4> choices{10, 12, 8, 15};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GameRandom random(99);
        // Starts above any possible answer time, so the first round replaces it.
        int seenLowest = 1 << 30;
        int seenHighest = 0;
        for (int n = 0; n < 2000; ++n) {
            PlayerSlot slot = cpu(c.averageTime, c.timeSpread, 0);
            simulateCpuAnswer(slot, choices, 10, c.special, random);
            seenLowest = std::min(seenLowest, slot.rawTime);
            seenHighest = std::max(seenHighest, slot.rawTime);
        }
        // Equality means the limits must really be reached in 2000 rounds, not merely respected.
        EXPECT_EQ(seenLowest, c.lowest);
        EXPECT_EQ(seenHighest, c.highest);
    }
}

TEST(CpuAnswer, NoCalculationSpreadAlwaysFindsTheCorrectChoice) {
    GameRandom random(4242);
    GameOptions options;
    for (int n = 0; n < 500; ++n) {
        Question q;
        // Must precede generateQuestion, which keeps the spread index it finds.
        q.spreadIndex = drawSpreadIndex(random);
        generateQuestion(q, 1 + n % 5, false, options, random);
        PlayerSlot slot = cpu(1500, 400, 0);
        slot.timeCorrection = 30;
        simulateCpuAnswer(slot, q.choices, q.answer, false, random);
        ASSERT_EQ(slot.choice, q.correctIndex);
        // A correction of 30 hundredths of a second is 300 ms.
        ASSERT_EQ(slot.totalTime, slot.rawTime + 300);
    }
}

TEST(CpuAnswer, ALargeCalculationSpreadSometimesMisses) {
    GameRandom random(5);
    int misses = 0;
    for (int n = 0; n < 500; ++n) {
        Question q;
        q.spreadIndex = 8;
        generateQuestion(q, 3, false, GameOptions{}, random);
        PlayerSlot slot = cpu(1500, 0, 0.1);
        simulateCpuAnswer(slot, q.choices, q.answer, false, random);
        if (slot.choice != q.correctIndex)
            ++misses;
    }
    // The bounds are 5% and 95% of 500 rounds, wide enough not to depend on the exact
    // distribution.
    EXPECT_GT(misses, 25);
    EXPECT_LT(misses, 475);
}

TEST(CpuAnswer, EqualPerceivedDistancesGoToTheLowestPosition) {
    struct Case {
        std::array<double, 4> choices;
        int expected;
    };
    // With a result of 5 the first row's distances are 2, 2, 4, 4, so position 0 wins the tie. The
    // second has 4, 2, 2, 4 and goes to 1. The last has no tie for the smallest, 2, and shows that
    // position 3 can win.
    const Case cases[] = {
        {{7, 3, 9, 1}, 0},
        {{9, 3, 7, 1}, 1},
        {{9, 1, 2, 3}, 3},
    };
    for (const Case& c : cases) {
        GameRandom random(1);
        PlayerSlot slot = cpu(1000, 0, 0);
        simulateCpuAnswer(slot, c.choices, 5, false, random);
        EXPECT_EQ(slot.choice, c.expected);
    }
}

TEST(CpuAnswer, ChoiceFollowsThePerceivedResult) {
    // u1, u2 = e^-2 make both radii 2; u3 = 0.25 gives z = 2, so 1000 + 100 x 2.
    // With calcSpread 0.25 and sin = 1 for choice 0's angle the player believes
    // the result is 100 x (1 - 0.5) = 50, so 50 (choice 0) beats 99, the nearest.
    ScriptedRandom random;
    random.closed(std::exp(-2.0)).closed(std::exp(-2.0));  // u1, u2
    random.closed(0.25);                                   // u3
    // The zeros make sin 0, so choices 1 to 3 are measured against the true 100, at distances 1,
    // 40 and 70, while choice 0 is at about 0 from its believed 50.
    random.closed(0.25).closed(0).closed(0).closed(0);     // one per choice
    PlayerSlot slot = cpu(1000, 100, 0.25);
    simulateCpuAnswer(slot, {50, 99, 140, 170}, 100, false, random);
    // All seven scripted draws must be used up, which pins the number of draws per answer.
    EXPECT_EQ(random.left(), 0u);
    EXPECT_GE(slot.rawTime, 1199);  // 1200, give or take the last bit of the draws
    EXPECT_LE(slot.rawTime, 1200);
    EXPECT_EQ(slot.choice, 0);
}

TEST(CpuAnswer, APlayerWhoDoesNotAnswerDrawsNothing) {
    ScriptedRandom random;  // empty: any draw throws
    PlayerSlot slot = cpu(1000, 100, 0.1);
    slot.answering = false;
    // Set beforehand so that the last check can show the call left it alone.
    slot.rawTime = kRestRawTime;
    EXPECT_NO_THROW(simulateCpuAnswer(slot, {1, 2, 3, 4}, 2, false, random));
    EXPECT_EQ(slot.choice, kChoiceNone);
    EXPECT_EQ(slot.rawTime, kRestRawTime);
}

}  // namespace
}  // namespace numora::server
