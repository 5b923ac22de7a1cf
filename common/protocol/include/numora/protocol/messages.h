#pragma once

// Each message's writer beside its reader. A message is its code and its
// payload, CP932, unescaped and without the back-quote: the wire frames it
// (numora/wire.h). A writer builds the whole message; a reader gives nothing
// for a payload it cannot read, and the message is then ignored. Whether the
// values make sense (a slot in range, say) is for the receiver to judge.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "numora/protocol/codes.h"

namespace numora::protocol {

// One message as it arrived, split into its code and payload.
struct Message {
    std::string_view code;
    std::string_view payload;
};

// A message with no payload ("WS", "GS", "RF", ...).
std::string message(Code code);
// A message whose payload is a text as it is ("SD", "Q:", "QD", "DF", "M:", "DC").
std::string message(Code code, std::string_view text);
std::optional<std::string> readPayloadText(const Message& m);

// Numbers as the windows read them: "n1,n2,...", each as "%d" reads it (blanks,
// a sign, digits, anything after the last ignored), all of them or none.
std::optional<std::vector<int>> readNumbers(std::string_view payload, int count);
std::optional<int> readNumber(std::string_view payload);
// A message whose payload is one number ("PN", "PA", "YI", "YR", "L:", "N:").
std::string message(Code code, int number);
std::optional<int> readPayloadNumber(const Message& m);

// Numbers as the server reads a window's: exactly count decimal integers
// joined by commas, each within the int range, and nothing else.
std::optional<std::vector<int>> readExactNumbers(std::string_view payload, int count);

// --- joining and the player list -------------------------------------------

// "PI": the name of the player in a slot; "*none*" on the wire for nobody.
inline constexpr std::string_view kNobody = "*none*";
struct PlayerName {
    int slot = 0;
    std::string name;  // empty for nobody
};
std::string playerName(int slot, std::string_view name);
// The whole name after the blank, as the race and the big screen keep it.
std::optional<PlayerName> readPlayerName(const Message& m);
// Its first word only, as a game window shows another player ("%511s").
std::optional<PlayerName> readPlayerWord(const Message& m);

// "CF", "HE", "VE": why the server turned a window away.
enum class Refusal { GameFull, NameTaken, WrongVersion };
std::optional<Refusal> readRefusal(const Message& m);

// "WS" before the game, "WG" in a level's break.
struct ReadyWait {
    bool levelBreak = false;
};
std::string readyWait(bool levelBreak);
std::optional<ReadyWait> readReadyWait(const Message& m);

// "SR": a slot's readiness while the start or the break waits.
struct ReadyState {
    int slot = 0;
    bool ready = false;
};
std::string readyState(int slot, bool ready);
std::optional<ReadyState> readReadyState(const Message& m);

// --- a question and its answers -----------------------------------------------

// "NO" the player answers the coming question, "NN" it rests.
struct AnswerMode {
    bool answering = true;
};
std::string answerMode(bool answering);
std::optional<AnswerMode> readAnswerMode(const Message& m);

// "QT": the question's type, its number in the game and the game's total.
struct QuestionHeader {
    int type = 0;  // 1 for a roulette question
    int number = 0;
    int total = 0;
};
std::string questionHeader(bool roulette, int number, int total);
std::optional<QuestionHeader> readQuestionHeader(const Message& m);

// "L:", "N:": a number that is shown as it was sent.
struct ShownNumber {
    int value = 0;
    std::string text;
};
std::optional<ShownNumber> readShownNumber(const Message& m);

// A family's line: "1A".."4A", "R1".."R4", "G1".."G4", ...
struct Line {
    int index = 0;  // 0..3
    std::string text;
};
std::string line(Family family, int index, std::string_view text);
std::optional<Line> readLine(const Message& m);

// "CG", "CC": a window's handshake, "/name/version".
std::string handshake(Code code, std::string_view name);

// "RP": a game window's reply to the ping, its own slot (-1 before it has one),
// read as atoi reads it.
std::string pingReply(int slot);
int readPingReply(const Message& m);

// "A:": a window's answer, choice 0..3 and the milliseconds it took.
struct Answer {
    int choice = 0;
    int timeMs = 0;
};
std::string answer(int choice, int timeMs);
std::optional<Answer> readAnswer(const Message& m);

// --- judging and scores ---------------------------------------------------------

// "AW": the choice nearest the exact result, and the farthest one.
struct AnswerResult {
    int correct = 0;
    int farthest = 0;
};
std::string answerResult(int correct, int farthest);
std::optional<AnswerResult> readAnswerResult(const Message& m);

// "PP": the winner's slot and judge line (5: nobody was right), and the last
// judge line whose correct answer after the winner still scored (-1: none).
struct Judged {
    int winnerSlot = 0;
    int winnerPosition = 0;
    int scoredLines = 0;
};
std::string judged(int winnerSlot, int winnerPosition, int scoredLines);
std::optional<Judged> readJudged(const Message& m);

// "G1".."G4": the score as shown, and the number it starts with.
struct Score {
    Line line;
    std::optional<int> value;
};
std::optional<Score> readScore(const Message& m);

// --- roulette -------------------------------------------------------------------

// "GR", "BR", "RY": which roulette a slot spins.
enum class Roulette { Plus, Minus, Rest };
struct RouletteDraw {
    Roulette kind = Roulette::Rest;
    std::optional<int> slot;  // nothing when unreadable; the phase begins all the same
};
std::string rouletteDraw(Roulette kind, int slot);
std::optional<RouletteDraw> readRouletteDraw(const Message& m);

// "RE": where a slot's roulette stopped, 0..29.
struct RouletteStop {
    int slot = 0;
    int index = 0;
};
std::string rouletteStop(int slot, int index);
std::optional<RouletteStop> readRouletteStop(const Message& m);

// "RR": where the player stopped the own roulette, read strictly.
std::string rouletteStopped(int index);
std::optional<int> readRouletteStopped(const Message& m);

}  // namespace numora::protocol
