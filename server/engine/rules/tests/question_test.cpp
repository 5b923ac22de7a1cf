/*
 * Checks how arithmetic questions are drawn, worked out and shown. Tests with ScriptedRandom line
 * up raw outputs before the call, so they pin the order of the draws as well as the result, and
 * left() == 0 proves that no expected draw was skipped. Tests with a seeded GameRandom check rules
 * over many questions or compare a run with fixed texts. A Question is filled first and then
 * handed to the formatters for its wording.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "numora/fakes.h"
#include "numora/text.h"
#include "question.h"
#include "scriptedrandom.h"

namespace numora::server {
namespace {

using testing::ScriptedRandom;

// The exact text of a question as the players see it, in UTF-8 for readable failures.
std::string shown(const Question& q) {
    QuestionTexts t = formatQuestionTexts(q);
    std::string out = text::toUtf8(t.question);
    for (const std::string& c : t.choices)
        out += " | " + c;
    return out;
}

// The flags are negative: op = Divide sets the other three Off flags and clears divisionOff. An op
// outside the four would switch all of them off, which the generator treats as no restriction.
GameOptions onlyOperation(int op) {
    GameOptions o;
    o.additionOff = op != Add;
    o.subtractionOff = op != Subtract;
    o.multiplicationOff = op != Multiply;
    o.divisionOff = op != Divide;
    return o;
}

// The draws come in a fixed order: operation, digits of A, digits of B, the exact slot (with
// justMode), then a sign and a size for each choice. One draw more or less shifts the meaning of
// all later outputs.
TEST(QuestionGenerator, DivisionWithJustModeFollowsItsDrawsInOrder) {
    // 7 / 3 at level 1: the exact slot shows 2.3 (cut to one decimal).
    ScriptedRandom random;
    random.pick(3, 4);                // operation: Divide
    random.pick(7, 10).pick(3, 10);   // the one digit of A, then of B
    random.raw(0);                    // exactSlot 0
    random.plus().closed(0.7);        // choice 0 (exact: its offset is dropped)
    // The size draw scales the answer: 0.5 x 2.333333 is about 1.166666, and the sum 3.499999 is
    // cut to 3.4 where rounding would show 3.5.
    random.plus().raw(0x80000000u);   // choice 1: +1.166666 -> 3.4
    random.minus().raw(0x80000000u);  // choice 2: -1.166666 -> 1.1
    random.plus().raw(0xFFFFFFFFu);   // choice 3: +2.333333 -> 4.6
    GameOptions options;
    options.justMode = 1;
    Question q;
    q.spreadIndex = 0;
    generateQuestion(q, 1, false, options, random);
    EXPECT_EQ(random.left(), 0u);
    EXPECT_EQ(q.answer, 2.333333);
    EXPECT_EQ(shown(q), "7　÷　3　＝ ？ | 2.3 | 3.4 | 1.1 | 4.6");
    EXPECT_EQ(q.correctIndex, 0);
    EXPECT_EQ(q.farthestIndex, 3);

    AnswerTexts a = formatAnswerTexts(q);
    EXPECT_EQ(a.answer, SJ("7　÷　3　＝ 2.333333"));
    // Differences are measured from the choice as cut and shown: 2.333333 - 2.3 = 0.033333, and
    // 4.6 - 2.333333 = 2.266667 makes choice 3 the farthest.
    EXPECT_EQ(a.differences[0], SJ("2.3 (差：0.033333)"));
    EXPECT_EQ(a.differences[1], SJ("3.4 (差：1.066667)"));
    EXPECT_EQ(a.differences[2], SJ("1.1 (差：1.233333)"));
    EXPECT_EQ(a.differences[3], SJ("4.6 (差：2.266667)"));
    EXPECT_EQ(a.correctIndex, 0);
}

// The script is the one above without its first three outputs; equal texts show that both ways
// apply the same rules to the choices.
TEST(QuestionFromOperands, DrawsOnlyTheChoicesAsAGeneratedQuestionDoes) {
    // The same division as above, given: no operation or digit is drawn.
    ScriptedRandom random;
    random.raw(0);                    // exactSlot 0
    random.plus().closed(0.7);        // choice 0 (exact)
    random.plus().raw(0x80000000u);   // choice 1 -> 3.4
    random.minus().raw(0x80000000u);  // choice 2 -> 1.1
    random.plus().raw(0xFFFFFFFFu);   // choice 3 -> 4.6
    GameOptions options;
    options.justMode = 1;
    Question q;
    q.spreadIndex = 0;
    ASSERT_TRUE(questionFromOperands(q, 7, Divide, 3, 1, true, options, random));
    EXPECT_EQ(random.left(), 0u);
    EXPECT_EQ(shown(q), "7　÷　3　＝ ？ | 2.3 | 3.4 | 1.1 | 4.6");
    EXPECT_EQ(q.correctIndex, 0);
    EXPECT_EQ(q.farthestIndex, 3);
    EXPECT_TRUE(q.specialFlag);
    EXPECT_EQ(q.level, 1);
}

// A refused call returns false and leaves the question as it was, which the marker 42 shows.
TEST(QuestionFromOperands, RefusesWhatTheGameNeverAsks) {
    struct Case {
        int a, operation, b;
    };
    // In turn: division by zero, two answers of zero, 99999 x 99999 = 9999800001 above the limit
    // of 100000000, an operation code past the four, and a negative operand.
    for (const Case& c : {Case{5, Divide, 0}, Case{5, Subtract, 5}, Case{0, Multiply, 9},
                          Case{99999, Multiply, 99999}, Case{3, 4, 2}, Case{-1, Add, 2}}) {
        GameRandom random(1);
        Question q;
        q.operandA = 42;
        EXPECT_FALSE(
            questionFromOperands(q, c.a, c.operation, c.b, 3, false, GameOptions{}, random))
            << c.a << " " << c.operation << " " << c.b;
        EXPECT_EQ(q.operandA, 42);
    }
    // A negative answer is asked as a generated one is.
    GameRandom random(1);
    Question q;
    // Level 9 is above the range and is brought down to 5 rather than refused.
    ASSERT_TRUE(questionFromOperands(q, 3, Subtract, 8, 9, false, GameOptions{}, random));
    EXPECT_EQ(q.answer, -5.0);
    EXPECT_EQ(q.level, 5);
}

// Each redraw goes back a different distance: a switched-off operation repeats the operation draw,
// a zero answer repeats the digits, and a tie repeats the choices from choice 0 with a spread w
// that is 0.01 wider.
TEST(QuestionGenerator, RedrawsSwitchedOffOperationsZeroAnswersAndEqualDifferences) {
    ScriptedRandom random;
    random.pick(3, 4).pick(0, 4);    // Divide is off: drawn again, Add
    random.pick(0, 10).pick(0, 10);  // 0 + 0 is drawn again
    random.pick(3, 10).pick(4, 10);  // 3 + 4 = 7
    // The offset is cut before it is added: 0.5 x 7 = 3.5 becomes 3, so plus gives 10 and minus
    // gives 4, both 3 away from 7.
    random.plus().closed(0.5);       // +3 -> 10, difference 3
    random.minus().closed(0.5);      // -3 -> difference 3 again: restart
    random.plus().raw(0);            // w = 1.01 now: +0 -> 7
    random.plus().closed(0.2);       // +1 -> 8
    random.minus().closed(0.4);      // -2 -> 5
    random.plus().closed(1.0);       // +7 -> 14
    GameOptions options;
    options.divisionOff = 1;
    Question q;
    q.spreadIndex = 0;
    generateQuestion(q, 1, false, options, random);
    EXPECT_EQ(random.left(), 0u);
    EXPECT_EQ(shown(q), "3　＋　4　＝ ？ | 7 | 8 | 5 | 14");
    EXPECT_EQ(q.correctIndex, 0);
    EXPECT_EQ(q.farthestIndex, 3);
    EXPECT_EQ(formatAnswerTexts(q).differences[2], SJ("5 (差：2)"));
}

// 1.1 and 0.9 lie 0.1 from 1 as the players see it, though the binary
// differences are not equal: the choices are drawn again, as for any tie.
TEST(QuestionGenerator, DifferencesEqualAsShownAreDrawnAgain) {
    // In binary 1.1 - 1 lands just above 0.1 and 1 - 0.9 just below, so a comparison of doubles
    // would let this pair through. The tie has to be found on the formatted text.
    ScriptedRandom random;
    random.pick(3, 4);               // Divide
    random.pick(5, 10).pick(5, 10);  // 5 / 5 = 1
    random.plus().closed(0.15);      // 1.15 -> 1.1
    random.minus().closed(0.05);     // 0.95 -> 0.9: "0.1" again, restart
    random.plus().raw(0);            // 1
    random.plus().closed(0.35);      // 1.35 x 1.01 -> 1.3
    random.minus().closed(0.5);      // 0.495 -> 0.4
    random.plus().closed(1.0);       // 2.01 -> 2
    GameOptions options;
    Question q;
    q.spreadIndex = 0;
    generateQuestion(q, 1, false, options, random);
    EXPECT_EQ(random.left(), 0u);
    EXPECT_EQ(shown(q), "5　÷　5　＝ ？ | 1 | 1.3 | 0.4 | 2");
    EXPECT_EQ(q.correctIndex, 0);
    EXPECT_EQ(q.farthestIndex, 3);
}

// The offset is a share of the signed answer, so a plus draw moves a negative answer further down:
// 0.3 x -7 = -2.1 is cut to -2 and gives -9, while a minus draw of 0.15 gives -6.
TEST(QuestionGenerator, NegativeResultsShowTheirMinusSign) {
    ScriptedRandom random;
    random.pick(1, 4).pick(2, 10).pick(9, 10);       // 2 - 9 = -7
    random.plus().raw(0).plus().closed(0.3);         // -7, -9
    random.minus().closed(0.15).plus().closed(0.9);  // -6, -13
    Question q;
    generateQuestion(q, 1, false, GameOptions{}, random);
    EXPECT_EQ(shown(q), "2　－　9　＝ ？ | -7 | -9 | -6 | -13");
    EXPECT_EQ(formatAnswerTexts(q).answer, SJ("2　－　9　＝ -7"));
}

// A division choice cut toward zero from a small negative value is a zero
// with its sign bit set; it is offered, judged and kept as "0", never "-0".
TEST(QuestionGenerator, AChoiceCutToZeroFromBelowIsZero) {
    // At level 2 division choices keep two decimals, so -0.0025 x 100 = -0.25 is cut to -0.0
    // unless the sign is cleared.
    ScriptedRandom random;
    random.pick(3, 4);                // Divide
    random.pick(1, 10).pick(4, 10);   // 1 / 4 = 0.25
    random.plus().closed(0.4);        // 0.35, 0.1 away
    random.minus().closed(0.4);       // 0.15, 0.1 away too: drawn again, wider
    random.plus().closed(0.5);        // +0.12625 -> 0.37
    random.minus().closed(0.5);       // -0.12625 -> 0.12
    random.plus().closed(0.9);        // +0.22725 -> 0.47
    random.minus().raw(0xFFFFFFFFu);  // -0.2525 -> -0.0025, cut to zero
    Question q;
    q.spreadIndex = 0;
    generateQuestion(q, 2, false, GameOptions{}, random);
    EXPECT_EQ(random.left(), 0u);
    EXPECT_EQ(shown(q), "1　÷　4　＝ ？ | 0.37 | 0.12 | 0.47 | 0");
    // An equality check could not tell -0.0 from 0.0; signbit can.
    EXPECT_FALSE(std::signbit(q.choices[3]));
    EXPECT_EQ(q.farthestIndex, 3);
    const AnswerTexts a = formatAnswerTexts(q);
    EXPECT_EQ(a.differences[3], SJ("0 (差：0.25)"));
}

// Over many division questions of the first levels, where the choices lie
// close to zero: zeros turn up, and none is negative.
TEST(QuestionGenerator, NoDivisionChoiceIsEverANegativeZero) {
    int zeros = 0;
    for (int level = 1; level <= 3; ++level) {
        GameRandom random(static_cast<std::uint32_t>(level));
        for (int n = 0; n < 3000; ++n) {
            Question q;
            q.spreadIndex = drawSpreadIndex(random);
            generateQuestion(q, level, false, onlyOperation(Divide), random);
            const QuestionTexts texts = formatQuestionTexts(q);
            const AnswerTexts answer = formatAnswerTexts(q);
            for (int i = 0; i < 4; ++i) {
                SCOPED_TRACE(shown(q));
                if (q.choices[i] == 0.0) {
                    ++zeros;
                    ASSERT_FALSE(std::signbit(q.choices[i]));
                }
                ASSERT_NE(texts.choices[i], "-0");
                // The trailing space limits the match to a bare -0 before the bracket, so that a
                // choice such as -0.5 may pass.
                ASSERT_EQ(answer.differences[i].rfind("-0 ", 0), std::string::npos);
            }
        }
    }
    // Without this the loop could pass without having met a single zero.
    EXPECT_GT(zeros, 0);
}

// Long numbers matter here too: 99980001, which is 9999 x 9999, keeps its eight digits instead of
// turning into an exponent, while -1e-7 takes one and keeps its sign.
TEST(QuestionTexts, NumbersAreShownWithoutASignOnZero) {
    const struct {
        double value;
        const char* text;
    } cases[] = {{-0.0, "0"},
                 {0.0, "0"},
                 {-0.5, "-0.5"},
                 {0.25, "0.25"},
                 {2.333333, "2.333333"},
                 {-8.0, "-8"},
                 {99980001.0, "99980001"},
                 {-1e-7, "-1e-07"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatNumber(c.value), c.text) << c.value;
}

// Just the players that are CPU and answering use up draws. Slot 0 is no CPU and slot 2 rests, so
// the script holds nothing for them; an extra draw there would shift the numbers of slot 3.
TEST(QuestionGenerator, CpuPlayersDrawAfterTheQuestionInSlotOrder) {
    ScriptedRandom random;
    random.pick(0, 4).pick(3, 10).pick(4, 10);      // 3 + 4
    random.plus().raw(0).plus().closed(0.2);        // 7, 8
    random.minus().closed(0.4).plus().closed(1.0);  // 5, 14
    // Slot 1: u1 = 0 draws both again, then u1, u2, u3 and one per choice.
    random.raw(0).closed(0.5);
    random.closed(0.5).closed(0.5);                          // u1, u2
    random.closed(0.25);                                     // u3
    random.closed(0.1).closed(0.2).closed(0.3).closed(0.4);  // one per choice
    // Slot 3: u1, u2, u3 and one per choice.
    random.closed(0.5).closed(0.5).closed(0.25).closed(0.1).closed(0.2).closed(0.3).closed(0.4);
    Players players;
    for (PlayerSlot& p : players)
        p.occupied = true;
    players[1].isCpu = players[1].answering = true;
    players[1].averageTime = 2000;
    players[3].isCpu = players[3].answering = true;
    players[3].averageTime = 3000;
    // Corrections count in hundredths of a second and times in milliseconds, so -12 takes off 120:
    // 3000 - 120 = 2880.
    players[3].timeCorrection = -12;
    players[2].isCpu = true;  // resting: no draws
    Question q;
    generateQuestion(q, 1, false, GameOptions{}, random, players);
    EXPECT_EQ(random.left(), 0u);
    EXPECT_EQ(players[1].rawTime, 2000);
    EXPECT_EQ(players[1].choice, q.correctIndex);
    EXPECT_EQ(players[3].rawTime, 3000);
    EXPECT_EQ(players[3].totalTime, 2880);
    EXPECT_EQ(players[2].choice, kChoiceNone);
}

// An unknown operation is reported, not thrown: each formatter shows its own box, two in all, and
// marks its result with ok = false or correctIndex = -1. Callers have to check that mark before
// using the texts.
TEST(QuestionGenerator, BadOperationCodeGivesNoTextsAndTheErrorBox) {
    Question q;
    q.operation = 4;
    fakes::ScriptedMessageBoxes boxes;
    EXPECT_FALSE(formatQuestionTexts(q, &boxes).ok);
    AnswerTexts a = formatAnswerTexts(q, &boxes);
    EXPECT_EQ(a.correctIndex, -1);
    EXPECT_TRUE(a.answer.empty());
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0], SJ("計算式作製エラー"));
}

// Over many seeds, every level, operation and justmode: the rules every
// question must keep.
TEST(QuestionGenerator, EveryQuestionKeepsTheRules) {
    for (int op = 0; op < 4; ++op) {
        for (int level = 1; level <= 5; ++level) {
            for (int just = 0; just <= 1; ++just) {
                GameOptions options = onlyOperation(op);
                options.justMode = just;
                // Each combination gets its own seed, so a failure can be replayed alone: op 2,
                // level 3 and just 1 give 231.
                GameRandom random(static_cast<std::uint32_t>(op * 100 + level * 10 + just));
                std::set<int> seenOperandDigits;
                for (int n = 0; n < 300; ++n) {
                    Question q;
                    q.spreadIndex = drawSpreadIndex(random);
                    generateQuestion(q, level, false, options, random);
                    SCOPED_TRACE(shown(q));
                    ASSERT_EQ(q.operation, op);
                    const int limit = static_cast<int>(std::pow(10, operandDigits(op, level)));
                    ASSERT_GE(q.operandA, 0);
                    ASSERT_LT(q.operandA, limit);
                    ASSERT_LT(q.operandB, limit);
                    if (op == Divide) {
                        ASSERT_NE(q.operandB, 0);
                    }
                    ASSERT_NE(q.answer, 0.0);
                    ASSERT_LE(q.answer, 100000000.0);
                    int exact = 0;
                    for (int i = 0; i < 4; ++i) {
                        // The stored difference must come from the final, cut choice and not from
                        // the value before cutting.
                        ASSERT_EQ(q.differences[i], std::fabs(q.choices[i] - q.answer));
                        ASSERT_LE(q.differences[q.correctIndex], q.differences[i]);
                        ASSERT_GE(q.differences[q.farthestIndex], q.differences[i]);
                        // With no two differences reading the same, the correct and the farthest
                        // choice are unambiguous.
                        for (int j = 0; j < i; ++j)
                            ASSERT_NE(formatNumber(q.differences[i]),
                                      formatNumber(q.differences[j]));
                        if (q.differences[i] == 0.0)
                            ++exact;
                        if (op == Divide) {
                            // A division choice has at most level decimals, so scaled by 10^level
                            // it is whole: 2.37 at level 2 gives 237. The tolerance covers
                            // decimals without an exact binary form.
                            const double scaled = q.choices[i] * std::pow(10, level);
                            ASSERT_NEAR(scaled, std::round(scaled), 1e-6);
                        } else {
                            ASSERT_EQ(q.choices[i], std::trunc(q.choices[i]));
                        }
                    }
                    ASSERT_NE(q.correctIndex, q.farthestIndex);
                    // Division is left out because its exact choice is itself cut: 2.3 for
                    // 2.333333 is correct, yet its difference is not 0.
                    if (just == 1 && op != Divide) {
                        ASSERT_EQ(exact, 1);
                    }
                    if (op == Divide) {
                        ASSERT_EQ(
                            q.answer,
                            std::trunc(static_cast<double>(q.operandA) / q.operandB * 1e6) / 1e6);
                    }
                    seenOperandDigits.insert(q.operandA);
                }
                // Leading zeros are allowed: small operands turn up at every level.
                EXPECT_GT(seenOperandDigits.size(), 5u);
            }
        }
    }
}

// With every operation off, redrawing until an allowed one turns up would never end, so the
// switches have to be ignored. Four entries in the set show that all operations are then drawn,
// not one fallback.
TEST(QuestionGenerator, AllFourOperationsSwitchedOffStillMakesQuestions) {
    GameOptions options;
    options.additionOff = options.subtractionOff = 1;
    options.multiplicationOff = options.divisionOff = 1;
    GameRandom random(7);
    std::set<int> operations;
    for (int n = 0; n < 100; ++n) {
        Question q;
        generateQuestion(q, 2, false, options, random);
        operations.insert(q.operation);
    }
    EXPECT_EQ(operations.size(), 4u);
}

// Four-digit factors reach at most 9999 x 9999 = 99980001, under the answer limit of 100000000;
// five-digit ones could pass it.
TEST(QuestionGenerator, LevelOneAndTwoMultiplyUseOneDigitAndLevelFiveFour) {
    EXPECT_EQ(operandDigits(Multiply, 1), 1);
    EXPECT_EQ(operandDigits(Multiply, 2), 1);
    EXPECT_EQ(operandDigits(Divide, 5), 4);
    EXPECT_EQ(operandDigits(Add, 5), 5);
    EXPECT_EQ(operandDigits(Subtract, 3), 3);
}

// The index is 9 x uniformClosed, cut: the highest output gives exactly 1.0 and so 9, the next
// lower one 8.99 and so 8. A table indexed by it needs ten entries.
TEST(QuestionGenerator, SpreadIndexIsNineOnlyOnAnExactOne) {
    ScriptedRandom random;
    random.raw(0xFFFFFFFFu).raw(0xFFFFFFFEu).raw(0);
    EXPECT_EQ(drawSpreadIndex(random), 9);
    EXPECT_EQ(drawSpreadIndex(random), 8);
    EXPECT_EQ(drawSpreadIndex(random), 0);
}

// Pins the chain from seed to text over two questions at each of the levels 1 to 4, with the
// special flag on the fourth and eighth. One generator runs through them all, so a change in the
// number of draws alters the lines after it.
TEST(QuestionGenerator, FixedSeedGivesAFixedGame) {
    GameRandom random(5489u);
    GameOptions options;
    std::vector<std::string> texts;
    for (int n = 0; n < 8; ++n) {
        Question q;
        q.spreadIndex = drawSpreadIndex(random);
        generateQuestion(q, 1 + n / 2, n % 4 == 3, options, random);
        texts.push_back(std::to_string(q.spreadIndex) + " " + shown(q));
    }
    // Spread index, question and choices; the first draws are 3499211612
    // (spread 7), 581869302 (Add), 3890346734 and 3586334585 (9 and 8).
    const std::vector<std::string> expected = {
        "7 9　＋　8　＝ ？ | 17 | 14 | 22 | 19",
        "5 8　÷　2　＝ ？ | 2.6 | 3.2 | 2.5 | 3",
        "3 61　－　13　＝ ？ | 74 | 58 | 19 | 43",
        "0 8　÷　8　＝ ？ | 1.12 | 1.76 | 1.49 | 1.66",
        "3 377　＋　200　＝ ？ | 742 | 393 | 381 | 257",
        "6 72　÷　87　＝ ？ | 0.826 | 1.062 | 1.04 | 0.676",
        "4 935　÷　588　＝ ？ | 1.607 | 2.3736 | 2.3732 | 0.6932",
        "6 8951　－　4517　＝ ？ | 4842 | 2998 | 2681 | 5023",
    };
    EXPECT_EQ(texts, expected);
}

}  // namespace
}  // namespace numora::server
