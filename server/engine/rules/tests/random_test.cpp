#include <gtest/gtest.h>

#include "gamerandom.h"

namespace numora::server {
namespace {

TEST(GameRandom, UnseededGeneratorGivesTheReferenceOutputsOfSeed5489) {
    GameRandom random;
    const std::uint32_t expected[] = {3499211612u, 581869302u, 3890346734u, 3586334585u,
                                      545404204u};
    for (std::uint32_t value : expected) EXPECT_EQ(random.nextUint32(), value);
}

TEST(GameRandom, TenThousandthOutputOfTheDefaultSeedMatchesTheReference) {
    GameRandom random;
    std::uint32_t value = 0;
    for (int i = 0; i < 10000; ++i) value = random.nextUint32();
    EXPECT_EQ(value, 4123659995u);
}

}  // namespace
}  // namespace numora::server
