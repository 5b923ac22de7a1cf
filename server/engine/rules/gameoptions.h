#pragma once

#include <string>
#include <vector>

#include "numora/files.h"

namespace numora::server {

// The special rules of options.dat. All values are what the last read found;
// every field except serverLogFile is 0 after a read without its key.
struct GameOptions {
    int additionOff = 0;          // addition 1: no Add questions
    int subtractionOff = 0;       // subtraction 1
    int multiplicationOff = 0;    // multiplication 1
    int divisionOff = 0;          // division 1
    int questionsPerLevel = 0;    // q_number > 0: replaces the dialog's count
    int roulettePeriodShown = 0;  // r_number > 0: the announced roulette period
    int justMode = 0;             // justmode 1: one choice is always exact
    int serverLogOn = 0;          // logging with a non-empty value
    std::string serverLogFile;    // logging: the server log file name (kept across reads)
    int clientLogOn = 0;          // client_logging 1
    // 1 when the file switched off all four operations: a game needs at least
    // one, so those four switches were dropped (the four *Off fields are 0).
    int operationSwitchesIgnored = 0;

    // True when operation code 0..3 is switched off (value 1).
    bool operationOff(int operation) const;
};

// The engine's settings next to the options, with their values when the
// engine is created.
inline constexpr int kDefaultStartLevel = 1;
inline constexpr int kDefaultEndLevel = 3;
inline constexpr int kDefaultQuestionsPerLevel = 10;
inline constexpr int kDefaultRoulettePeriod = 5;

struct ReadOptionsResult {
    bool fileRead = false;              // options.dat existed and was read
    std::vector<std::string> logLines;  // CP932 lines for the server log (may be empty)
};

// Reads <directory>/options.dat into options. Every field except serverLogFile
// is reset first; a missing file leaves them all 0 and is not an error.
// r_number > 0 also sets roulettePeriod, which is otherwise left as it was, so
// the period survives a later read without r_number. Lines are "key value"
// (further words ignored); numbers read like atoi; a later line wins; a line
// with a key but no value is ignored. Options that switch off all four
// operations are dropped (see operationSwitchesIgnored) and a log line says so.
ReadOptionsResult readOptions(const std::string& directory, GameOptions& options,
                              int& roulettePeriod, Files& files = diskFiles());

// The announcement of the options in force, one "\r\n"-terminated CP932 line
// each, in their fixed order; empty when none is in force.
std::string announcementLines(const GameOptions& options);

// Guards for the counters the game divides by. A questions-per-level below 1
// (a settings dialog without a selection yields 0) counts as the default of 10;
// a roulette period below 1 means no roulette questions.
int effectiveQuestionsPerLevel(int questionsPerLevel);
// True when question number questionCounter (1-based) is the last of its level.
bool isLevelEnd(int questionCounter, int questionsPerLevel);
// True when question number questionCounter is a roulette question.
bool isRouletteQuestion(int questionCounter, int roulettePeriod);
// Number of questions of a game: (endLevel - startLevel + 1) x questions per level.
int questionsInGame(int startLevel, int endLevel, int questionsPerLevel);

}  // namespace numora::server
