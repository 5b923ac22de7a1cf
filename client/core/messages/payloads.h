#pragma once

// What the server's messages say, read from their payloads: one small struct
// and one pure reader per kind of message. A reader gives nothing for a payload
// it cannot read, and the message is then ignored; whether the values make
// sense (a slot in range, say) is for its handler to judge.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace numora::client::incoming {

// One message as it arrived, unescaped and split.
struct Received {
    int handle = -1;  // the connection it came on, which a reply or a close uses
    std::string_view code;
    std::string_view payload;
};

// Reads "n1,n2,...": all count numbers, each as "%d" reads it, or nothing.
std::optional<std::vector<int>> readNumbers(std::string_view payload, int count);
std::optional<int> readNumber(std::string_view payload);

// --- joining and the player list -----------------------------------------

struct PlayerName {  // "PI": a slot and the name in it, empty for none
    int slot = 0;
    std::string name;
};
struct OwnSlot {  // "YI"
    int handle = -1;
    int slot = 0;
};
struct Connection {  // "PG", "ED": only where to answer or what to close
    int handle = -1;
};
enum class Refusal { GameFull, NameTaken, WrongVersion };  // "CF", "HE", "VE"
struct ReadyWait {                                         // "WS", "WG"
    bool levelBreak = false;                               // between levels, not before the game
};
struct ReadyState {  // "SR"
    int slot = 0;
    bool ready = false;
};

std::optional<PlayerName> playerName(const Received& m);
std::optional<OwnSlot> ownSlot(const Received& m);
std::optional<Connection> connection(const Received& m);
std::optional<Refusal> refusal(const Received& m);
std::optional<ReadyWait> readyWait(const Received& m);
std::optional<ReadyState> readyState(const Received& m);

// --- a question and its answer --------------------------------------------

struct QuestionHeader {  // "QT"
    int type = 0;        // 1 for a roulette question
    int number = 0;
    int total = 0;
};
struct AnswerMode {  // "NO", "NN"
    bool answering = true;
};
struct ShownNumber {  // "L:", "N:": the number, and the payload as it is shown
    int value = 0;
    std::string text;
};
struct Line {       // "1A".."4A", "1D".."4D", "R1".."R4", ...: one line of four, and its text
    int index = 0;  // 0..3
    std::string text;
};

std::optional<QuestionHeader> questionHeader(const Received& m);
std::optional<AnswerMode> answerMode(const Received& m);
std::optional<ShownNumber> shownNumber(const Received& m);
// The line's digit leads the code ("1A") or ends it ("R1").
std::optional<Line> leadLine(const Received& m);
std::optional<Line> tailLine(const Received& m);
std::optional<std::string> payloadText(const Received& m);
std::optional<int> payloadNumber(const Received& m);

// --- judging and scores ----------------------------------------------------

struct AnswerResult {  // "AW"
    int correct = 0;
    int farthest = 0;
};
struct Judged {  // "PP"
    int winnerSlot = 0;
    int winnerPosition = 0;
    int scoredLines = 0;  // the judge lines up to this one scored
};
struct Score {  // "G1".."G4": the text shown, and the number it starts with
    Line line;
    std::optional<int> value;
};

std::optional<AnswerResult> answerResult(const Received& m);
std::optional<Judged> judged(const Received& m);
std::optional<Score> score(const Received& m);

// --- roulette ----------------------------------------------------------------

// What a slot's roulette holds, as the window keeps it per slot.
inline constexpr int kNoRoulette = 0;
inline constexpr int kPlusRoulette = 1;
inline constexpr int kMinusRoulette = -1;
inline constexpr int kRestRoulette = -2;

struct RouletteDraw {  // "GR", "BR", "RY"
    int kind = kNoRoulette;
    std::optional<int> slot;  // nothing when unreadable; the phase begins all the same
};
struct RouletteStop {  // "RE"
    int slot = 0;
    int index = 0;
};

std::optional<RouletteDraw> rouletteDraw(const Received& m);
std::optional<RouletteStop> rouletteStop(const Received& m);

}  // namespace numora::client::incoming
