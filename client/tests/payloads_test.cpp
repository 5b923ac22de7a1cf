// How the server's payloads are read, before any handler sees them.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "messages/payloads.h"

namespace numora::client::incoming {
namespace {

Received message(std::string_view code, std::string_view payload) {
    return Received{7, code, payload};
}

// Numbers are read as "%d" reads them, all of them or none: a server's
// "3,30" for a message that needs three numbers is not half handled.
TEST(ClientPayloads, NumbersAreAllOrNothing) {
    struct Row {
        const char* name;
        const char* payload;
        int count;
        std::optional<std::vector<int>> want;
    };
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

TEST(ClientPayloads, APlayerNameIsOneWordAndNoneIsEmpty) {
    struct Row {
        const char* name;
        const char* payload;
        std::optional<int> slot;
        std::string word;
    };
    const Row rows[] = {
        {"slot and name", "2 amy", 2, "amy"},
        {"first word only", "1 bob smith", 1, "bob"},
        {"no one", "3 *none*", 3, ""},
        {"no name", "0", 0, ""},
        {"slot unreadable", "x bob", std::nullopt, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto read = playerName(message("PI", row.payload));
        ASSERT_EQ(read.has_value(), row.slot.has_value());
        if (read) {
            EXPECT_EQ(read->slot, *row.slot);
            EXPECT_EQ(read->name, row.word);
        }
    }
    const std::string longName(600, 'n');
    EXPECT_EQ(playerName(message("PI", "1 " + longName))->name, longName.substr(0, 511));
}

// The digit of a family's code names the line, where it stands in the code.
TEST(ClientPayloads, AFamilysDigitNamesTheLine) {
    EXPECT_EQ(leadLine(message("1A", "19"))->index, 0);
    EXPECT_EQ(leadLine(message("4D", "+10"))->text, "+10");
    EXPECT_EQ(leadLine(message("4D", ""))->index, 3);
    EXPECT_EQ(tailLine(message("R3", "x"))->index, 2);
    EXPECT_FALSE(tailLine(message("R5", "x")));
    EXPECT_FALSE(leadLine(message("0A", "x")));
}

// A score's text is shown whatever it holds; only a leading number counts.
TEST(ClientPayloads, AScoreIsShownEvenWhenItIsNoNumber) {
    const auto counted = score(message("G2", " -50pts"));
    ASSERT_TRUE(counted);
    EXPECT_EQ(counted->line.index, 1);
    EXPECT_EQ(counted->line.text, " -50pts");
    EXPECT_EQ(counted->value, -50);
    const auto shownOnly = score(message("G4", "abc"));
    ASSERT_TRUE(shownOnly);
    EXPECT_EQ(shownOnly->line.text, "abc");
    EXPECT_FALSE(shownOnly->value);
}

// The roulette phase begins with any draw, even one whose slot is unreadable.
TEST(ClientPayloads, ARouletteDrawIsReadEvenWithoutASlot) {
    EXPECT_EQ(rouletteDraw(message("GR", "2"))->kind, kPlusRoulette);
    EXPECT_EQ(rouletteDraw(message("BR", "2"))->kind, kMinusRoulette);
    EXPECT_EQ(rouletteDraw(message("RY", "2"))->slot, 2);
    const auto unreadable = rouletteDraw(message("RY", "x"));
    ASSERT_TRUE(unreadable);
    EXPECT_EQ(unreadable->kind, kRestRoulette);
    EXPECT_FALSE(unreadable->slot);
}

// A reply or a close goes to the connection the message came on.
TEST(ClientPayloads, RepliesKnowTheirConnection) {
    EXPECT_EQ(connection(message("PG", ""))->handle, 7);
    EXPECT_EQ(ownSlot(message("YI", "-1"))->handle, 7);
    EXPECT_FALSE(ownSlot(message("YI", "")));
}

TEST(ClientPayloads, TheCodeSaysWhichOfAPair) {
    EXPECT_TRUE(answerMode(message("NO", ""))->answering);
    EXPECT_FALSE(answerMode(message("NN", ""))->answering);
    EXPECT_TRUE(readyWait(message("WG", ""))->levelBreak);
    EXPECT_FALSE(readyWait(message("WS", ""))->levelBreak);
    EXPECT_EQ(refusal(message("CF", "")), Refusal::GameFull);
    EXPECT_EQ(refusal(message("HE", "")), Refusal::NameTaken);
    EXPECT_EQ(refusal(message("VE", "")), Refusal::WrongVersion);
    EXPECT_TRUE(readyState(message("SR", "1,5"))->ready);
    EXPECT_FALSE(readyState(message("SR", "1,0"))->ready);
}

TEST(ClientPayloads, ShownNumbersKeepTheirText) {
    const auto level = shownNumber(message("L:", "3 "));
    ASSERT_TRUE(level);
    EXPECT_EQ(level->value, 3);
    EXPECT_EQ(level->text, "3 ");
    EXPECT_FALSE(shownNumber(message("N:", "-")));
}

}  // namespace
}  // namespace numora::client::incoming
