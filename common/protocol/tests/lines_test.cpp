// The judge and ranking lines as the server words them and the big screen
// reads them back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "numora/protocol/lines.h"
#include "numora/text.h"

namespace numora::protocol {
namespace {

using Outcome = JudgeEntry::Outcome;

// Each row gives a line and the fields expected from it. A line that fits none of the known forms
// must come back as Kind::Other with rank 0, choice 0 and empty strings, as "garbage" and the line
// of rank 9 do.
TEST(ProtocolLines, JudgeLinesAreTakenApart) {
    struct Case {
        const char* line;
        JudgeLine::Kind kind;
        int rank;
        const char* name;
        const char* raw;
        const char* correction;
        const char* total;
        int choice;
        const char* mark;
    };
    // The names are padded on the left, and the blanks must not end up in the name read. "a ] b"
    // holds the same " ] " that closes a name, so a reader stopping at the first one would give
    // just "a". A correction keeps its sign and the blank after it, as in "+ 0.10", and is empty
    // where only blanks stand before the "=".
    const std::vector<Case> cases = {
        {"1位：[    ken ] 1.234 + 0.10 = 1.334(秒) 選択:1 判定:○", JudgeLine::Kind::Answered, 1,
         "ken", "1.234", "+ 0.10", "1.334", 1, "○"},
        {"2位：[ たろう ] 1.502        = 1.502(秒) 選択:3 判定:×", JudgeLine::Kind::Answered, 2,
         "たろう", "1.502", "", "1.502", 3, "×"},
        {"3位：[    bob ] 2.011 - 0.05 = 1.961(秒) 選択:2 判定:！", JudgeLine::Kind::Answered, 3,
         "bob", "2.011", "- 0.05", "1.961", 2, "！"},
        {"4位：[  a ] b ] 9.000        = 9.000(秒) 選択:4 判定:○", JudgeLine::Kind::Answered, 4,
         "a ] b", "9.000", "", "9.000", 4, "○"},
        {"*位：[    joe ]　＊＊＊ Time Over ＊＊＊", JudgeLine::Kind::TimeOver, 0, "joe", "", "",
         "", 0, ""},
        {"*位：[    joe ]　＊＊＊　 休み    ＊＊＊", JudgeLine::Kind::Resting, 0, "joe", "", "", "",
         0, ""},
        {"garbage", JudgeLine::Kind::Other, 0, "", "", "", "", 0, ""},
        {"9位：[ x ] 1 = 1(秒) 選択:1 判定:○", JudgeLine::Kind::Other, 0, "", "", "", "", 0, ""},
    };
    for (const Case& c : cases) {
        const JudgeLine j = readJudgeLine(c.line);
        EXPECT_EQ(j.kind, c.kind) << c.line;
        EXPECT_EQ(j.rank, c.rank) << c.line;
        EXPECT_EQ(j.name, c.name) << c.line;
        EXPECT_EQ(j.rawTime, c.raw) << c.line;
        EXPECT_EQ(j.correction, c.correction) << c.line;
        EXPECT_EQ(j.totalTime, c.total) << c.line;
        EXPECT_EQ(j.choice, c.choice) << c.line;
        EXPECT_EQ(j.mark, c.mark) << c.line;
        // The whole line is kept for every kind, Other included, so one that could not be taken
        // apart can still be shown as it came.
        EXPECT_EQ(j.text, c.line);
    }
}

// Whatever the server words, the screen reads back: a change to either side
// that the other does not follow fails here.
TEST(ProtocolLines, EveryJudgeLineTheServerWritesReadsBack) {
    struct Case {
        const char* name;
        JudgeEntry entry;
        const char* line;  // UTF-8
        JudgeLine::Kind kind;
        const char* correction;
        const char* mark;
    };
    // Position and choice count from 0 in an entry, the times are milliseconds and the correction
    // hundredths of a second: 1234 with a correction of 10 is 1234 + 100 = 1334, worded "1.234 +
    // 0.10 = 1.334", and position 0 becomes 1位. Names are set right in six columns, so "ken" gets
    // three blanks while the eight letters of "abcdefgh" are not cut.
    const std::vector<Case> cases = {
        {"right, correction above zero",
         {Outcome::Right, 0, "ken", 1234, 10, 1334, 0},
         "1位：[    ken ] 1.234 + 0.10 = 1.334(秒) 選択:1 判定:○",
         JudgeLine::Kind::Answered,
         "+ 0.10",
         "○"},
        {"wrong, no correction",
         {Outcome::Wrong, 1, "たろう", 1502, 0, 1502, 2},
         "2位：[ たろう ] 1.502        = 1.502(秒) 選択:3 判定:×",
         JudgeLine::Kind::Answered,
         "",
         "×"},
        {"farthest, correction below zero",
         {Outcome::Farthest, 2, "bob", 2011, -5, 1961, 3},
         "3位：[    bob ] 2.011 - 0.05 = 1.961(秒) 選択:4 判定:！",
         JudgeLine::Kind::Answered,
         "- 0.05",
         "！"},
        {"a long name and a slow answer",
         {Outcome::Right, 3, "abcdefgh", 12345, 50, 12845, 1},
         "4位：[ abcdefgh ] 12.345 + 0.50 = 12.845(秒) 選択:2 判定:○",
         JudgeLine::Kind::Answered,
         "+ 0.50",
         "○"},
        {"time over",
         {Outcome::TimeOver, 3, "joe"},
         "*位：[    joe ]　＊＊＊ Time Over ＊＊＊",
         JudgeLine::Kind::TimeOver,
         "",
         ""},
        {"resting",
         {Outcome::Resting, 1, "joe"},
         "*位：[    joe ]　＊＊＊　 休み    ＊＊＊",
         JudgeLine::Kind::Resting,
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copied because judgeLine gets the name in the encoding of text::literal, while
        // c.entry.name has to stay UTF-8 for the comparison with the name read back.
        JudgeEntry entry = c.entry;
        entry.name = text::literal(entry.name);
        const std::string written = judgeLine(entry);
        // The wording is checked before the reading: a round trip alone would still pass if writer
        // and reader changed in the same way.
        EXPECT_EQ(written, text::literal(c.line));
        const JudgeLine read = readJudgeLine(text::toUtf8(written));
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.name, c.entry.name);
        EXPECT_EQ(read.correction, c.correction);
        EXPECT_EQ(read.mark, c.mark);
        // Only an answered line carries a rank, a choice and times. The others begin with "*" and
        // read as rank 0 whatever the entry's position, which is 3 in the time over row.
        if (c.kind == JudgeLine::Kind::Answered) {
            EXPECT_EQ(read.rank, c.entry.position + 1);
            EXPECT_EQ(read.choice, c.entry.choice + 1);
            EXPECT_EQ(read.rawTime, text::format("%.3f", c.entry.rawTimeMs / 1000.0));
            EXPECT_EQ(read.totalTime, text::format("%.3f", c.entry.totalTimeMs / 1000.0));
        } else {
            EXPECT_EQ(read.rank, 0);
        }
    }
}

TEST(ProtocolLines, EveryRankingLineTheServerWritesReadsBack) {
    struct Case {
        const char* name;
        int correct;
        double averageMs;
        const char* line;
        const char* average;
    };
    // The average is worded in seconds with three significant digits and no trailing zeros: 1234
    // ms gives 1.23, 12345 ms gives 12.3 and 1500 ms gives 1.5. Unlike in a judge line, the name
    // is not padded.
    const std::vector<Case> cases = {
        {"ken", 20, 1234.0, "[ ken ](正解: 20 問 /平均: 1.23 秒)", "1.23"},
        {"達人", 2, 1500.0, "[ 達人 ](正解: 2 問 /平均: 1.5 秒)", "1.5"},
        {"a ] b", 0, 0.0, "[ a ] b ](正解: 0 問 /平均: 0 秒)", "0"},
        {"slow", 1, 12345.0, "[ slow ](正解: 1 問 /平均: 12.3 秒)", "12.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string written = rankingLine(text::literal(c.name), c.correct, c.averageMs);
        EXPECT_EQ(written, text::literal(c.line));
        const RankingLine read = readRankingLine(text::toUtf8(written));
        EXPECT_EQ(read.name, c.name);
        EXPECT_EQ(read.correct, c.correct);
        EXPECT_EQ(read.average, c.average);
        EXPECT_EQ(read.text, c.line);
    }
    // The count is -1 for an unreadable line because 0 is a real result, as in the "a ] b" row
    // above.
    const RankingLine unreadable = readRankingLine("no ranking");
    EXPECT_EQ(unreadable.name, "");
    EXPECT_EQ(unreadable.correct, -1);
    EXPECT_EQ(unreadable.text, "no ranking");
}

}  // namespace
}  // namespace numora::protocol
