#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "playermap.h"

namespace numora::server::records {
namespace {

Answer answered(const char* question, int level, Answer::Outcome outcome, long long ms) {
    Answer a;
    a.question = question;
    a.level = level;
    a.outcome = outcome;
    a.timeMs = ms;
    return a;
}

TEST(TimeBuckets, TheMedianIsTheMiddleTimeAsThePageRoundsIt) {
    struct Case {
        std::vector<long long> times;
        std::optional<long long> median;
    } cases[] = {
        {{}, std::nullopt},
        {{1200}, 1200},
        {{3000, 1000, 1200}, 1200},  // the middle one, not the mean
        {{1000, 1500}, 1250},        // two in the middle: their mean
        {{1234}, 1230},              // to 10 ms, as a time is shown
        {{1236}, 1240},
        {{0, 0, 5}, 0},
        {{9994}, 9990},    // the last fine bucket
        {{9995}, 10000},   // the first coarse one
        {{12345}, 12300},  // to 100 ms above 10 s
        {{59949}, 59900},
        {{59950, 70000, 999999999}, 60000},  // the longest stand together
        {{-5, 2000, 2000}, 2000},            // a time below 0 is 0
        {{900, 900, 900, 30000}, 900},
    };
    for (const Case& c : cases) {
        TimeBuckets buckets;
        for (long long t : c.times)
            buckets.add(t);
        EXPECT_EQ(buckets.median(), c.median) << ::testing::PrintToString(c.times);
        EXPECT_EQ(buckets.count(), c.times.size());
    }
}

TEST(TimeBuckets, EveryTimeHasABucketInOrder) {
    std::size_t last = 0;
    for (long long ms = 0; ms <= 70000; ++ms) {
        const std::size_t bucket = TimeBuckets::bucketOf(ms);
        ASSERT_LT(bucket, TimeBuckets::kBuckets) << ms;
        ASSERT_GE(bucket, last) << ms;
        // The bucket's time is the time rounded as far as its width.
        const long long width = ms < 10000 ? 10 : 100;
        if (ms < TimeBuckets::kLongest - 50) {
            ASSERT_LE(std::abs(TimeBuckets::timeOf(bucket) - ms), width / 2) << ms;
        }
        last = bucket;
    }
    EXPECT_EQ(TimeBuckets::bucketOf(70000), TimeBuckets::kBuckets - 1);
}

// A hundred thousand times of every length: the median is the exact one to
// within half a bucket.
TEST(TimeBuckets, ManyTimesGiveTheExactMedianToHalfABucket) {
    std::mt19937 random(7);
    for (const int most : {3000, 9999, 20000, 80000}) {
        std::uniform_int_distribution<long long> time(0, most);
        TimeBuckets buckets;
        std::vector<long long> all;
        for (int i = 0; i < 100001; ++i) {
            all.push_back(time(random));
            buckets.add(all.back());
        }
        std::nth_element(all.begin(), all.begin() + 50000, all.end());
        const long long exact = all[50000];
        ASSERT_TRUE(buckets.median());
        EXPECT_LE(std::abs(*buckets.median() - exact), exact < 10000 ? 5 : 50) << most;
    }
}

TEST(PlayerMap, CountsEachOperationAtEachLevel) {
    PlayerMap map;
    map.add(answered("12　＋　5　＝ ？", 1, Answer::Right, 1000));
    map.add(answered("12　＋　5　＝ ？", 1, Answer::Wrong, 500));
    map.add(answered("12　＋　5　＝ ？", 1, Answer::TimeOut, 10000));
    map.add(answered("6　×　7　＝ ？", 3, Answer::Right, 2000));
    map.add(answered("6　×　7　＝ ？", 3, Answer::Right, 2400));
    map.add(answered("6 * 7", 2, Answer::Right, 2000));           // no operation of ours
    map.add(answered("6　×　7　＝ ？", 0, Answer::Wrong, 2000));  // no level
    map.add(answered("6　×　7　＝ ？", 100, Answer::Wrong, 2000));
    EXPECT_EQ(map.levels(), (std::vector<int>{1, 3}));
    const MapCell* add = map.at(0, 1);
    ASSERT_TRUE(add);
    EXPECT_EQ(add->rightPercent(), 33) << "rounded down";
    EXPECT_EQ(add->rightTimes.median(), 1000) << "the right answers' times only";
    const MapCell* mul = map.at(2, 3);
    ASSERT_TRUE(mul);
    EXPECT_EQ(mul->rightPercent(), 100);
    EXPECT_EQ(mul->rightTimes.median(), 2200);
    EXPECT_EQ(mul->tally.rightMs, 4400);
    EXPECT_FALSE(map.at(0, 3));
    EXPECT_FALSE(map.at(2, 2));
    EXPECT_FALSE(map.at(1, 1));
    EXPECT_FALSE(PlayerMap().at(0, 1));
    EXPECT_TRUE(PlayerMap().empty());
}

}  // namespace
}  // namespace numora::server::records
