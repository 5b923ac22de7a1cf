#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "numora/qtplatform.h"

namespace numora {
namespace {

// The wait before every message is a floor: however early a thread learns to
// ask to be woken, a sleep never ends before its time. Several threads sleep
// at the same moments, as a class's tables do.
TEST(SteadyClock, ASleepNeverEndsBeforeItsTime) {
    using std::chrono::steady_clock;
    std::vector<std::thread> sleepers;
    std::vector<steady_clock::duration> shortest(4, std::chrono::hours(1));
    for (std::size_t t = 0; t < shortest.size(); ++t) {
        sleepers.emplace_back([&shortest, t] {
            SteadyClock clock;
            for (int i = 0; i < 40; ++i) {
                const auto start = steady_clock::now();
                clock.sleep(1);
                shortest[t] = std::min(shortest[t], steady_clock::now() - start);
            }
        });
    }
    for (std::thread& sleeper : sleepers)
        sleeper.join();
    for (const auto& least : shortest)
        EXPECT_GE(least, std::chrono::milliseconds(1));
}

}  // namespace
}  // namespace numora
