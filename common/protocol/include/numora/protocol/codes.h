#pragma once

// Every code the server, the game windows and the chat windows exchange,
// listed once. A code is two bytes, compared exactly; the families of four
// ("1A".."4A", "R1".."R4", ...) carry a digit 1..4 that names a slot or a
// line, and are listed apart.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace numora::protocol {

// X(name, code)
#define NUMORA_PROTOCOL_CODES(X)                                         \
    /* The server's answers to a handshake, and the player list. */      \
    X(WrongVersion, "VE")                                                \
    X(ServerText, "SD")                                                  \
    X(NameTaken, "HE")                                                   \
    X(GameFull, "CF")                                                    \
    X(PlayerName, "PI")                                                  \
    X(OwnSlot, "YI")                                                     \
    X(Rejoined, "RC")                                                    \
    X(PlayerCount, "PN")                                                 \
    X(LogName, "DF")                                                     \
    /* Readiness before the game and in a level's break. */              \
    X(StartWait, "WS")                                                   \
    X(BreakWait, "WG")                                                   \
    X(WaitCancelled, "WC")                                               \
    X(ReadyState, "SR")                                                  \
    /* A question and its answers. */                                    \
    X(QuestionAnnounced, "GS")                                           \
    X(Answering, "NO")                                                   \
    X(Resting, "NN")                                                     \
    X(QuestionHeader, "QT")                                              \
    X(Level, "L:")                                                       \
    X(Difficulty, "N:")                                                  \
    X(QuestionText, "Q:")                                                \
    X(Countdown, "RG")                                                   \
    X(Answered, "PA")                                                    \
    /* Judging. QD also carries the level range a new window is told. */ \
    X(Solution, "QD")                                                    \
    X(AnswerResult, "AW")                                                \
    X(Judged, "PP")                                                      \
    /* Roulette. */                                                      \
    X(PlusRoulette, "GR")                                                \
    X(MinusRoulette, "BR")                                               \
    X(NoRoulette, "RY")                                                  \
    X(RouletteStop, "RE")                                                \
    X(RouletteEnd, "RF")                                                 \
    /* Results, and the operator's ping and end. */                      \
    X(Results, "GF")                                                     \
    X(OwnRank, "YR")                                                     \
    X(Ping, "PG")                                                        \
    X(End, "ED")                                                         \
    /* To the chat windows. */                                           \
    X(Chat, "M:")                                                        \
    X(Lost, "DC")                                                        \
    /* From the windows to the server ("M:" too). */                     \
    X(GameHandshake, "CG")                                               \
    X(ChatHandshake, "CC")                                               \
    X(QuestionReceived, "QO")                                            \
    X(Answer, "A:")                                                      \
    X(TimeOver, "TO")                                                    \
    X(RouletteStopped, "RR")                                             \
    X(Ready, "GO")                                                       \
    X(PingReply, "RP")

enum class Code : std::uint8_t {
#define NUMORA_PROTOCOL_NAME(name, code) name,
    NUMORA_PROTOCOL_CODES(NUMORA_PROTOCOL_NAME)
#undef NUMORA_PROTOCOL_NAME
};

inline constexpr std::array kCodeTexts = {
#define NUMORA_PROTOCOL_TEXT(name, code) std::string_view(code),
    NUMORA_PROTOCOL_CODES(NUMORA_PROTOCOL_TEXT)
#undef NUMORA_PROTOCOL_TEXT
};

constexpr std::string_view codeText(Code code) {
    return kCodeTexts[static_cast<std::size_t>(code)];
}

// The code a message starts with, or nothing for a code no one sends.
std::optional<Code> codeOf(std::string_view code);

// X(name, letter, digit first): "1A" has its digit first, "R1" last. A
// Difference line is a choice's difference after the judging and a line of the
// final ranking after the results; a JudgeLine is a line of the question's
// ranking after the judging and the slot's summary after a roulette; Change is
// the slot's score change of the question, Target the player its roulette picked.
#define NUMORA_PROTOCOL_FAMILIES(X) \
    X(Choice, 'A', true)            \
    X(Difference, 'D', true)        \
    X(JudgeLine, 'R', false)        \
    X(Change, 'P', false)           \
    X(Score, 'G', false)            \
    X(Correction, 'S', false)       \
    X(Rest, 'Y', false)             \
    X(Bonus, 'B', false)            \
    X(Target, 'O', false)

enum class Family : std::uint8_t {
#define NUMORA_PROTOCOL_NAME(name, letter, digitFirst) name,
    NUMORA_PROTOCOL_FAMILIES(NUMORA_PROTOCOL_NAME)
#undef NUMORA_PROTOCOL_NAME
};

struct FamilyForm {
    char letter;
    bool digitFirst;
};

inline constexpr std::array kFamilyForms = {
#define NUMORA_PROTOCOL_FORM(name, letter, digitFirst) FamilyForm{letter, digitFirst},
    NUMORA_PROTOCOL_FAMILIES(NUMORA_PROTOCOL_FORM)
#undef NUMORA_PROTOCOL_FORM
};

// The code of a family's line or slot 0..3 ("1A" for Choice and 0).
std::string familyCode(Family family, int index);

// A family's code taken apart: which family, and the index 0..3 its digit names.
struct FamilyCode {
    Family family;
    int index = 0;
};
std::optional<FamilyCode> familyOf(std::string_view code);

}  // namespace numora::protocol
