/*
 * Loads the special rules from options.dat, words them for the players and does the counting that
 * depends on them. readOptions resets the options, applies the file line by line and finally drops
 * a set of switches that would leave no operation to ask. announcementLines then describes the
 * resulting fields, so it has to run after the read. The counter functions at the end keep no
 * state: the caller passes in the question number and the settings, and values below 1 are caught
 * before any division.
 */
#include "gameoptions.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "numora/text.h"

namespace numora::server {

namespace {

// atoi without its undefined behaviour: leading blanks, an optional sign and
// digits; anything else gives 0; out-of-range values are cut to the int range.
int readInt(const char* text) {
    errno = 0;
    // strtoll stops at the limits of long long, so even a thirty-digit number arrives here as a
    // huge value and is cut by the checks below.
    long long value = std::strtoll(text, nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

// Only the value 1 switches an operation off; 0, 2 or a negative number leaves it on, as does an
// operation code outside 0..3.
bool GameOptions::operationOff(int operation) const {
    switch (operation) {
        case 0:
            return additionOff == 1;
        case 1:
            return subtractionOff == 1;
        case 2:
            return multiplicationOff == 1;
        case 3:
            return divisionOff == 1;
        default:
            return false;
    }
}

ReadOptionsResult readOptions(const std::string& directory, GameOptions& options,
                              int& roulettePeriod, Files& files) {
    ReadOptionsResult result;
    // Carried over the reset below. serverLogOn is not, so a kept file name alone does not turn
    // logging on.
    std::string keptLogFile = options.serverLogFile;
    options = GameOptions{};
    options.serverLogFile = keptLogFile;

    std::optional<std::string> contents = files.read(std::filesystem::path(directory) / "options.dat");
    if (!contents)
        return result;
    result.fileRead = true;
    // Lines are read 499 characters at a time, as the file format has it: the
    // rest of a longer line is read as a line of its own. A line's text ends at
    // its first NUL, as it did when the file was read with fgets.
    const std::string& text = *contents;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char line[500];
        // One byte of the buffer stays free for the terminating NUL.
        std::size_t length = std::min(sizeof line - 1, text.size() - pos);
        // The newline is counted in the length, so pos moves past it. An empty line therefore
        // still advances by 1 and the loop ends.
        if (const void* end = std::memchr(text.data() + pos, '\n', length))
            length = static_cast<const char*>(end) - (text.data() + pos) + 1;
        std::memcpy(line, text.data() + pos, length);
        pos += length;
        line[length] = '\0';
        char key[512];
        char value[512];
        // Both buffers are larger than the 499 characters a piece can hold, so no word is cut
        // here. Blank lines and lone keys give fewer than two words and are skipped.
        if (std::sscanf(line, "%511s %511s", key, value) != 2)
            continue;
        const std::string_view k = key;
        if (k == "addition") {
            options.additionOff = readInt(value);
        } else if (k == "subtraction") {
            options.subtractionOff = readInt(value);
        } else if (k == "multiplication") {
            options.multiplicationOff = readInt(value);
        } else if (k == "division") {
            options.divisionOff = readInt(value);
        } else if (k == "justmode") {
            options.justMode = readInt(value);
        } else if (k == "client_logging") {
            options.clientLogOn = readInt(value);
        } else if (k == "q_number") {
            int n = readInt(value);
            if (n > 0)
                options.questionsPerLevel = n;
        } else if (k == "r_number") {
            // The two fields can drift apart. After r_number 7, a later read without the key
            // leaves roulettePeriodShown at 0 but roulettePeriod at 7: every seventh question is
            // still a roulette, without an announcement.
            int n = readInt(value);
            if (n > 0) {
                options.roulettePeriodShown = n;
                roulettePeriod = n;
            }
        } else if (k == "logging") {
            options.serverLogFile = value;
            options.serverLogOn = options.serverLogFile.empty() ? 0 : 1;
        }
    }

    // A game needs at least one operation to ask; switching off all four
    // would leave the question generator nothing to draw.
    if (options.additionOff == 1 && options.subtractionOff == 1 && options.multiplicationOff == 1 &&
        options.divisionOff == 1) {
        // Clearing the fields, not just ignoring them, also keeps announcementLines from listing
        // four switched-off operations; it prints the line for operationSwitchesIgnored instead.
        options.additionOff = 0;
        options.subtractionOff = 0;
        options.multiplicationOff = 0;
        options.divisionOff = 0;
        options.operationSwitchesIgnored = 1;
        result.logLines.push_back(SJ(
            "options.dat: 全ての計算が出題されない設定のため、出題しない計算の指定を無視します。"));
    }
    return result;
}

std::string announcementLines(const GameOptions& options) {
    std::string out;
    if (options.additionOff == 1)
        out += SJ("【足し算は出題されません。】\r\n");
    if (options.subtractionOff == 1)
        out += SJ("【引き算は出題されません。】\r\n");
    if (options.multiplicationOff == 1)
        out += SJ("【かけ算は出題されません。】\r\n");
    if (options.divisionOff == 1)
        out += SJ("【割り算は出題されません。】\r\n");
    if (options.operationSwitchesIgnored == 1)
        out += SJ("【全ての計算を出題しない設定は無効のため、全ての計算が出題されます。】\r\n");
    if (options.questionsPerLevel > 0)
        out += text::format(SJ("【各レベルの問題数は%d問です。】\r\n").c_str(),
                            options.questionsPerLevel);
    if (options.roulettePeriodShown > 0)
        out += text::format(SJ("【ルーレット問題は%d問毎に出題されます。】\r\n").c_str(),
                            options.roulettePeriodShown);
    if (options.justMode == 1)
        out += SJ("【必ず、計算式の答えと同じ数字が選択肢に含まれます。】\r\n");
    if (options.serverLogOn == 1)
        out += SJ("【Server側でログが取られています。】\r\n");
    if (options.clientLogOn == 1)
        out += SJ("【Client側でもログが作成されます。】\r\n");
    return out;
}

int effectiveQuestionsPerLevel(int questionsPerLevel) {
    return questionsPerLevel > 0 ? questionsPerLevel : kDefaultQuestionsPerLevel;
}

// With 10 questions per level, questions 10, 20 and 30 end a level. A setting of 0 counts as 10,
// which also keeps the remainder from dividing by zero.
bool isLevelEnd(int questionCounter, int questionsPerLevel) {
    return questionCounter % effectiveQuestionsPerLevel(questionsPerLevel) == 0;
}

// With a period of 5, questions 5, 10 and 15 are roulettes. The check has to precede the
// remainder, which is undefined for a period of 0.
bool isRouletteQuestion(int questionCounter, int roulettePeriod) {
    if (roulettePeriod <= 0)
        return false;
    return questionCounter % roulettePeriod == 0;
}

// Both end levels are played, hence the + 1: levels 1 to 3 with 10 questions each make 30.
int questionsInGame(int startLevel, int endLevel, int questionsPerLevel) {
    return (endLevel - startLevel + 1) * effectiveQuestionsPerLevel(questionsPerLevel);
}

}  // namespace numora::server
