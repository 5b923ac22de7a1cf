#pragma once

// The lines the server words for the game windows to show, which the big
// screen reads back: the judge lines ("R1".."R4" after the judging) and the
// final ranking ("1D".."4D" after "GF"). The writers give CP932, as sent; the
// readers take the line converted to UTF-8, where no trail byte can pass for
// a character of the marks they look for.

#include <string>

namespace numora::protocol {

// One line of a question's ranking, as the server knows it.
struct JudgeEntry {
    enum class Outcome { Right, Wrong, Farthest, TimeOver, Resting };
    Outcome outcome = Outcome::Resting;
    int position = 0;     // 0..3, shown as 1..4
    std::string name;     // CP932
    int rawTimeMs = 0;    // as the window measured it
    int correction = 0;   // the time correction, hundredths of a second
    int totalTimeMs = 0;  // what the ranking compared
    int choice = 0;       // 0..3, shown as 1..4
};
std::string judgeLine(const JudgeEntry& entry);

// A judge line taken apart for the big screen; a line that does not read as
// one keeps only its text.
struct JudgeLine {
    enum class Kind { Answered, TimeOver, Resting, Other };
    Kind kind = Kind::Other;
    int rank = 0;  // 1..4; 0 for "*"
    std::string name;
    std::string rawTime;     // "1.234"
    std::string correction;  // "+ 0.10", "- 0.05" or empty
    std::string totalTime;   // "1.334"
    int choice = 0;          // 1..4, 0 when none
    std::string mark;        // "○", "×" or "！"
    std::string text;        // the whole line
};
JudgeLine readJudgeLine(const std::string& utf8);

// One line of the final ranking: "[ name ](正解: n 問 /平均: s 秒)".
std::string rankingLine(const std::string& name, int correctCount, double averageMs);

struct RankingLine {
    std::string name;
    int correct = -1;     // -1 when the line does not say
    std::string average;  // seconds as the server printed them
    std::string text;
};
RankingLine readRankingLine(const std::string& utf8);

}  // namespace numora::protocol
