#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "figures.h"

// A player's answers by operation and level, for the teacher's map of where
// the player is weak: how many were right, and how long the right ones took.
namespace numora::server::records {

// The times of the right answers of one cell, counted in fixed buckets so
// that the median costs the same memory however many answers there are:
// 10 ms wide up to 10 s, 100 ms wide up to 60 s, one bucket above. Each
// bucket stands for the time at its middle, as the page rounds a time (to
// 10 ms), so a median under 10 s is shown as the exact one would be, but
// for two middle times averaged, which may be 5 ms apart.
class TimeBuckets {
  public:
    static constexpr std::size_t kFine = 1000;   // 0, 10, .. 9990 ms
    static constexpr std::size_t kCoarse = 500;  // 10000, 10100, .. 59900 ms
    static constexpr std::size_t kBuckets = kFine + kCoarse + 1;
    static constexpr long long kLongest = 60000;

    void add(long long ms);
    std::uint64_t count() const { return m_count; }
    // The median time in ms; nothing without a time.
    std::optional<long long> median() const;

    static std::size_t bucketOf(long long ms);
    static long long timeOf(std::size_t bucket);

  private:
    long long nth(std::uint64_t n) const;  // the time of the n-th (from 0)

    std::vector<std::uint32_t> m_counts;  // made at the first time
    std::uint64_t m_count = 0;
};

struct MapCell {
    Tally tally;
    TimeBuckets rightTimes;
    // The right answers in percent of those answered, rounded down (so that
    // 100 is only all right); nothing without an answer.
    std::optional<int> rightPercent() const;
};

class PlayerMap {
  public:
    // Levels a row may have (the files' reader turns any other away).
    static constexpr int kMinLevel = 1;
    static constexpr int kMaxLevel = 99;

    // An answer whose operation cannot be read, or whose level is out of
    // range, is not on the map.
    void add(const Answer& answer);
    bool empty() const { return m_cells.empty(); }
    // The levels with an answer, in order.
    std::vector<int> levels() const;
    // Nothing where the player has not answered.
    const MapCell* at(int operation, int level) const;

  private:
    std::map<std::pair<int, int>, MapCell> m_cells;  // by (operation, level)
};

}  // namespace numora::server::records
