/*
 * Each answer becomes a tally of one, which is added to the sums by operation, by level and in
 * total, while missed questions are kept up to a cap.
 */
#include "figures.h"

#include "cells.h"

namespace numora::server::records {

std::optional<long long> Tally::meanRightMs() const {
    // Keeps the division below from a zero divisor. With 3 right answers in 2000 ms, the mean is
    // (2000 + 1) / 3 = 667.
    if (right <= 0)
        return std::nullopt;
    // Rounded to the nearest ms, as results.csv rounds its mean.
    return (rightMs + right / 2) / right;
}

void Tally::add(const Tally& other) {
    right += other.right;
    wrong += other.wrong;
    timeOuts += other.timeOuts;
    rightMs += other.rightMs;
}

namespace {

Tally tallyOf(const Answer& a) {
    Tally one;
    if (a.outcome == Answer::Right) {
        one.right = 1;
        one.rightMs = a.timeMs;
    } else if (a.outcome == Answer::Wrong) {
        one.wrong = 1;
    } else {
        one.timeOuts = 1;
    }
    return one;
}

}  // namespace

void count(Figures& f, const Answer& a, std::optional<std::size_t> missedShown) {
    const Tally one = tallyOf(a);
    const int operation = operationOf(a.question);
    // An answer without a readable operation still counts by level and in total, so the operations
    // may add up to less than the total.
    if (operation >= 0)
        f.byOperation[static_cast<std::size_t>(operation)].add(one);
    f.byLevel[a.level].add(one);
    f.total.add(one);
    ++f.questions;
    f.lastScore = a.score;
    f.cpu = f.cpu || a.cpu;
    if (!missedShown || a.outcome == Answer::Right)
        return;
    if (f.missed.size() < *missedShown)
        f.missed.push_back({a.level, a.number, a.question, a.result, a.right, a.taken,
                            a.outcome == Answer::TimeOut});
    else
        ++f.missedNotShown;
}

}  // namespace numora::server::records
