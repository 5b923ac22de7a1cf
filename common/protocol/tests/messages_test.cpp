// How messages are written and read, before any handler sees them.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "numora/protocol/codes.h"
#include "numora/protocol/messages.h"

namespace numora::protocol {
namespace {

// Builds a received message from a code and payload given as text. The writers called message()
// take a Code first, so the type of the first argument decides which one a call reaches.
Message message(std::string_view code, std::string_view payload) {
    return Message{code, payload};
}

// What a writer wrote, as a receiver splits it.
Message split(const std::string& written) {
    // The first two bytes are the code and the rest is the payload, which is empty for a bare code
    // such as "GF". A string_view copies nothing, so the written string must outlive the use of
    // the result. The calls below use it up within the expression that wrote the string, and what
    // they keep longer is only read for its numbers and flags.
    return Message{std::string_view(written).substr(0, 2), std::string_view(written).substr(2)};
}

TEST(ProtocolCodes, EveryCodeIsTwoBytesAndListedOnce) {
    std::set<std::string_view> seen;
    // The position of a text in kCodeTexts must equal the value of its Code, so a new code has to
    // go to the same place in both. The set catches a text listed twice, since insert reports
    // false for one it already holds.
    for (std::size_t i = 0; i < kCodeTexts.size(); ++i) {
        const std::string_view text = kCodeTexts[i];
        SCOPED_TRACE(std::string(text));
        EXPECT_EQ(text.size(), 2u);
        EXPECT_TRUE(seen.insert(text).second);
        EXPECT_EQ(codeOf(text), static_cast<Code>(i));
        // No code can be taken for a line of a family.
        EXPECT_FALSE(familyOf(text));
    }
    // An unknown pair and a text that is too short both give no code.
    EXPECT_FALSE(codeOf("XX"));
    EXPECT_FALSE(codeOf("P"));
}

TEST(ProtocolCodes, AFamilysDigitNamesTheLineWhereItStands) {
    struct Row {
        Family family;
        int index;
        const char* code;
    };
    // The digit counts from 1 and the index from 0, so "4D" is index 3. It stands first for Choice
    // and Difference and second for the other families here.
    const Row rows[] = {
        {Family::Choice, 0, "1A"}, {Family::Difference, 3, "4D"}, {Family::JudgeLine, 2, "R3"},
        {Family::Change, 0, "P1"}, {Family::Score, 1, "G2"},      {Family::Correction, 3, "S4"},
        {Family::Rest, 0, "Y1"},   {Family::Bonus, 2, "B3"},      {Family::Target, 1, "O2"},
    };
    // Each row is checked both ways, so writer and reader must agree on which side the digit
    // stands.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(familyCode(row.family, row.index), row.code);
        const auto read = familyOf(row.code);
        ASSERT_TRUE(read);
        EXPECT_EQ(read->family, row.family);
        EXPECT_EQ(read->index, row.index);
    }
    // Refused are digits outside 1 to 4, a digit on the wrong side ("A1", "1R"), a wrong length,
    // and "PA" and "RE", which are codes of their own that merely begin with the letter of a
    // family.
    for (const char* code : {"R5", "R0", "5A", "A1", "1R", "G", "G11", "PA", "RE"})
        EXPECT_FALSE(familyOf(code)) << code;
}

// Numbers are read as "%d" reads them, all of them or none: a server's
// "3,30" for a message that needs three numbers is not half handled.
TEST(ProtocolMessages, NumbersAreAllOrNothing) {
    struct Row {
        const char* name;
        const char* payload;
        int count;
        std::optional<std::vector<int>> want;
    };
    // Blanks and a sign may stand before a number, but nothing may stand between a number and its
    // comma: "1 ,2" fails although " -1, +2" is read. What follows the last number wanted is
    // ignored, and a number too large for int is held at 2147483647 instead of being refused.
    const Row rows[] = {
        {"plain", "0,3,30", 3, std::vector<int>{0, 3, 30}},
        {"blanks and signs", " -1, +2", 2, std::vector<int>{-1, 2}},
        {"rest after the last ignored", "5,6xyz", 2, std::vector<int>{5, 6}},
        {"one short", "3,30", 3, std::nullopt},
        {"empty between", "1,,2", 2, std::nullopt},
        {"blank before the comma", "1 ,2", 2, std::nullopt},
        {"no digits", "x", 1, std::nullopt},
        {"empty", "", 1, std::nullopt},
        {"beyond int held", "99999999999", 1, std::vector<int>{2147483647}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readNumbers(row.payload, row.count), row.want);
    }
}

// The server reads a window's numbers strictly: exactly so many, nothing else.
TEST(ProtocolMessages, AWindowsNumbersAreExact) {
    struct Row {
        const char* name;
        const char* payload;
        int count;
        std::optional<std::vector<int>> want;
    };
    // Several payloads that readNumbers would accept must fail here: a leading blank, a plus sign
    // and text after the last number. A value one past the int range is refused, not held, while
    // both ends of the range itself are still read.
    const Row rows[] = {
        {"plain", "2,1234", 2, std::vector<int>{2, 1234}},
        {"negative", "-1", 1, std::vector<int>{-1}},
        {"int range ends", "2147483647,-2147483648", 2, std::vector<int>{2147483647, -2147483648}},
        {"beyond int", "2147483648", 1, std::nullopt},
        {"far beyond int", "99999999999999999999", 1, std::nullopt},
        {"a blank", " 1", 1, std::nullopt},
        {"a plus", "+1", 1, std::nullopt},
        {"something after", "1,2x", 2, std::nullopt},
        {"one too many", "1,2,3", 2, std::nullopt},
        {"one short", "1", 2, std::nullopt},
        {"empty", "", 1, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(readExactNumbers(row.payload, row.count), row.want);
    }
}

TEST(ProtocolMessages, APlayerNameIsOneWordForTheWindowAndWholeForTheScreen) {
    struct Row {
        const char* name;
        const char* payload;
        std::optional<int> slot;
        std::string word;
        std::string whole;
    };
    // Both readers take the slot first and differ in the rest. The word skips blanks and stops at
    // the next one, while the whole name drops only the single blank after the slot: "0  x" gives
    // "x" and " x". "*none*" reads as an empty name in both, the same as no name at all.
    const Row rows[] = {
        {"slot and name", "2 amy", 2, "amy", "amy"},
        {"first word only", "1 bob smith", 1, "bob", "bob smith"},
        {"no one", "3 *none*", 3, "", ""},
        {"no name", "0", 0, "", ""},
        {"two blanks", "0  x", 0, "x", " x"},
        {"slot unreadable", "x bob", std::nullopt, "", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto word = readPlayerWord(message("PI", row.payload));
        const auto whole = readPlayerName(message("PI", row.payload));
        // These two checks tie both readers to the row's slot, so that testing word alone is
        // enough before either result is dereferenced.
        ASSERT_EQ(word.has_value(), row.slot.has_value());
        ASSERT_EQ(whole.has_value(), row.slot.has_value());
        if (word) {
            EXPECT_EQ(word->slot, *row.slot);
            EXPECT_EQ(word->name, row.word);
            EXPECT_EQ(whole->slot, *row.slot);
            EXPECT_EQ(whole->name, row.whole);
        }
    }
    // The word is cut to its first 511 bytes, here from a name of 600.
    const std::string longName(600, 'n');
    EXPECT_EQ(readPlayerWord(message("PI", "1 " + longName))->name, longName.substr(0, 511));
}

// The digit of a family's code names the line, where it stands in the code.
TEST(ProtocolMessages, AFamilysLineKnowsItsIndex) {
    // An empty payload is still a line, as "4D" shows, because the index comes from the code
    // alone. A digit outside 1 to 4 makes it no line at all.
    EXPECT_EQ(readLine(message("1A", "19"))->index, 0);
    EXPECT_EQ(readLine(message("4D", "+10"))->text, "+10");
    EXPECT_EQ(readLine(message("4D", ""))->index, 3);
    EXPECT_EQ(readLine(message("R3", "x"))->index, 2);
    EXPECT_FALSE(readLine(message("R5", "x")));
    EXPECT_FALSE(readLine(message("0A", "x")));
}

// A score's text is shown whatever it holds; only a leading number counts.
TEST(ProtocolMessages, AScoreIsShownEvenWhenItIsNoNumber) {
    // The number is read past the leading blank and up to the first byte that is no digit, giving
    // -50, while the text keeps the blank and the "pts".
    const auto counted = readScore(message("G2", " -50pts"));
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->line.index, 1);
    EXPECT_EQ(counted->line.text, " -50pts");
    EXPECT_EQ(counted->value, -50);
    // The score itself is present and only its value is missing, so a caller has to test the two
    // separately.
    const auto shownOnly = readScore(message("G4", "abc"));
    ASSERT_TRUE(shownOnly);
    EXPECT_EQ(shownOnly->line.text, "abc");
    EXPECT_FALSE(shownOnly->value);
}

// The roulette phase begins with any draw, even one whose slot is unreadable.
TEST(ProtocolMessages, ARouletteDrawIsReadEvenWithoutASlot) {
    EXPECT_EQ(readRouletteDraw(message("GR", "2"))->kind, Roulette::Plus);
    EXPECT_EQ(readRouletteDraw(message("BR", "2"))->kind, Roulette::Minus);
    EXPECT_EQ(readRouletteDraw(message("RY", "2"))->slot, 2);
    // Two levels of optional are at work: the draw is read because its code is known, and the slot
    // inside it is empty because "x" is no number. A caller that needs the slot must test it on
    // its own.
    const auto unreadable = readRouletteDraw(message("RY", "x"));
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->kind, Roulette::Rest);
    EXPECT_FALSE(unreadable->slot);
}

TEST(ProtocolMessages, TheCodeSaysWhichOfAPair) {
    // The payloads of these pairs and refusals are empty, so the code alone decides the result.
    EXPECT_TRUE(readAnswerMode(message("NO", ""))->answering);
    EXPECT_FALSE(readAnswerMode(message("NN", ""))->answering);
    EXPECT_TRUE(readReadyWait(message("WG", ""))->levelBreak);
    EXPECT_FALSE(readReadyWait(message("WS", ""))->levelBreak);
    EXPECT_EQ(readRefusal(message("CF", "")), Refusal::GameFull);
    EXPECT_EQ(readRefusal(message("HE", "")), Refusal::NameTaken);
    EXPECT_EQ(readRefusal(message("VE", "")), Refusal::WrongVersion);
    // The ready state has a single code, and the second number decides: any value but 0 counts as
    // ready, as 5 does here.
    EXPECT_TRUE(readReadyState(message("SR", "1,5"))->ready);
    EXPECT_FALSE(readReadyState(message("SR", "1,0"))->ready);
}

TEST(ProtocolMessages, ShownNumbersKeepTheirText) {
    // The value is for reckoning and the text for showing, so the blank after the 3 stays in the
    // text. Without a number nothing is read, unlike a score, which is kept for its text.
    const auto level = readShownNumber(message("L:", "3 "));
    ASSERT_TRUE(level);
    EXPECT_EQ(level->value, 3);
    EXPECT_EQ(level->text, "3 ");
    EXPECT_FALSE(readShownNumber(message("N:", "-")));
}

// Every writer's message, byte for byte, and its reader giving back what it was given.
TEST(ProtocolMessages, WhatIsWrittenReadsBack) {
    struct Row {
        std::string written;
        const char* wire;
    };
    // Slots and choices are sent counting from 0, but the digit in a family's code counts from 1:
    // answer(3, 1234) is "A:3,1234" while line(Family::Choice, 3, "400") is "4A400". A bool
    // travels either as the choice of code, as in "WS" and "WG", or as 0 and 1 in the payload, as
    // in "SR3,1".
    const Row rows[] = {
        {playerName(2, "a b"), "PI2 a b"},
        {playerName(0, std::string(kNobody)), "PI0 *none*"},
        {message(Code::OwnSlot, -1), "YI-1"},
        {message(Code::PlayerCount, 4), "PN4"},
        {readyWait(false), "WS"},
        {readyWait(true), "WG"},
        {readyState(3, true), "SR3,1"},
        {readyState(1, false), "SR1,0"},
        {answerMode(true), "NO"},
        {answerMode(false), "NN"},
        {questionHeader(true, 5, 30), "QT1,5,30"},
        {message(Code::Level, 3), "L:3"},
        {message(Code::QuestionText, "1 + 2"), "Q:1 + 2"},
        {line(Family::Choice, 3, "400"), "4A400"},
        {line(Family::JudgeLine, 0, "x"), "R1x"},
        {message(Code::Answered, 2), "PA2"},
        {answer(3, 1234), "A:3,1234"},
        {answerResult(0, 3), "AW0,3"},
        {judged(5, 5, -1), "PP5,5,-1"},
        {rouletteDraw(Roulette::Plus, 0), "GR0"},
        {rouletteDraw(Roulette::Minus, 1), "BR1"},
        {rouletteDraw(Roulette::Rest, 2), "RY2"},
        {rouletteStop(1, 29), "RE1,29"},
        {rouletteStopped(17), "RR17"},
        {pingReply(-1), "RP-1"},
        {message(Code::Results), "GF"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.written, row.wire);

    EXPECT_EQ(readPlayerName(split(playerName(2, "a b")))->name, "a b");
    // The name for an empty place goes out as "*none*" and comes back empty, so here the reader
    // does not return the text the writer was given.
    EXPECT_EQ(readPlayerName(split(playerName(1, std::string(kNobody))))->name, "");
    EXPECT_TRUE(readReadyState(split(readyState(3, true)))->ready);
    EXPECT_EQ(readReadyWait(split(readyWait(true)))->levelBreak, true);
    EXPECT_EQ(readAnswerMode(split(answerMode(false)))->answering, false);
    const auto header = readQuestionHeader(split(questionHeader(true, 5, 30)));
    // The writer takes a bool for the type, but the reader hands it back as a number, 1 for true.
    EXPECT_EQ(header->type, 1);
    EXPECT_EQ(header->number, 5);
    EXPECT_EQ(header->total, 30);
    const auto chosen = readAnswer(split(answer(3, 1234)));
    EXPECT_EQ(chosen->choice, 3);
    EXPECT_EQ(chosen->timeMs, 1234);
    const auto result = readAnswerResult(split(answerResult(2, 1)));
    EXPECT_EQ(result->correct, 2);
    EXPECT_EQ(result->farthest, 1);
    // The -1 must survive the trip with its sign.
    const auto judging = readJudged(split(judged(5, 5, -1)));
    EXPECT_EQ(judging->winnerSlot, 5);
    EXPECT_EQ(judging->scoredLines, -1);
    EXPECT_EQ(readRouletteDraw(split(rouletteDraw(Roulette::Minus, 3)))->slot, 3);
    const auto stop = readRouletteStop(split(rouletteStop(1, 29)));
    EXPECT_EQ(stop->slot, 1);
    EXPECT_EQ(stop->index, 29);
    EXPECT_EQ(readRouletteStopped(split(rouletteStopped(17))), 17);
    EXPECT_EQ(readLine(split(line(Family::Target, 3, "bob")))->index, 3);
}

// A window's answer and roulette stop are read strictly; a ping reply as atoi reads it.
TEST(ProtocolMessages, AWindowsRepliesAreReadAsTheServerTakesThem) {
    // An answer needs exactly two numbers, so one too many is refused just like one too few.
    EXPECT_FALSE(readAnswer(message("A:", "1,2,3")));
    EXPECT_FALSE(readAnswer(message("A:", "1")));
    EXPECT_FALSE(readRouletteStopped(message("RR", "3x")));
    // A ping reply is not refused for its text: digits count up to the first other byte, and a
    // payload without digits gives 0, the same as a real "0".
    EXPECT_EQ(readPingReply(message("RP", "2abc")), 2);
    EXPECT_EQ(readPingReply(message("RP", "x")), 0);
}

}  // namespace
}  // namespace numora::protocol
