/*
 * Checks that GameRandom yields the known Mersenne Twister (mt19937) sequence, that its uniform
 * draws scale that output correctly, and that seeding restarts it.
 */
#include <gtest/gtest.h>

#include "gamerandom.h"

namespace numora::server {
namespace {

TEST(GameRandom, UnseededGeneratorGivesTheReferenceOutputsOfSeed5489) {
    GameRandom random;
    const std::uint32_t expected[] = {3499211612u, 581869302u, 3890346734u, 3586334585u,
                                      545404204u};
    for (std::uint32_t value : expected)
        EXPECT_EQ(random.nextUint32(), value);
}

// A run this long passes the first 624 outputs many times over, so errors in refreshing the state
// would show here.
TEST(GameRandom, TenThousandthOutputOfTheDefaultSeedMatchesTheReference) {
    GameRandom random;
    std::uint32_t value = 0;
    for (int i = 0; i < 10000; ++i)
        value = random.nextUint32();
    EXPECT_EQ(value, 4123659995u);
}

// The closed draw divides by 2^32 - 1 and can reach 1.0; the half-open one divides by 2^32 and
// stays below it, so that trunc(n x draw) is at most n - 1.
TEST(GameRandom, UniformDrawsDivideTheRawOutputByTheirOwnDivisor) {
    struct Fixed : GameRandom {
        std::uint32_t y = 0;
        std::uint32_t nextUint32() override { return y; }
    } random;
    random.y = 0xFFFFFFFFu;
    EXPECT_EQ(random.uniformClosed(), 1.0);
    EXPECT_EQ(random.uniformHalfOpen(), 4294967295.0 / 4294967296.0);
    EXPECT_LT(random.uniformHalfOpen(), 1.0);
    random.y = 0;
    EXPECT_EQ(random.uniformClosed(), 0.0);
    EXPECT_EQ(random.uniformHalfOpen(), 0.0);
    random.y = 0x80000000u;
    EXPECT_EQ(random.uniformHalfOpen(), 0.5);
}

TEST(GameRandom, ReseedingRestartsTheSequence) {
    GameRandom a(20240601u);
    GameRandom b;
    // Advances b first, so that seed() has to reset the position as well as the state.
    b.nextUint32();
    b.seed(20240601u);
    for (int i = 0; i < 700; ++i)
        ASSERT_EQ(a.nextUint32(), b.nextUint32()) << i;
    GameRandom c(5489u);
    EXPECT_EQ(c.nextUint32(), 3499211612u);
}

}  // namespace
}  // namespace numora::server
