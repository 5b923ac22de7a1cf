/*
 * Sums a player's answers in one cell for each operation and level. The times of right answers go
 * into buckets, and the median is found by walking the bucket counts, so no single time is stored
 * or sorted.
 */
#include "playermap.h"

#include <set>

#include "cells.h"

namespace numora::server::records {

std::size_t TimeBuckets::bucketOf(long long ms) {
    if (ms < 0)
        ms = 0;
    // The bounds lie half a bucket below the next width, because times are rounded to the nearest
    // bucket. 9994 ms gives bucket 999, the last fine one; 9995 ms gives 1000 + 100 - 100 = 1000,
    // which timeOf turns back into 10000 ms.
    if (ms < 10 * static_cast<long long>(kFine) - 5)
        return static_cast<std::size_t>((ms + 5) / 10);
    if (ms < kLongest - 50)
        return kFine + static_cast<std::size_t>((ms + 50) / 100) - kFine / 10;
    return kBuckets - 1;
}

long long TimeBuckets::timeOf(std::size_t bucket) {
    if (bucket < kFine)
        return static_cast<long long>(bucket) * 10;
    if (bucket < kFine + kCoarse)
        return static_cast<long long>(bucket - kFine + kFine / 10) * 100;
    return kLongest;
}

void TimeBuckets::add(long long ms) {
    if (m_counts.empty())
        m_counts.assign(kBuckets, 0);
    std::uint32_t& bucket = m_counts[bucketOf(ms)];
    // A full bucket leaves m_count alone as well, so m_count stays the sum of the buckets, which
    // median() relies on.
    if (bucket == UINT32_MAX)
        return;  // four thousand million answers of one cell: no file of ours
    ++bucket;
    ++m_count;
}

long long TimeBuckets::nth(std::uint64_t n) const {
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < m_counts.size(); ++i) {
        seen += m_counts[i];
        // With counts 2 and 1, n = 1 still falls in the first bucket and n = 2 in the second.
        if (seen > n)
            return timeOf(i);
    }
    return kLongest;
}

std::optional<long long> TimeBuckets::median() const {
    if (m_count == 0)
        return std::nullopt;
    if (m_count % 2)
        return nth(m_count / 2);
    return (nth(m_count / 2 - 1) + nth(m_count / 2) + 1) / 2;
}

std::optional<int> MapCell::rightPercent() const {
    const int answered = tally.answered();
    if (answered <= 0)
        return std::nullopt;
    return static_cast<int>(100LL * tally.right / answered);
}

void PlayerMap::add(const Answer& a) {
    const int operation = operationOf(a.question);
    if (operation < 0 || operation > 3 || a.level < kMinLevel || a.level > kMaxLevel)
        return;
    // The cell is created only after the range check, so each cell on the map has at least one
    // answer.
    MapCell& cell = m_cells[{operation, a.level}];
    if (a.outcome == Answer::Right) {
        ++cell.tally.right;
        cell.tally.rightMs += a.timeMs;
        cell.rightTimes.add(a.timeMs);
    } else if (a.outcome == Answer::Wrong) {
        ++cell.tally.wrong;
    } else {
        ++cell.tally.timeOuts;
    }
}

std::vector<int> PlayerMap::levels() const {
    // The map is ordered by operation first, so a level can turn up several times and out of
    // order; the set sorts and merges them.
    std::set<int> levels;
    for (const auto& [key, cell] : m_cells)
        levels.insert(key.second);
    return {levels.begin(), levels.end()};
}

const MapCell* PlayerMap::at(int operation, int level) const {
    const auto found = m_cells.find({operation, level});
    return found == m_cells.end() ? nullptr : &found->second;
}

}  // namespace numora::server::records
