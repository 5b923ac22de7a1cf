/*
 * Words the judge and ranking lines and takes them apart again. The writers fill templates made
 * with SJ, while the readers search for plain literals of the same marks, so a change to a
 * template's marks needs the matching change in its reader. A reader fills its struct step by step
 * and gives back what it has when a part is missing; the whole line goes into text first, so it
 * survives any failure.
 */
#include "numora/protocol/lines.h"

#include "numora/text.h"

namespace numora::protocol {

namespace {

using text::format;
using text::readInt;

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    return s.substr(first, s.find_last_not_of(' ') - first + 1);
}

const std::string& markOf(JudgeEntry::Outcome outcome) {
    if (outcome == JudgeEntry::Outcome::Farthest)
        return SJ("！");
    return outcome == JudgeEntry::Outcome::Right ? SJ("○") : SJ("×");
}

// The times, choice and mark of an answered line, after its "[ name ]".
JudgeLine readAnswered(JudgeLine judge, const std::string& rest) {
    const auto equals = rest.find('=');
    const auto seconds = rest.find("(秒)");
    const auto choice = rest.find("選択:");
    const auto mark = rest.find("判定:");
    // The unit must come after '=' or the length of the total below would wrap around. On failure
    // the kind stays Other, with the rank and name the caller already read.
    if (equals == std::string::npos || seconds == std::string::npos || seconds < equals ||
        choice == std::string::npos || mark == std::string::npos || mark < choice)
        return judge;
    const std::string times = trimmed(rest.substr(0, equals));
    // The search starts at 1 so that a sign in front of the raw time is not taken for the
    // correction's. "1.234 + 0.10" gives "1.234" and "+ 0.10"; without a sign the correction stays
    // empty.
    const auto sign = times.find_first_of("+-", 1);
    judge.rawTime = trimmed(times.substr(0, sign));
    if (sign != std::string::npos)
        judge.correction = times.substr(sign, 1) + " " + trimmed(times.substr(sign + 1));
    judge.totalTime = trimmed(rest.substr(equals + 1, seconds - equals - 1));
    const char* p = rest.c_str() + choice + std::string("選択:").size();
    const auto chosen = readInt(p);
    // A choice outside 1..4 becomes 0, none, and the line still counts as Answered.
    judge.choice = chosen && *chosen >= 1 && *chosen <= 4 ? *chosen : 0;
    judge.mark = trimmed(rest.substr(mark + std::string("判定:").size()));
    judge.kind = JudgeLine::Kind::Answered;
    return judge;
}

}  // namespace

std::string judgeLine(const JudgeEntry& entry) {
    const char* name = entry.name.c_str();
    if (entry.outcome == JudgeEntry::Outcome::Resting)
        return format(SJ("*位：[ %6s ]　＊＊＊　 休み    ＊＊＊").c_str(), name);
    if (entry.outcome == JudgeEntry::Outcome::TimeOver)
        return format(SJ("*位：[ %6s ]　＊＊＊ Time Over ＊＊＊").c_str(), name);

    const std::string& mark = markOf(entry.outcome);
    const int rank = entry.position + 1;
    const double raw = entry.rawTimeMs / 1000.0;
    const double total = entry.totalTimeMs / 1000.0;
    const int c = entry.correction;
    const int choice = entry.choice + 1;
    if (c > 0) {
        return format(SJ("%d位：[ %6s ] %-4.3f + %-3.2f = %-4.3f(秒) 選択:%d 判定:%s").c_str(),
                      rank, name, raw, c / 100.0, total, choice, mark.c_str());
    }
    // The sign is in the template, so a negative correction is negated: -5 prints "- 0.05".
    if (c < 0) {
        return format(SJ("%d位：[ %6s ] %-4.3f - %-3.2f = %-4.3f(秒) 選択:%d 判定:%s").c_str(),
                      rank, name, raw, -c / 100.0, total, choice, mark.c_str());
    }
    // Eight blanks stand where " + 0.10 " would, which keeps the '=' in its column.
    return format(SJ("%d位：[ %6s ] %-4.3f        = %-4.3f(秒) 選択:%d 判定:%s").c_str(), rank,
                  name, raw, total, choice, mark.c_str());
}

JudgeLine readJudgeLine(const std::string& line) {
    JudgeLine judge;
    judge.text = line;
    const std::string place = "位：[";
    const auto at = line.find(place);
    // The last " ]" ends the name, so a name may hold one itself.
    const auto close = line.rfind(" ]");
    if (at == std::string::npos || close == std::string::npos || close < at + place.size())
        return judge;
    const std::string rank = line.substr(0, at);
    if (rank != "*") {
        const char* p = rank.c_str();
        const auto value = readInt(p);
        if (!value || *p != '\0' || *value < 1 || *value > 4)
            return judge;
        judge.rank = *value;
    }
    judge.name = trimmed(line.substr(at + place.size(), close - at - place.size()));
    // Searched only after the name, so a player called "Time Over" is not misread.
    const std::string rest = line.substr(close + 2);
    if (rest.find("Time Over") != std::string::npos) {
        judge.kind = JudgeLine::Kind::TimeOver;
        return judge;
    }
    if (rest.find("休み") != std::string::npos) {
        judge.kind = JudgeLine::Kind::Resting;
        return judge;
    }
    return readAnswered(std::move(judge), rest);
}

std::string rankingLine(const std::string& name, int correctCount, double averageMs) {
    // %.3g keeps three significant digits: 12345 ms prints as 12.3.
    return format(SJ("[ %s ](正解: %d 問 /平均: %.3g 秒)").c_str(), name.c_str(), correctCount,
                  averageMs / 1000.0);
}

RankingLine readRankingLine(const std::string& line) {
    RankingLine ranking;
    ranking.text = line;
    const auto close = line.rfind(" ](");
    // In "[ ](" the two marks share a blank and close is 1; the check keeps close - 2 from
    // wrapping around.
    if (line.rfind("[ ", 0) != 0 || close == std::string::npos || close < 2)
        return ranking;
    ranking.name = line.substr(2, close - 2);
    const std::string rest = line.substr(close);
    if (const auto correct = rest.find("正解:"); correct != std::string::npos) {
        const char* p = rest.c_str() + correct + std::string("正解:").size();
        if (const auto value = readInt(p))
            ranking.correct = *value;
    }
    if (const auto average = rest.find("平均:"); average != std::string::npos) {
        const auto from = average + std::string("平均:").size();
        const auto to = rest.find("秒", from);
        // Without the closing mark the average stays empty.
        ranking.average = trimmed(rest.substr(from, to == std::string::npos ? 0 : to - from));
    }
    return ranking;
}

}  // namespace numora::protocol
