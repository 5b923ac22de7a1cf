#pragma once

#include <array>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The sums the results pages show of a player's answers.
namespace numora::server::records {

struct Tally {
    int right = 0;
    int wrong = 0;
    int timeOuts = 0;
    long long rightMs = 0;  // summed over the right answers
    int answered() const { return right + wrong + timeOuts; }
    // Mean time of the right answers in ms; nothing without one.
    std::optional<long long> meanRightMs() const;
    void add(const Tally& other);
};

struct Missed {
    int level = 0;
    int number = 0;
    std::string question;
    std::string result;  // the exact result
    std::string right;   // the choice judged right; empty when it cannot be told
    std::string taken;   // the value chosen; empty for a time-out
    bool timeOut = false;
};

// One player's answers in one game (or in several, summed).
struct Figures {
    std::array<Tally, 4> byOperation;
    std::map<int, Tally> byLevel;
    Tally total;
    std::vector<Missed> missed;
    int missedNotShown = 0;
    int questions = 0;
    std::optional<long long> lastScore;
    bool cpu = false;  // answered as a CPU player
};

// One row of answers.csv, as far as the pages need it.
struct Answer {
    std::string game;
    std::string name;
    int table = 0;  // 1.. in a class race
    int level = 0;
    int number = 0;
    std::string question;
    std::string result;
    std::string right;  // the choice judged right; empty when it cannot be told
    std::string taken;
    enum Outcome { Right, Wrong, TimeOut } outcome = Right;
    long long timeMs = 0;
    long long score = 0;
    bool cpu = false;
    bool review = false;  // asked again from the player's review pool
};

// Adds the answer to the figures. With missedShown, a missed question is kept
// while fewer than that are (the rest only counted); without, the missed
// questions are not looked at.
void count(Figures& figures, const Answer& answer, std::optional<std::size_t> missedShown);

}  // namespace numora::server::records
