// The tables' threads: a class's start reaches every table at the same time.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "tablethreads.h"

namespace numora::server {
namespace {

// Each table's start waits to see the other's begin: one after another, the
// first would wait in vain.
TEST(TableThreads, TheTablesStartAtTheSameTime) {
    int argc = 1;
    char name[] = "tablethreads_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TableThreads threads(2, {});
    const std::vector<TablePlace> places = threads.places();
    std::atomic<int> begun{0};
    std::array<bool, 2> sawTheOther{};
    std::vector<std::pair<Executor*, std::function<void()>>> works;
    for (std::size_t i = 0; i < 2; ++i) {
        works.emplace_back(places[i].executor, [&, i] {
            ++begun;
            const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (begun < 2 && std::chrono::steady_clock::now() < giveUp)
                std::this_thread::yield();
            sawTheOther[i] = begun == 2;
        });
    }
    runTogether(works);
    EXPECT_TRUE(sawTheOther[0]);
    EXPECT_TRUE(sawTheOther[1]);
}

}  // namespace
}  // namespace numora::server
